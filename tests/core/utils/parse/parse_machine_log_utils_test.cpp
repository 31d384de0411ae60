/*
 * Feeds answer texts of mining machines to ParseMachineLogUtils and checks the values that come
 * out. The first half covers bracketed token text, which parse turns into a MachineLogModel whose
 * fields are read directly or through their JSON key. The second half covers Antminer JSON:
 * answers with list entries glued together are mended and decoded, pools are read into
 * AntminerPoolInfo entries and then applied to a model, and small readers turn fan and temperature
 * lists into text. Unreadable input mostly shows up as empty text or an empty list, while
 * decodeAntminerAnswer throws. The fixture's fake clock fixes updateAt.
 */
#include "core/utils/parse/parse_machine_log_utils.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/platform/clock.h"
#include "support/fake_miner.h"

using namespace quelt;
using namespace quelt::test;
using json = nlohmann::json;

namespace {

class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 123 ms at the end show that updateAt keeps milliseconds: the same number is expected
    // back from parse.
    clock = std::make_shared<FakeClock>(std::chrono::system_clock::time_point(std::chrono::milliseconds(1734770000123)));
    Clock::setCurrent(clock);
  }
  void TearDown() override { Clock::setCurrent(nullptr); }
  std::shared_ptr<FakeClock> clock;
};

const char* kTableKeys[] = {
    "status", "when", "code", "ver", "dna", "memfree", "netfail", "systemstatu", "elapsed", "bootby", "lw", "mh",
    "dhw", "hw", "dh", "temp", "tmax", "tavg", "fan1", "fan2", "fan3", "fan4", "fanr", "vo", "ps", "pll0", "pll1",
    "pll2", "ghsspd", "dhspd", "ghsmm", "ghsavg", "wu", "freq", "led", "mghs", "mtmax", "mtavg", "ta", "core", "cpu",
    "ping", "pows", "eeprom", "hashs", "pools", "softoff", "echu", "ecmm", "sf0", "sf1", "sf2", "pvtT0", "pvtT1",
    "pvtT2", "pvtV0", "pvtV1", "pvtV2", "mw", "mw0", "mw1", "mw2", "crc", "facopts0", "facopts1", "facopts2",
    "ataopts0", "ataopts1", "ataopts2", "adj", "bar", "cop", "mpo", "mvl", "atabd0", "atabd1", "atabd2", "workmode",
    "worklevel"};

std::string field(const MachineLogModel& r, const std::string& key) {
  auto j = r.toJson();
  return j[key].is_string() ? j[key].get<std::string>() : std::string("<none>");
}

}  // namespace

TEST_F(ParseTest, ReadsARealisticOrvaneAnswer) {
  auto r = ParseMachineLogUtils::parse(FakeMiner::estatsAnswer(FakeFamily::orvaneZ81, "127.0.0.9"));
  EXPECT_EQ(*r.status, "S");
  EXPECT_EQ(*r.code, "70");
  EXPECT_FALSE(r.when->empty());
  EXPECT_EQ(r.ver->rfind("Z81-", 0), 0u);
  EXPECT_EQ(*r.type, "Z81");
  EXPECT_EQ(r.dna->size(), 16u);
  EXPECT_EQ(*r.hw, "12");
  EXPECT_EQ(*r.dhw, "0");
  EXPECT_EQ(*r.dh, "1.623%");
  EXPECT_EQ(*r.dhspd, "1.623%");
  EXPECT_EQ(*r.tmax, "79");
  EXPECT_EQ(*r.mtmax, "79 78 77");
  EXPECT_EQ(*r.ghsspd, "110.23");
  EXPECT_EQ(*r.ghsavg, "109.88");
  EXPECT_EQ(*r.ghsmm, "110508.21");
  EXPECT_EQ(*r.fanstatus, "NORMAL NORMAL NORMAL NORMAL");
  EXPECT_EQ(*r.workState, "In Work");
  // The raw text is kept with its trailing blank, while workState is just the part between "Work:"
  // and the comma.
  EXPECT_EQ(*r.systemstatu, "Work: In Work, Hash Board: 3 ");
  EXPECT_EQ(*r.led, "0");          // the Led token, not LED
  EXPECT_EQ(*r.bar, "0");          // written BAR in the answer
  EXPECT_EQ(*r.pvtT0, " 68  70  71  69");
  EXPECT_EQ(*r.pvtT2, "");         // absent
  EXPECT_EQ(*r.facopts1, "");      // empty brackets
  EXPECT_EQ(*r.worklevel, "3");    // from the WORKLEVEL token
  EXPECT_EQ(*r.cpu, "Z81");
  EXPECT_EQ(*r.updateAt, 1734770000123);
  // These are left unset, not empty: parse is given the answer alone and fills in no identity.
  EXPECT_FALSE(r.id || r.ip || r.placeId);

  auto z83 = ParseMachineLogUtils::parse(FakeMiner::estatsAnswer(FakeFamily::orvaneZ83, "127.0.0.9"));
  EXPECT_EQ(*z83.worklevel, "2");  // from the power-level option
  EXPECT_EQ(*z83.type, "Z83");
}

TEST_F(ParseTest, UnreadableAnswersGiveEmptyValues) {
  std::string full = FakeMiner::estatsAnswer(FakeFamily::orvaneZ81, "127.0.0.9");
  // The last text needs its explicit length, since a plain literal would end at the first NUL and
  // repeat the empty case.
  for (std::string answer : {std::string(), std::string("not an answer at all"),
                             std::string(R"({"STATUS":[{"STATUS":"E"}]}{"id":1})"), std::string("\0\0", 2)}) {
    SCOPED_TRACE(answer);
    auto r = ParseMachineLogUtils::parse(answer);
    for (auto* key : kTableKeys) EXPECT_EQ(field(r, key), "") << key;
    for (auto* key : {"type", "ghsspd", "ghsavg", "fanstatus", "workState"}) EXPECT_EQ(field(r, key), "") << key;
    EXPECT_EQ(*r.updateAt, 1734770000123);
  }
  // Cut in the middle of a value: that value and all after it are lost, the
  // ones before are kept.
  auto cut = full.substr(0, full.find("TMax[") + 7);
  // "TMax[" has 5 characters, so + 7 keeps two characters of the value but no closing bracket.
  // Without the bracket the value does not count, however complete its digits look.
  auto r = ParseMachineLogUtils::parse(cut);
  EXPECT_EQ(*r.temp, "24");
  EXPECT_EQ(*r.tmax, "");
  EXPECT_EQ(*r.cpu, "");
}

// GHSspd is divided by a thousand and rounded to two decimals: 123456.78 gives 123.46 and 12000
// gives 12.00. A fan speed above zero is NORMAL, zero or less is FAILED, and one speed that is no
// number empties the whole fanstatus. A --power-level option wins over WORKLEVEL, so 4 is expected
// where the answer holds both.
TEST_F(ParseTest, TokenRules) {
  struct {
    const char* answer;
    const char* key;
    const char* want;
  } rows[] = {
      {"X HW[5] DHW[3]", "hw", "5"},
      {"X HW[5] DHW[3]", "dhw", "3"},
      {"DHW[3]", "hw", ""},
      {"DHW[3] DHspd[1%]", "dh", ""},
      {"DHW[3] DH[2%]", "dh", "2%"},
      {"BAR[7]", "bar", "7"},
      {"bar[8]", "bar", "8"},
      {"TMAX[80]", "tmax", ""},
      {"Ver[]", "ver", ""},
      {"Ver[]", "type", ""},
      {"Ver[Z83-22-abc]", "type", "Z83"},
      {"Ver[Z83]", "type", ""},
      {"Temp[a[b] Temp[9]", "temp", "9"},  // a value cut by "[" does not count
      {"Temp [5] Temp[6]", "temp", "6"},   // the bracket must follow the token at once
      {"GHSspd[123456.78]", "ghsspd", "123.46"},
      {"GHSspd[12000]", "ghsspd", "12.00"},
      {"GHSspd[fast]", "ghsspd", ""},
      {"Fan1[1200] Fan2[0]", "fanstatus", "NORMAL FAILED"},
      {"Fan1[1200] Fan2[-1] Fan3[7] Fan4[8]", "fanstatus", "NORMAL FAILED NORMAL NORMAL"},
      {"Fan1[1200] Fan2[slow]", "fanstatus", ""},
      {"SYSTEMSTATU[Work:   In Idle, Hash Board: 3]", "workState", "In Idle"},
      {"SYSTEMSTATU[Idle]", "workState", ""},
      {"WORKLEVEL[2]", "worklevel", "2"},
      {"ATAOPTS0[--power-level 4] WORKLEVEL[2]", "worklevel", "4"},
      {"X --power-level 5", "worklevel", "5"},  // to the end of the text
      {"STATUS=s,STATUS=S", "status", "S"},
      {"When=,When=17", "when", "17"},
      {"LED[170] Led[1]", "led", "1"},
      {"MFan1[3]", "fan1", "3"},  // the token only has to stand before the bracket
  };
  for (auto& row : rows) {
    auto r = ParseMachineLogUtils::parse(row.answer);
    EXPECT_EQ(field(r, row.key), row.want) << row.answer << " -> " << row.key;
  }
}

TEST_F(ParseTest, SingleTokenReaders) {
  EXPECT_EQ(ParseMachineLogUtils::parseLedStatus("STATUS=I,Msg=ASC 0 set info: LED[170],Description=x|"), "170");
  // This reader takes the upper-case LED token and ignores Led, the reverse of the led field that
  // parse fills.
  EXPECT_EQ(ParseMachineLogUtils::parseLedStatus("Led[1]"), "");
  EXPECT_EQ(ParseMachineLogUtils::parseLedStatus(""), "");
  auto net = ParseMachineLogUtils::ipRegex().firstMatch("Msg=ASC 0 set info: IP[DHCP 127.0.0.5 255.255.255.0 127.0.0.1]|");
  ASSERT_TRUE(net);
  EXPECT_EQ(*net, "DHCP 127.0.0.5 255.255.255.0 127.0.0.1");
}

TEST_F(ParseTest, AntminerPools) {
  FakeMinerState st;
  std::string answer = R"({"STATUS":{"STATUS":"S"},"POOLS":[
      {"url":"stratum+tcp://a:700","user":"ant.1","accepted":12345,"rejected":7,"stale":1,"lstime":"0:00:04"},
      {"url":"stratum+tcp://b:700","user":"ant.2","accepted":0,"rejected":null,"lstime":"0"},
      "junk",
      {"url":"stratum+tcp://d:700","user":"ant.4"}]})";
  auto pools = ParseMachineLogUtils::parseAntminerPools(answer, "127.0.0.9");
  // The "junk" element keeps its place as an empty entry. Dropping it would move the fourth pool
  // into third position.
  ASSERT_EQ(pools.size(), 4u);
  EXPECT_EQ(pools[0], (AntminerPoolInfo{"stratum+tcp://a:700", "ant.1", "12345", "7", "1", "0:00:04"}));
  // A null and a missing key both read as "".
  EXPECT_EQ(pools[1].rejected, "");
  EXPECT_EQ(pools[1].stale, "");
  EXPECT_EQ(pools[2], AntminerPoolInfo{});

  MachineLogModel r;
  auto users = ParseMachineLogUtils::applyAntminerPools(r, pools, 0, 1);
  EXPECT_EQ(users[0], "ant.1");
  // An empty user means that the pool is there but names none. For a pool that is not in the list
  // the entry has no value at all, as u1[1] shows below.
  EXPECT_EQ(users[2], "");
  EXPECT_EQ(*r.pool1Accepted, "12345");
  EXPECT_EQ(*r.pool1StratumActive, 1);
  EXPECT_EQ(*r.pool2StratumActive, 0);
  EXPECT_EQ(*r.pool3StratumActive, 1);

  // One pool: only the first pool's fields change.
  MachineLogModel one;
  // Set beforehand to show that a pool missing from the answer leaves the model's old value alone
  // instead of clearing it.
  one.pool2Url = "kept";
  auto u1 = ParseMachineLogUtils::applyAntminerPools(
      one, ParseMachineLogUtils::parseAntminerPools(R"({"POOLS":[{"url":"u","user":"w"}]})", "127.0.0.9"), 1, 1);
  EXPECT_EQ(u1[0], "w");
  EXPECT_FALSE(u1[1] || u1[2]);
  EXPECT_EQ(*one.pool1Url, "u");
  EXPECT_EQ(*one.pool2Url, "kept");
  EXPECT_FALSE(one.pool2StratumActive);

  // The fake's answer reads whole.
  auto fakePools = ParseMachineLogUtils::parseAntminerPools(
      R"({"STATUS":{"STATUS":"S"},"POOLS":[{"url":"x","user":"y","accepted":1.5,"stale":true}]})", "ip");
  ASSERT_EQ(fakePools.size(), 1u);
  // Numbers and booleans are taken over as their JSON text.
  EXPECT_EQ(fakePools[0].accepted, "1.5");
  EXPECT_EQ(fakePools[0].stale, "true");

  // Text that is cut short, holds two answers or has POOLS missing or of the wrong kind gives an
  // empty list, not an exception. The failure message prints 40 characters because the last text
  // is over 200,000 long.
  for (std::string bad : {std::string(), std::string("garbage"), std::string(R"({"POOLS":[{"url":"x")"),
                          std::string(R"({"POOLS":[]}{"POOLS":[{"url":"x"}]})"), std::string(R"({"POOLS":{}})"),
                          std::string(R"([{"url":"x"}])"), std::string(R"({"STATS":[]})"),
                          // Nested 100,000 deep: refused, not written out recursively.
                          R"({"POOLS":[{"url":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}"})
    EXPECT_TRUE(ParseMachineLogUtils::parseAntminerPools(bad, "127.0.0.9").empty()) << bad.substr(0, 40);

  // A value built too deep by other code gives "" instead of its text.
  json deep = json::array();
  // Each pass wraps the value so far in a new array. The moves matter: copying would walk through
  // all inner levels again, recursively.
  for (int i = 0; i < 100000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json pool = json::object();
  pool["url"] = std::move(deep);
  // A shallow array does become text, so it is the depth that empties url, not the kind of value.
  pool["user"] = json::array({1});
  auto info = AntminerPoolInfo::fromJson(pool);
  EXPECT_EQ(info.url, "");
  EXPECT_EQ(info.user, "[1]");
}

TEST_F(ParseTest, AntminerListReaders) {
  using P = ParseMachineLogUtils;
  EXPECT_EQ(P::parseFanStatusAntminer(json::array({5400, 0, -1, 5430})), "NORMAL FAILED FAILED NORMAL");
  // The figures fit a full speed of 6000: 3000 / 6000 is 50%, and 7000 would be about 117% but is
  // held at 100%.
  EXPECT_EQ(P::calculateFanRAntminer(json::array({3000, 3000})), "50%");
  EXPECT_EQ(P::calculateFanRAntminer(json::array({7000})), "100%");
  EXPECT_EQ(P::calculateFanRAntminer(json::array({3030})), "51%");  // 50.5 rounds up
  // The sum is 267 and 267 / 4 = 66.75, so the mean is cut to 66, unlike the fan percentage, which
  // is rounded.
  EXPECT_EQ(P::calculateTempAvgAntminer(json::array({60, 72, 65, 70})), "66");
  EXPECT_EQ(P::calculateTempMaxAntminer(json::array({60, 72, 65, 70})), "72");
  // One maximum per inner list, in list order, joined by blanks.
  EXPECT_EQ(P::parseMaxTempAntminer(json::array({json::array({60, 72, 65}), json::array({70})})), "72 70");
  // Empty lists and elements of the wrong kind give "".
  for (const json& bad : {json::array(), json::array({1, "2"}), json::array({1.5}), json("x")}) {
    EXPECT_EQ(P::parseFanStatusAntminer(bad), "") << bad;
    EXPECT_EQ(P::calculateFanRAntminer(bad), "") << bad;
    EXPECT_EQ(P::calculateTempAvgAntminer(bad), "") << bad;
    EXPECT_EQ(P::calculateTempMaxAntminer(bad), "") << bad;
  }
  // An empty inner list empties the whole result; leaving it out would shift the later values to
  // the wrong list.
  EXPECT_EQ(P::parseMaxTempAntminer(json::array({json::array({1}), json::array()})), "");
  EXPECT_EQ(P::parseMaxTempAntminer(json::array()), "");

  // Readings at the ends of the range: the mean is exact, never an overflow.
  const long long big = std::numeric_limits<long long>::max(), small = std::numeric_limits<long long>::min();
  // The sum is 2^63, one more than a long long can hold, and half of it is 2^62, the expected
  // value.
  EXPECT_EQ(P::calculateTempAvgAntminer(json::array({big, 1})), "4611686018427387904");
  EXPECT_EQ(P::calculateTempAvgAntminer(json::array({big, big, big})), std::to_string(big));
  EXPECT_EQ(P::calculateTempAvgAntminer(json::array({small, -1})), "-4611686018427387904");
  // The sum is -1 and the mean -0.5, which is cut towards zero; rounding down would give -1.
  EXPECT_EQ(P::calculateTempAvgAntminer(json::array({small, big})), "0");
  // Beyond the signed range a value would wrap into another: refused.
  const json huge = json::array({std::numeric_limits<unsigned long long>::max(), 60});
  EXPECT_EQ(P::calculateTempAvgAntminer(huge), "");
  EXPECT_EQ(P::calculateTempMaxAntminer(huge), "");
  EXPECT_EQ(P::parseMaxTempAntminer(json::array({huge})), "");
}

TEST_F(ParseTest, AntminerAnswersGluedWithoutACommaAreMended) {
  using P = ParseMachineLogUtils;
  // The stats answer of several firmwares: the version entry and the
  // readings entry of "STATS" glued together.
  const std::string glued =
      R"({"STATUS":[{"STATUS":"S","When":1734770000,"Msg":"CGMiner stats"}],)"
      R"("STATS":[{"BMMiner":"2.0.0","Miner":"16.8.1.3","Type":"Antminer S9"}{"STATS":0,"ID":"BC50",)"
      R"("Elapsed":8734,"fan3":5760,"temp2_6":70,"chain_acs6":" oooooooo oooooooo"}],"id":1})";
  struct Case {
    std::string answer;
    std::size_t stats;  // entries of "STATS" once decoded; 0: still not JSON
  } cases[] = {
      {glued, 2},
      {glued + std::string("\0", 1), 2},                       // NUL-terminated
      {R"({"STATS":[{"a":1}  {"b":2}{"c":3}]})", 3},            // with blanks, and three
      {R"({"STATS":[{"a":1}]})", 1},                            // nothing to mend
      {R"({"STATS":[{"s":"}{"},{"t":"x\"}{"}]})", 2},          // "}{" inside texts stays
      {R"({"STATS":[{"a":{"b":1}{"c":2}}]})", 0},               // glued inside an object: not a list
      {R"({"STATS":[]}{"STATS":[]})", 0},                       // two whole answers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    if (c.stats == 0) {
      // Text that the mend cannot repair reaches the caller as a parse_error, whereas
      // parseAntminerPools turns such text into an empty list.
      EXPECT_THROW(P::decodeAntminerAnswer(c.answer), nlohmann::json::parse_error);
      continue;
    }
    auto j = P::decodeAntminerAnswer(c.answer);
    ASSERT_EQ(j.at("STATS").size(), c.stats);
  }
  auto j = P::decodeAntminerAnswer(glued + std::string("\0", 1));
  EXPECT_EQ(j["STATS"][1]["temp2_6"], 70);
  EXPECT_EQ(j["STATS"][1]["chain_acs6"], " oooooooo oooooooo");
  // The escaped quote does not end the second text. A mend that missed the escape would take the
  // "}{" after it for two glued entries and put a comma into the value.
  auto texts = P::decodeAntminerAnswer(R"({"STATS":[{"s":"}{"},{"t":"x\"}{"}]})");
  EXPECT_EQ(texts["STATS"][0]["s"], "}{");
  EXPECT_EQ(texts["STATS"][1]["t"], "x\"}{");

  // The pools answer takes the same mend.
  auto pools = P::parseAntminerPools(R"({"POOLS":[{"url":"a","user":"u1"}{"url":"b","user":"u2"}]})" +
                                         std::string("\0", 1),
                                     "127.0.0.9");
  // Unmended text would give an empty list here, so two pools show that the comma was put in.
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[1].user, "u2");
}

// Without an object as first entry the result is idle. With one, just the integer 1 or the text
// "1" means idle; a missing key, null, other values and even the fraction 1.0 mean work.
TEST_F(ParseTest, AntminerSleepFields) {
  using Pair = std::pair<std::string, std::string>;
  // The two state texts differ in form, "In_Idle" with an underscore and "In Work" with a blank,
  // and are compared literally.
  const Pair idle{"1", "In_Idle"}, work{"0", "In Work"};
  struct {
    json stats;
    Pair want;
  } rows[] = {
      {json(), idle},
      {json::array(), idle},
      {json::array({1}), idle},
      {json::object(), idle},
      {json::array({json::object()}), work},
      {json::array({{{"miner-mode", nullptr}}}), work},
      {json::array({{{"miner-mode", 1}}}), idle},
      {json::array({{{"miner-mode", "1"}}}), idle},
      {json::array({{{"miner-mode", 0}}}), work},
      {json::array({{{"miner-mode", "sleep"}}}), work},
      {json::array({{{"miner-mode", 1.0}}}), work},
  };
  for (auto& row : rows) EXPECT_EQ(ParseMachineLogUtils::parseAntminerSleepFields(row.stats), row.want) << row.stats;
}
