#pragma once
// The settings record: the places, the current place, the IP segments of
// every place and the custom fields; stored as one JSON text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/custom_field.h"
#include "core/model/network_segment.h"
#include "core/model/place.h"
#include "core/model/record.h"

namespace quelt {

struct AppSettingModel {
  std::optional<std::int64_t> usageModel;  // 0 offline, 1 online
  std::optional<std::vector<Place>> placeList;
  // A full copy of the current place, compared with the places by id.
  std::optional<Place> currentPlace;
  // Place id to that place's segments; JSON member "networkSegment".
  std::optional<std::map<std::string, NetworkSegment>> networkSegmentMap;
  std::optional<std::vector<CustomField>> fieldList;

  static constexpr const char* kTypeName = "AppSettingModel";

  // Strict: a member of the wrong type fails the whole read with
  // RecordTypeError.
  static AppSettingModel fromJson(const nlohmann::json& map);
  static AppSettingModel fromJson(const nlohmann::ordered_json& map);

  // For a stored record at start-up: reads what can be read. A place, custom
  // field, segment entry or segment that cannot be read is left out and
  // reported through `onBad` (a path such as "placeList[2]" and the reason);
  // a bad current place or usage mode reads as none. Only a value that is not
  // a JSON map at all fails.
  using BadMember = std::function<void(const std::string& path, const std::string& reason)>;
  static AppSettingModel fromJsonLenient(const nlohmann::json& map, const BadMember& onBad);

  // What the lenient reader left out, as it was stored, so that writing the
  // record back loses none of it.
  struct Unreadable {
    using Positioned = std::vector<std::pair<std::size_t, nlohmann::ordered_json>>;
    Positioned places;  // by position in "placeList"
    Positioned fields;  // by position in "fieldList"
    std::map<std::string, nlohmann::ordered_json> segmentEntries;  // whole entries of "networkSegment"
    std::map<std::string, Positioned> segments;                    // segments of an entry, by place id
    std::map<std::string, nlohmann::ordered_json> segmentLists;    // a "segmentList" that is no list
    // Whole members that could not be read ("currentPlace", "usageModel",
    // or a "placeList" that is no list ...).
    std::map<std::string, nlohmann::ordered_json> members;

    bool empty() const;
    // The ids that can still be read from places that could not: a place
    // whose id is among them exists, though it is not shown.
    std::vector<std::string> placeIds() const;
    // Some place left out may have any id (its id cannot be read, or the
    // whole list could not be).
    bool placeOfUnknownId() const;
  };
  static AppSettingModel fromJsonLenient(const nlohmann::ordered_json& map, const BadMember& onBad,
                                         Unreadable* kept);
  // toJson() with what was left out put back: list elements at their stored
  // positions (or at the end of a list that has become shorter), entries and
  // members that the record does not have by now.
  nlohmann::ordered_json toJsonKeeping(const Unreadable& kept) const;

  // "usageModel" always, then "fieldList", "placeList", "currentPlace" and
  // "networkSegment", each only when not none.
  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  bool operator==(const AppSettingModel&) const = default;
};

}  // namespace quelt
