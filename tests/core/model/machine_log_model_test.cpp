/*
 * Checks the machine log record against its own column table, which names each column and points
 * to the integer or text field behind it. The tests pin the table's order, use it to fill a record
 * and to check the written keys, and send records through JSON text and back. They also fix what
 * the reader accepts and which keys the text form shows.
 */
#include "core/model/machine_log_model.h"

#include <gtest/gtest.h>

#include "core/model/record.h"

using namespace quelt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A record with every value set, each different, so a value that lands in the
// wrong field is seen.
MachineLogModel filledRecord() {
  MachineLogModel m;
  std::int64_t n = 1;
  for (const auto& c : MachineLogModel::columns()) {
    if (c.kind == MachineLogModel::ColumnKind::Integer) {
      // The table's member pointer reaches the field, so a new column is filled without a change
      // here. The first column, id, gets 1000003, and workState at index 11 gets "workState-12".
      m.*(c.integer) = n * 1000003;
    } else {
      m.*(c.text) = std::string(c.name) + "-" + std::to_string(n);
    }
    ++n;
  }
  m.updateAt = 1766300000123;  // milliseconds need the full 64 bits
  return m;
}

}  // namespace

TEST(MachineLogModel, ColumnsFollowTheMapOrder) {
  const auto& cols = MachineLogModel::columns();
  ASSERT_EQ(cols.size(), 121u);
  EXPECT_EQ(cols.front().name, "id");
  EXPECT_EQ(cols[81].name, "cpu");
  EXPECT_EQ(cols[82].name, "updateAt");
  EXPECT_EQ(cols[86].name, "machineType");
  EXPECT_EQ(cols[115].name, "worker");
  EXPECT_EQ(cols.back().name, "rawLog");
  std::vector<std::string> integers;
  for (const auto& c : cols)
    if (c.kind == MachineLogModel::ColumnKind::Integer) integers.emplace_back(c.name);
  EXPECT_EQ(integers, (std::vector<std::string>{"id", "updateAt", "pool1StratumActive", "pool2StratumActive",
                                                "pool3StratumActive"}));
  EXPECT_EQ(MachineLogModel::columnIndex("workState"), 11u);
  EXPECT_EQ(MachineLogModel::columnIndex("nope"), std::nullopt);
}

TEST(MachineLogModel, EmptyRecordWritesEveryKeyAsNullAndReadsBack) {
  MachineLogModel empty;
  auto map = empty.toJson();
  ASSERT_EQ(map.size(), 121u);
  std::size_t i = 0;
  for (auto it = map.begin(); it != map.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), MachineLogModel::columns()[i].name);
    EXPECT_TRUE(it->is_null()) << it.key();
  }
  EXPECT_EQ(MachineLogModel::fromJson(map), empty);
}

TEST(MachineLogModel, RoundTripThroughJsonTextKeepsEveryValue) {
  auto m = filledRecord();
  auto text = m.toJson().dump();
  EXPECT_EQ(MachineLogModel::fromJson(json::parse(text)), m);
  // The plain json type sorts its keys and ordered_json keeps them as written, so reading must go
  // by key and not by position.
  EXPECT_EQ(MachineLogModel::fromJson(ordered_json::parse(text)), m);
}

TEST(MachineLogModel, ReadsNullsAndMissingKeysAsNoneAndIgnoresUnknownKeys) {
  json row = {{"id", 7}, {"ip", "127.0.0.9"}, {"pool1StratumActive", nullptr}, {"somethingElse", 3}};
  auto m = MachineLogModel::fromJson(row);
  EXPECT_EQ(m.id, 7);
  EXPECT_EQ(m.ip, "127.0.0.9");
  EXPECT_EQ(m.pool1StratumActive, std::nullopt);  // not 0
  EXPECT_EQ(m.workState, std::nullopt);
}

TEST(MachineLogModel, ValueOfTheWrongKindFailsTheRead) {
  // Each row has a single wrong entry, so a throw can be tied to it. None may be converted
  // quietly: 1.5 must not become 1, and the unsigned value must not wrap to -1.
  const std::vector<json> bad = {
      {{"ip", 5}},                       // number under a text key
      {{"id", "12"}},                    // text under an integer key
      {{"id", 1.5}},                     // real under an integer key
      {{"updateAt", true}},              // boolean under an integer key
      {{"temp", json::array({"1"})}},    // list under a text key
      {{"rawLog", json::object()}},      // map under a text key
      {{"id", 18446744073709551615u}},   // beyond 64-bit signed
  };
  for (const auto& row : bad) {
    EXPECT_THROW(MachineLogModel::fromJson(row), RecordTypeError) << row.dump();
  }
  EXPECT_THROW(MachineLogModel::fromJson(json::array()), RecordTypeError);
}

TEST(MachineLogModel, TextFormListsTheLeadingKeysThenTheTail) {
  MachineLogModel m;
  m.id = 3;
  m.workmode = "1";
  m.cpu = "Z83";
  m.machineType = "orvane";
  m.rawLog = "secret raw";
  auto text = m.toString();
  EXPECT_EQ(text.rfind("MachineLogModel{id: 3, placeId: null, ip: null, ", 0), 0u) << text;
  // The tail has an order of its own: machineType comes before updateAt here, but after it in the
  // column table.
  EXPECT_NE(text.find("workmode: 1, cpu: Z83, machineType: orvane, updateAt: null, type: null, "
                      "fanstatus: null, execType: null, worker: null, worklevel: null}"),
            std::string::npos)
      << text;
  // The 32 keys outside the text form stay out.
  for (auto key : {"rawLog", "mac", "pool1Url", "gateway", "cgminer"}) {
    // The separators on both sides make this match a whole key; a bare "mac" would be found inside
    // "machineType".
    EXPECT_EQ(text.find(std::string(", ") + key + ": "), std::string::npos) << key;
  }
  std::size_t pairs = 0;
  for (std::size_t p = text.find(": "); p != std::string::npos; p = text.find(": ", p + 1)) ++pairs;
  // One ": " for each pair, as no value set above contains one: 121 columns less the 32 left out
  // is 89.
  EXPECT_EQ(pairs, 89u);
}
