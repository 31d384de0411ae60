#pragma once
// The settings record: the places, the current place, the IP segments of
// every place and the custom fields; stored as one JSON text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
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

  // "usageModel" always, then "fieldList", "placeList", "currentPlace" and
  // "networkSegment", each only when not none.
  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  bool operator==(const AppSettingModel&) const = default;
};

}  // namespace quelt
