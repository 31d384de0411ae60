#pragma once
// A place (a farm in the English interface): a site whose machines are
// scanned together.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct Place {
  std::optional<std::string> id;
  std::optional<std::string> placeName;
  std::optional<std::string> placeDesc;

  static constexpr const char* kTypeName = "Place";
  static constexpr auto fields() {
    using record::field;
    return std::make_tuple(field("id", &Place::id), field("placeName", &Place::placeName),
                           field("placeDesc", &Place::placeDesc));
  }
  template <class J>
  static Place fromJson(const J& map) {
    return record::readFields<Place>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const Place&) const = default;
};

}  // namespace quelt
