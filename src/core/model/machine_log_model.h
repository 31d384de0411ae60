#pragma once
// One mining machine as last seen by a scan or a detail read: 121 named
// values, each of which may be none. The keys are at the same time the JSON
// member names of the map form and the column names of `tb_machine_log`, so a
// record goes to the table by key and a row comes back into a record by key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelt {

// The one list of fields, in the order of the map form (which is also the
// column order of the table and the order a detail view lists the values in).
// Each entry is X(kind, key); kind is Text (an optional text) or Integer (an
// optional 64-bit integer).
#define QUELT_MACHINE_LOG_FIELDS(X) \
  X(Integer, id) \
  X(Text, placeId) \
  X(Text, ip) \
  X(Text, status) \
  X(Text, when) \
  X(Text, code) \
  X(Text, ver) \
  X(Text, dna) \
  X(Text, memfree) \
  X(Text, netfail) \
  X(Text, systemstatu) \
  X(Text, workState) \
  X(Text, elapsed) \
  X(Text, bootby) \
  X(Text, lw) \
  X(Text, mh) \
  X(Text, dhw) \
  X(Text, hw) \
  X(Text, dh) \
  X(Text, temp) \
  X(Text, tmax) \
  X(Text, tavg) \
  X(Text, fan1) \
  X(Text, fan2) \
  X(Text, fan3) \
  X(Text, fan4) \
  X(Text, fanr) \
  X(Text, vo) \
  X(Text, ps) \
  X(Text, pll0) \
  X(Text, pll1) \
  X(Text, pll2) \
  X(Text, ghsspd) \
  X(Text, dhspd) \
  X(Text, ghsmm) \
  X(Text, ghsavg) \
  X(Text, wu) \
  X(Text, freq) \
  X(Text, led) \
  X(Text, mghs) \
  X(Text, mtmax) \
  X(Text, mtavg) \
  X(Text, ta) \
  X(Text, core) \
  X(Text, ping) \
  X(Text, pows) \
  X(Text, eeprom) \
  X(Text, hashs) \
  X(Text, pools) \
  X(Text, softoff) \
  X(Text, echu) \
  X(Text, ecmm) \
  X(Text, sf0) \
  X(Text, sf1) \
  X(Text, sf2) \
  X(Text, pvtT0) \
  X(Text, pvtT1) \
  X(Text, pvtT2) \
  X(Text, pvtV0) \
  X(Text, pvtV1) \
  X(Text, pvtV2) \
  X(Text, mw) \
  X(Text, mw0) \
  X(Text, mw1) \
  X(Text, mw2) \
  X(Text, crc) \
  X(Text, facopts0) \
  X(Text, facopts1) \
  X(Text, facopts2) \
  X(Text, ataopts0) \
  X(Text, ataopts1) \
  X(Text, ataopts2) \
  X(Text, adj) \
  X(Text, bar) \
  X(Text, cop) \
  X(Text, mpo) \
  X(Text, mvl) \
  X(Text, atabd0) \
  X(Text, atabd1) \
  X(Text, atabd2) \
  X(Text, workmode) \
  X(Text, cpu) \
  X(Integer, updateAt) \
  X(Text, type) \
  X(Text, fanstatus) \
  X(Text, worklevel) \
  X(Text, machineType) \
  X(Text, cgminer) \
  X(Text, api) \
  X(Text, stm8) \
  X(Text, prod) \
  X(Text, hwtype) \
  X(Text, swtype) \
  X(Text, version) \
  X(Text, loader) \
  X(Text, mac) \
  X(Text, upapi) \
  X(Text, pool1Url) \
  X(Text, pool2Url) \
  X(Text, pool3Url) \
  X(Text, pool1Accepted) \
  X(Text, pool2Accepted) \
  X(Text, pool3Accepted) \
  X(Text, pool1Rejected) \
  X(Text, pool2Rejected) \
  X(Text, pool3Rejected) \
  X(Text, pool1Stale) \
  X(Text, pool2Stale) \
  X(Text, pool3Stale) \
  X(Text, pool1LastShareTime) \
  X(Text, pool2LastShareTime) \
  X(Text, pool3LastShareTime) \
  X(Integer, pool1StratumActive) \
  X(Integer, pool2StratumActive) \
  X(Integer, pool3StratumActive) \
  X(Text, worker) \
  X(Text, ipProtocol) \
  X(Text, mask) \
  X(Text, gateway) \
  X(Text, execType) \
  X(Text, rawLog)


struct MachineLogModel {
  using Text = std::optional<std::string>;
  using Integer = std::optional<std::int64_t>;

#define QUELT_DECLARE_FIELD(kind, key) kind key;
  QUELT_MACHINE_LOG_FIELDS(QUELT_DECLARE_FIELD)
#undef QUELT_DECLARE_FIELD

  enum class ColumnKind { Text, Integer };

  // One column of the record: its key, its kind and the member that holds it
  // (exactly one of `text` and `integer` is set, as the kind says).
  struct Column {
    std::string_view name;
    ColumnKind kind;
    Text MachineLogModel::*text;
    Integer MachineLogModel::*integer;
  };

  static constexpr std::size_t kColumnCount = 121;
  static constexpr const char* kTypeName = "MachineLogModel";

  // Every column in the order of the map form; index i of a table row built
  // from this list is column i.
  static const std::array<Column, kColumnCount>& columns();

  // The index of a key in columns(), or none for a key the record does not know.
  static std::optional<std::size_t> columnIndex(std::string_view key);

  // Reads each of the 121 keys; a missing key or a null gives none. The five
  // integer keys accept only an integer or null, the others only a text or
  // null; any other value makes the read fail with RecordTypeError. Unknown
  // keys are ignored.
  static MachineLogModel fromJson(const nlohmann::json& map);
  static MachineLogModel fromJson(const nlohmann::ordered_json& map);

  // All 121 keys in column order, nulls included.
  nlohmann::ordered_json toJson() const;

  // The text form of log lines: keys 1 to 82 (through `cpu`), then
  // machineType, updateAt, type, fanstatus, execType, worker, worklevel.
  std::string toString() const;

  bool operator==(const MachineLogModel&) const = default;
};

// The record's fields of each of the three pool slots, in slot order.
struct MachineLogPoolSlot {
  MachineLogModel::Text MachineLogModel::*url;
  MachineLogModel::Text MachineLogModel::*accepted;
  MachineLogModel::Text MachineLogModel::*rejected;
  MachineLogModel::Text MachineLogModel::*stale;
  MachineLogModel::Text MachineLogModel::*lastShare;
  MachineLogModel::Integer MachineLogModel::*active;
};
inline constexpr MachineLogPoolSlot kMachineLogPoolSlots[3] = {
    {&MachineLogModel::pool1Url, &MachineLogModel::pool1Accepted, &MachineLogModel::pool1Rejected,
     &MachineLogModel::pool1Stale, &MachineLogModel::pool1LastShareTime, &MachineLogModel::pool1StratumActive},
    {&MachineLogModel::pool2Url, &MachineLogModel::pool2Accepted, &MachineLogModel::pool2Rejected,
     &MachineLogModel::pool2Stale, &MachineLogModel::pool2LastShareTime, &MachineLogModel::pool2StratumActive},
    {&MachineLogModel::pool3Url, &MachineLogModel::pool3Accepted, &MachineLogModel::pool3Rejected,
     &MachineLogModel::pool3Stale, &MachineLogModel::pool3LastShareTime, &MachineLogModel::pool3StratumActive},
};

}  // namespace quelt
