/*
 * Ties a place's id and name to its segments, and reads, writes and prints the three through the
 * record helpers, with fields() as the table of keys.
 */
#pragma once
// The IP segments of one place.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/record.h"
#include "core/model/segment.h"

namespace quelt {

struct NetworkSegment {
  std::optional<std::string> placeId;
  std::optional<std::string> placeName;
  // A list that is set but empty is not none, so its key is still written; operator== tells the
  // two apart as well.
  std::optional<std::vector<Segment>> segmentList;  // written only when not none

  static constexpr const char* kTypeName = "NetworkSegment";
  static constexpr auto fields() {
    using namespace record;
    return std::make_tuple(field("placeId", &NetworkSegment::placeId),
                           field("placeName", &NetworkSegment::placeName),
                           field("segmentList", &NetworkSegment::segmentList, kOmitNull));
  }
  template <class J>
  static NetworkSegment fromJson(const J& map) {
    return record::readFields<NetworkSegment>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const NetworkSegment&) const = default;
};

}  // namespace quelt
