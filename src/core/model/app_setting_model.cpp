#include "core/model/app_setting_model.h"

namespace quelt {

namespace {

using record::readValue;

template <class J>
AppSettingModel readStrict(const J& map) {
  if (!map.is_object()) record::typeError("AppSettingModel", "map", map.type());
  AppSettingModel m;
  auto take = [&](const char* key, auto& slot) {
    auto it = map.find(key);
    if (it == map.end()) return;
    using T = std::remove_cvref_t<decltype(slot)>;
    slot = readValue<T>(*it, std::string("AppSettingModel.") + key);
  };
  take("usageModel", m.usageModel);
  take("placeList", m.placeList);
  take("currentPlace", m.currentPlace);
  take("fieldList", m.fieldList);
  auto ns = map.find("networkSegment");
  if (ns != map.end() && !ns->is_null()) {
    if (!ns->is_object()) record::typeError("AppSettingModel.networkSegment", "map", ns->type());
    std::map<std::string, NetworkSegment> segments;
    for (auto it = ns->begin(); it != ns->end(); ++it) {
      segments.emplace(it.key(), readValue<NetworkSegment>(it.value(), "AppSettingModel.networkSegment." + it.key()));
    }
    m.networkSegmentMap = std::move(segments);
  }
  return m;
}

template <class R>
std::optional<std::vector<R>> readListLenient(const nlohmann::json& map, const char* key,
                                              const AppSettingModel::BadMember& onBad) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) {
    onBad(key, std::string("expected a list, got ") + record::kindName(it->type()));
    return std::nullopt;
  }
  return record::readListLenient<R>(*it, [&](std::size_t i, const std::string& why) {
    onBad(std::string(key) + "[" + std::to_string(i) + "]", why);
  });
}

}  // namespace

AppSettingModel AppSettingModel::fromJson(const nlohmann::json& map) { return readStrict(map); }
AppSettingModel AppSettingModel::fromJson(const nlohmann::ordered_json& map) { return readStrict(map); }

AppSettingModel AppSettingModel::fromJsonLenient(const nlohmann::json& map, const BadMember& onBad) {
  if (!map.is_object()) record::typeError("AppSettingModel", "map", map.type());
  AppSettingModel m;
  auto single = [&](const char* key, auto& slot) {
    auto it = map.find(key);
    if (it == map.end()) return;
    using T = std::remove_cvref_t<decltype(slot)>;
    try {
      slot = readValue<T>(*it, std::string("AppSettingModel.") + key);
    } catch (const std::exception& e) {
      onBad(key, e.what());
    }
  };
  single("usageModel", m.usageModel);
  single("currentPlace", m.currentPlace);
  m.placeList = readListLenient<Place>(map, "placeList", onBad);
  m.fieldList = readListLenient<CustomField>(map, "fieldList", onBad);

  auto ns = map.find("networkSegment");
  if (ns != map.end() && !ns->is_null()) {
    if (!ns->is_object()) {
      onBad("networkSegment", std::string("expected a map, got ") + record::kindName(ns->type()));
    } else {
      std::map<std::string, NetworkSegment> segments;
      for (auto it = ns->begin(); it != ns->end(); ++it) {
        const std::string path = "networkSegment." + it.key();
        const auto& v = it.value();
        if (!v.is_object()) {
          onBad(path, std::string("expected a map, got ") + record::kindName(v.type()));
          continue;
        }
        // Keep the entry when only some of its segments are bad.
        NetworkSegment entry;
        try {
          nlohmann::json head = v;
          head.erase("segmentList");
          entry = NetworkSegment::fromJson(head);
        } catch (const std::exception& e) {
          onBad(path, e.what());
          continue;
        }
        entry.segmentList = readListLenient<Segment>(v, "segmentList", [&](const std::string& p, const std::string& why) {
          onBad(path + "." + p, why);
        });
        segments.emplace(it.key(), std::move(entry));
      }
      m.networkSegmentMap = std::move(segments);
    }
  }
  return m;
}

nlohmann::ordered_json AppSettingModel::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  record::writeValue(out["usageModel"], usageModel);
  if (fieldList) record::writeValue(out["fieldList"], *fieldList);
  if (placeList) record::writeValue(out["placeList"], *placeList);
  if (currentPlace) out["currentPlace"] = currentPlace->toJson();
  if (networkSegmentMap) {
    auto& ns = out["networkSegment"] = nlohmann::ordered_json::object();
    for (const auto& [id, seg] : *networkSegmentMap) ns[id] = seg.toJson();
  }
  return out;
}

std::string AppSettingModel::toString() const {
  std::string map = "null";
  if (networkSegmentMap) {
    map = "{";
    bool first = true;
    for (const auto& [id, seg] : *networkSegmentMap) {
      if (!first) map += ", ";
      first = false;
      map += id + ": " + seg.toString();
    }
    map += "}";
  }
  std::string out = "AppSettingModel{usageModel: ";
  record::appendText(out, usageModel);
  out += ", placeList: ";
  record::appendText(out, placeList);
  out += ", currentPlace: ";
  record::appendText(out, currentPlace);
  out += ", networkSegmentMap: " + map + ", fieldList: ";
  record::appendText(out, fieldList);
  return out + "}";
}

}  // namespace quelt
