#pragma once
// One IP segment of a place, in one of the four forms that ParseIpUtils expands.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct Segment {
  std::optional<bool> enable;
  std::optional<std::string> segment;
  std::optional<std::string> desc;

  static constexpr const char* kTypeName = "Segment";
  static constexpr auto fields() {
    using record::field;
    return std::make_tuple(field("enable", &Segment::enable), field("segment", &Segment::segment),
                           field("desc", &Segment::desc));
  }
  template <class J>
  static Segment fromJson(const J& map) {
    return record::readFields<Segment>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const Segment&) const = default;
};

}  // namespace quelt
