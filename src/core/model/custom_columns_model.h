/*
 * Keeps one flag per column and a table that ties each flag to its JSON name for the record
 * helpers. Reading takes a second step after the helpers: a work state flag that was not stored is
 * filled in from the status flag, so `fromJson` must be used here and not `readFields` alone.
 */
#pragma once
// Which optional grid columns are shown: 26 flags, stored as one setting.

#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

// The initial values are what a new record shows: `columnSoftoff`, `columnAdj` and `columnBar`
// start hidden, the other flags shown.
struct CustomColumnsModel {
  bool columnDna = true;
  bool columnStatus = true;
  bool columnWorkState = true;
  bool columnSoftoff = false;
  bool columnElapsed = true;
  bool columnTHSav = true;
  bool columnTemp = true;
  bool columnTMax = true;
  bool columnTAvg = true;
  bool columnFanR = true;
  bool columnFanStatus = true;
  bool columnType = true;
  bool columnMaxChipT = true;
  bool columnAvgChipT = true;
  bool columnVer = true;
  bool columnScanTime = true;
  bool columnPS = true;
  bool columnWorkMode = true;
  bool columnBootBy = true;
  bool columnMask = true;
  bool columnGateway = true;
  bool columnPool = true;
  bool columnProtocol = true;
  bool columnMac = true;
  bool columnAdj = false;
  bool columnBar = false;

  static constexpr const char* kTypeName = "CustomColumnsModel";
  // The names are the stored keys, so renaming one makes the flag saved under the old name read as
  // its default.
  static constexpr auto fields() {
    using namespace record;
    using S = CustomColumnsModel;
    return std::make_tuple(
        field("columnDna", &S::columnDna), field("columnStatus", &S::columnStatus),
        field("columnWorkState", &S::columnWorkState, kNoText), field("columnSoftoff", &S::columnSoftoff, kNoText),
        field("columnElapsed", &S::columnElapsed), field("columnTHSav", &S::columnTHSav),
        field("columnTemp", &S::columnTemp), field("columnTMax", &S::columnTMax),
        field("columnTAvg", &S::columnTAvg), field("columnFanR", &S::columnFanR),
        field("columnFanStatus", &S::columnFanStatus), field("columnType", &S::columnType),
        field("columnMaxChipT", &S::columnMaxChipT), field("columnAvgChipT", &S::columnAvgChipT),
        field("columnVer", &S::columnVer), field("columnScanTime", &S::columnScanTime),
        field("columnPS", &S::columnPS), field("columnWorkMode", &S::columnWorkMode),
        field("columnBootBy", &S::columnBootBy), field("columnMask", &S::columnMask),
        field("columnGateway", &S::columnGateway), field("columnPool", &S::columnPool),
        field("columnProtocol", &S::columnProtocol), field("columnMac", &S::columnMac),
        field("columnAdj", &S::columnAdj), field("columnBar", &S::columnBar));
  }

  // Missing or null gives the default; `columnWorkState` falls back to
  // "columnStatus" first. A value that is not a boolean fails the read.
  template <class J>
  static CustomColumnsModel fromJson(const J& map) {
    // Has to run first, since the fallback below takes the status flag from `m`.
    auto m = record::readFields<CustomColumnsModel>(map);
    auto ws = map.find("columnWorkState");
    // The map is asked again because `m` cannot tell a default true from a stored one. With only
    // "columnStatus": false stored, `columnWorkState` becomes false too; with "columnWorkState":
    // true beside it, it stays true; with neither, it is true.
    if (ws == map.end() || ws->is_null()) {
      auto st = map.find("columnStatus");
      m.columnWorkState = (st == map.end() || st->is_null()) ? true : m.columnStatus;
    }
    return m;
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }

  bool operator==(const CustomColumnsModel&) const = default;
};

}  // namespace quelt
