#pragma once
// An alert trigger of a place; all places' triggers are stored as one JSON list.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct TriggerModel {
  std::optional<std::string> id;
  std::optional<std::string> placeId;
  std::optional<std::string> attribute;         // "1" pool, "2" ambient, "3" chip maximum temperature
  std::optional<std::string> triggerValue;      // pool preset name, or degrees Celsius
  std::optional<std::string> triggerCondition;  // "1" >, "2" <, "3" =, "4" !=
  std::optional<bool> enable;

  static constexpr const char* kTypeName = "TriggerModel";
  static constexpr auto fields() {
    using record::field;
    using S = TriggerModel;
    return std::make_tuple(field("id", &S::id), field("placeId", &S::placeId), field("attribute", &S::attribute),
                           field("triggerValue", &S::triggerValue),
                           field("triggerCondition", &S::triggerCondition), field("enable", &S::enable));
  }
  template <class J>
  static TriggerModel fromJson(const J& map) {
    return record::readFields<TriggerModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const TriggerModel&) const = default;
};

}  // namespace quelt
