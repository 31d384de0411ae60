/*
 * Reads the settings record from JSON and writes it as JSON or text. `readStrict` throws at the
 * first value it cannot read, while `readLenient` reports it through `onBad`, goes on, and with a
 * `kept` also stores the raw JSON there. `toJsonKeeping` starts from `toJson` and merges that raw
 * JSON in again, so a `kept` belongs to the record that was read along with it. The readers are
 * templates over both JSON types; stored member order survives only in the ordered one.
 */
#include "core/model/app_setting_model.h"

#include <algorithm>

namespace quelt {

namespace {

using record::readValue;

template <class J>
AppSettingModel readStrict(const J& map) {
  // `find` on an array or a number just gives `end()`, so without this check such a value would
  // read as an empty record.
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
  // Absent or null leaves the map none, while an empty object gives an empty map, which `toJson`
  // writes again as an empty object.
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

// A stored value as it was, member order included where the reader kept it.
nlohmann::ordered_json ordered(const nlohmann::json& v) { return nlohmann::ordered_json::parse(v.dump()); }
const nlohmann::ordered_json& ordered(const nlohmann::ordered_json& v) { return v; }

// Absent, null and not a list all give none, but only the last is reported and, with a `kept`,
// stored whole under its key. Single bad elements go to `keptElements` instead, with their index
// in the stored list, so one read never fills both for the same key. Either pointer may be null,
// and then the report is all that stays.
template <class R, class J>
std::optional<std::vector<R>> readListLenient(const J& map, const char* key,
                                              const AppSettingModel::BadMember& onBad,
                                              AppSettingModel::Unreadable* kept,
                                              AppSettingModel::Unreadable::Positioned* keptElements) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) {
    onBad(key, std::string("expected a list, got ") + record::kindName(it->type()));
    if (kept) kept->members[key] = ordered(*it);
    return std::nullopt;
  }
  return record::readListLenient<R>(*it, [&](std::size_t i, const std::string& why) {
    onBad(std::string(key) + "[" + std::to_string(i) + "]", why);
    if (keptElements) keptElements->emplace_back(i, ordered((*it)[i]));
  });
}

// Needs `kept` in ascending order, so that each insertion finds the earlier ones already in place.
// With A and C read, X kept at 1 and Y at 3, the list goes A X C, then A X C Y. If the list is
// empty by now, the positions are cut to its length and it becomes X Y.
void insertAtPositions(nlohmann::ordered_json& list, const AppSettingModel::Unreadable::Positioned& kept) {
  for (const auto& [pos, raw] : kept) {
    const std::size_t at = std::min(pos, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), raw);
  }
}

// An id that is a number or null does not count, so a place with one makes `placeOfUnknownId` true
// and is missing from `placeIds`.
bool hasTextId(const nlohmann::ordered_json& raw) {
  if (!raw.is_object()) return false;
  auto it = raw.find("id");
  return it != raw.end() && it->is_string();
}

}  // namespace

AppSettingModel AppSettingModel::fromJson(const nlohmann::json& map) { return readStrict(map); }
AppSettingModel AppSettingModel::fromJson(const nlohmann::ordered_json& map) { return readStrict(map); }

namespace {

template <class J>
AppSettingModel readLenient(const J& map, const AppSettingModel::BadMember& onBad,
                            AppSettingModel::Unreadable* kept) {
  using Unreadable = AppSettingModel::Unreadable;
  if (!map.is_object()) record::typeError("AppSettingModel", "map", map.type());
  AppSettingModel m;
  auto single = [&](const char* key, auto& slot) {
    auto it = map.find(key);
    if (it == map.end()) return;
    using T = std::remove_cvref_t<decltype(slot)>;
    try {
      // The slot is assigned only after `readValue` has returned, so a value that throws leaves
      // the member none.
      slot = readValue<T>(*it, std::string("AppSettingModel.") + key);
    } catch (const std::exception& e) {
      onBad(key, e.what());
      if (kept) kept->members[key] = ordered(*it);
    }
  };
  single("usageModel", m.usageModel);
  single("currentPlace", m.currentPlace);
  m.placeList = readListLenient<Place>(map, "placeList", onBad, kept, kept ? &kept->places : nullptr);
  m.fieldList = readListLenient<CustomField>(map, "fieldList", onBad, kept, kept ? &kept->fields : nullptr);

  auto ns = map.find("networkSegment");
  if (ns != map.end() && !ns->is_null()) {
    if (!ns->is_object()) {
      onBad("networkSegment", std::string("expected a map, got ") + record::kindName(ns->type()));
      if (kept) kept->members["networkSegment"] = ordered(*ns);
    } else {
      std::map<std::string, NetworkSegment> segments;
      for (auto it = ns->begin(); it != ns->end(); ++it) {
        const std::string path = "networkSegment." + it.key();
        const auto& v = it.value();
        if (!v.is_object()) {
          onBad(path, std::string("expected a map, got ") + record::kindName(v.type()));
          if (kept) kept->segmentEntries[it.key()] = ordered(v);
          continue;
        }
        // Keep the entry when only some of its segments are bad.
        NetworkSegment entry;
        try {
          // The list is taken out of a copy first, so that one bad segment cannot make the whole
          // entry fail; it is read element by element below.
          J head = v;
          head.erase("segmentList");
          entry = NetworkSegment::fromJson(head);
        } catch (const std::exception& e) {
          onBad(path, e.what());
          if (kept) kept->segmentEntries[it.key()] = ordered(v);
          continue;
        }
        Unreadable::Positioned badSegments;
        // Reports become paths such as networkSegment.p1.segmentList[2]. No `kept` is passed,
        // because the helper would file a `segmentList` that is no list under the record's own
        // members, where the place id is lost; it is stored by id below.
        entry.segmentList = readListLenient<Segment>(
            v, "segmentList", [&](const std::string& p, const std::string& why) { onBad(path + "." + p, why); },
            nullptr, &badSegments);
        // An empty vector stored here would make `Unreadable::empty` answer false though nothing
        // was left out.
        if (kept && !badSegments.empty()) kept->segments[it.key()] = std::move(badSegments);
        if (auto sl = v.find("segmentList"); kept && sl != v.end() && !sl->is_null() && !sl->is_array())
          kept->segmentLists[it.key()] = ordered(*sl);
        segments.emplace(it.key(), std::move(entry));
      }
      m.networkSegmentMap = std::move(segments);
    }
  }
  return m;
}

}  // namespace

AppSettingModel AppSettingModel::fromJsonLenient(const nlohmann::json& map, const BadMember& onBad) {
  return readLenient(map, onBad, nullptr);
}

AppSettingModel AppSettingModel::fromJsonLenient(const nlohmann::ordered_json& map, const BadMember& onBad,
                                                 Unreadable* kept) {
  return readLenient(map, onBad, kept);
}

bool AppSettingModel::Unreadable::empty() const {
  return places.empty() && fields.empty() && segmentEntries.empty() && segments.empty() && segmentLists.empty() &&
         members.empty();
}

std::vector<std::string> AppSettingModel::Unreadable::placeIds() const {
  std::vector<std::string> out;
  // `hasTextId` has to pass first: `[]` on a const JSON value needs the key to exist, and `get`
  // throws on a value that is no text.
  for (const auto& [pos, raw] : places)
    if (hasTextId(raw)) out.push_back(raw["id"].get<std::string>());
  return out;
}

bool AppSettingModel::Unreadable::placeOfUnknownId() const {
  if (members.count("placeList")) return true;
  return std::any_of(places.begin(), places.end(), [](const auto& p) { return !hasTextId(p.second); });
}

nlohmann::ordered_json AppSettingModel::toJsonKeeping(const Unreadable& kept) const {
  auto out = toJson();
  for (const auto& [key, raw] : kept.members) {
    // A member the record holds by now was made again since (a place list
    // begun anew, a current place chosen); the old one stays only while the
    // record has none.
    auto it = out.find(key);
    // A null, an empty list and an empty map count as none, so the stored value goes back over
    // them; a plain 0 counts as held.
    const bool holds = it != out.end() && !it->is_null() && !(it->is_structured() && it->empty());
    if (!holds) out[key] = raw;
  }
  auto intoList = [&](const char* key, const Unreadable::Positioned& elements) {
    if (elements.empty()) return;
    auto& list = out[key];
    if (!list.is_array()) list = nlohmann::ordered_json::array();
    insertAtPositions(list, elements);
  };
  intoList("placeList", kept.places);
  intoList("fieldList", kept.fields);
  if (!kept.segmentEntries.empty() || !kept.segments.empty() || !kept.segmentLists.empty()) {
    auto& map = out["networkSegment"];
    // Only a missing or null member is replaced here: when `networkSegment` was kept whole, that
    // same read filled none of the three segment maps.
    if (!map.is_object()) map = nlohmann::ordered_json::object();
    for (const auto& [id, raw] : kept.segmentEntries)
      if (!map.contains(id)) map[id] = raw;
    for (const auto& [id, raw] : kept.segmentLists) {
      auto entry = map.find(id);
      if (entry == map.end() || !entry->is_object()) continue;
      auto sl = entry->find("segmentList");
      if (sl == entry->end() || sl->is_null() || (sl->is_array() && sl->empty())) (*entry)["segmentList"] = raw;
    }
    for (const auto& [id, list] : kept.segments) {
      // The segments of a place whose entry is gone (the place was removed)
      // go with it.
      auto entry = map.find(id);
      if (entry == map.end() || !entry->is_object()) continue;
      auto& segs = (*entry)["segmentList"];
      if (!segs.is_array()) segs = nlohmann::ordered_json::array();
      insertAtPositions(segs, list);
    }
  }
  return out;
}

nlohmann::ordered_json AppSettingModel::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  record::writeValue(out["usageModel"], usageModel);
  if (fieldList) record::writeValue(out["fieldList"], *fieldList);
  if (placeList) record::writeValue(out["placeList"], *placeList);
  if (currentPlace) out["currentPlace"] = currentPlace->toJson();
  if (networkSegmentMap) {
    // Nothing may be added to `out` while `ns` is in use: ordered JSON keeps its members in a
    // vector, so another member could move this one and leave the reference dangling.
    auto& ns = out["networkSegment"] = nlohmann::ordered_json::object();
    for (const auto& [id, seg] : *networkSegmentMap) ns[id] = seg.toJson();
  }
  return out;
}

// The segment map is put together by hand, in order of place id: none gives null, an empty map
// gives {}.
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
