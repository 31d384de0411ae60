// The live read of one machine against fake machines: the record saved over
// the stored one, the page reloaded, and the text handed back.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

// Fixture for reading one machine live. A test adds a fake machine to fleet, puts its record into
// the backend with stored(), runs the read to its end through blockOn, and then compares the
// commands sent, the returned text and the backend's records.
class PcHomeDetail : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    c = std::make_unique<PcHomeController>(screen, backend);
  }
  void TearDown() override {
    // The controller goes before the flush, so the flush also covers anything its destruction
    // stores.
    c.reset();
    HiCache::getInstance().store().flush();
  }
  // Replaces everything in the backend with this one record and returns an equal copy to read from
  // or compare with. The id and placeId must survive a read, while the worker "old" is a marker
  // that a fresh answer has to overwrite.
  MachineLogModel stored(const std::string& ip, const char* type) {
    MachineLogModel r;
    r.id = 42;
    r.ip = ip;
    r.placeId = "p1";
    r.machineType = type;
    r.worker = "old";
    backend->records = {r};
    return r;
  }

  test::FakeFleet fleet;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeDetail, OrvaneReadSavesTheFreshRecordAndGivesItsBlocks) {
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81);
  // Taken before the read, so that a higher count afterwards proves the page was loaded again.
  const int queries = backend->pageQueries;
  const auto text = blockOn(c->getNewMachineDetail(stored(miner.ip(), "orvane")));
  EXPECT_EQ(miner.commands(), (std::vector<std::string>{"estats", R"({"command":"version"})",
                                                        R"({"command":"pools"})", "ascset|0,ip"}));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(text.rfind("[ESTATS]\n", 0), 0u);
  EXPECT_NE(text.find("\n[VERSION]\n"), std::string::npos);
  EXPECT_NE(text.find("\n[POOLS]\n"), std::string::npos);
  // One record means the read replaced the stored one instead of adding a second. It must stop the
  // test on failure, because records[0] is used next.
  ASSERT_EQ(backend->records.size(), 1u);
  const auto& r = backend->records[0];
  EXPECT_EQ(r.id, 42);
  EXPECT_EQ(r.placeId, "p1");
  EXPECT_EQ(r.machineType, "orvane");
  ASSERT_TRUE(r.rawLog && !r.rawLog->empty());
  // The heading "[ESTATS]\n" is 9 characters long, so the raw log starts at offset 9. The extra
  // character takes in the line break that must follow it.
  EXPECT_EQ(text.substr(9, r.rawLog->size() + 1), *r.rawLog + "\n");
  EXPECT_TRUE(r.pool1Url);
  EXPECT_NE(r.worker, "old");
  EXPECT_TRUE(r.mask);
  EXPECT_GT(backend->pageQueries, queries);
  EXPECT_TRUE(probe(*c).regions().pending().count("machine_detail_sheet_page"));
}

TEST_F(PcHomeDetail, NoAnswerToTheFirstQueryChangesNothing) {
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81, test::AnswerMode::refuse);
  const auto before = stored(miner.ip(), "orvane");
  const int queries = backend->pageQueries;
  EXPECT_EQ(blockOn(c->getNewMachineDetail(before)), "");
  EXPECT_EQ(blockOn(c->getNewMachineDetailAntminer(before)), "");
  // Compares the whole record, so a failed read may not alter even one field.
  EXPECT_EQ(backend->records[0], before);
  EXPECT_EQ(backend->pageQueries, queries);
  // A record with no ip set ends in the same empty text, not in an exception.
  MachineLogModel noIp;
  EXPECT_EQ(blockOn(c->getNewMachineDetail(noIp)), "");
}

TEST_F(PcHomeDetail, AVersionThatGetsNoAnswerLeavesItsBlockOut) {
  auto& miner = fleet.add(test::FakeFamily::orvaneZ83);
  miner.silenceCommand(R"({"command":"version"})");
  const auto text = blockOn(c->getNewMachineDetail(stored(miner.ip(), "orvane")));
  EXPECT_EQ(text.find("[VERSION]"), std::string::npos);
  EXPECT_NE(text.find("[POOLS]"), std::string::npos);
  // stored() leaves cgminer unset, so it stays unset when no version answer arrives, although the
  // read goes on to the pools.
  EXPECT_FALSE(backend->records[0].cgminer);
}

TEST_F(PcHomeDetail, AntminerReadGivesTheStatsAnswer) {
  auto& miner = fleet.add(test::FakeFamily::antminer);
  const auto text = blockOn(c->getNewMachineDetailAntminer(stored(miner.ip(), "antminer")));
  EXPECT_EQ(miner.commands(), (std::vector<std::string>{R"({"command":"stats","new_api":true})",
                                                        R"({"command":"pools","new_api":true})"}));
  EXPECT_NE(text.find("\"STATS\""), std::string::npos);
  const auto& r = backend->records[0];
  // Here the text is the raw answer itself, with no block headings as in the orvane read.
  EXPECT_EQ(r.rawLog, text);
  EXPECT_EQ(r.ver, "49.0.1.3");
  EXPECT_EQ(r.ghsspd, "100.00");
  EXPECT_EQ(r.fan4, "5430");
  EXPECT_EQ(r.mtmax, "72 70 67");
  EXPECT_EQ(r.pool1StratumActive, 1);
  EXPECT_EQ(r.pool2StratumActive, 0);
  EXPECT_TRUE(r.worker && !r.worker->empty());
}

TEST(AntminerDetailRecord, FieldsOfAStatsAnswer) {
  const auto r = antminerDetailRecord(
      R"({"STATUS":{"STATUS":"S","WHEN":17},"INFO":{"miner_version":"1.2","type":"S19"},)"
      R"("STATS":[{"elapsed":125,"ambient_temp":20,"fan":[3000,3000],"rate_ideal":950,"rate_5s":1.5,)"
      R"("rate_avg":1234,"chain":[{"sn":"SN0","temp_chip":[50,61]},{"temp_chip":[70]}]}]})");
  EXPECT_EQ(r.status, "S");
  EXPECT_EQ(r.when, "17");
  EXPECT_EQ(r.type, "S19");
  EXPECT_EQ(r.dna, "SN0");
  EXPECT_EQ(r.elapsed, "125");
  EXPECT_EQ(r.fan1, "3000");
  EXPECT_EQ(r.fan2, "3000");
  // A fan missing from the list gives an empty text, not an unset field.
  EXPECT_EQ(r.fan3, "");
  EXPECT_EQ(r.fan4, "");
  // Rates are divided by 1000 and given two decimals: rate_ideal 950 becomes 0.95 and rate_avg
  // 1234 becomes 1.23. The rate_5s value goes into neither.
  EXPECT_EQ(r.ghsspd, "0.95");
  EXPECT_EQ(r.ghsavg, "1.23");
  // Takes the highest chip temperature of each chain, joined by spaces: 61 from [50,61], then 70
  // from [70].
  EXPECT_EQ(r.mtmax, "61 70");
  EXPECT_TRUE(r.updateAt);
  // Text that is not JSON, a top level that is not an object, an empty STATS list, a fan that is
  // not a number and a chain entry that is not an object must each throw.
  for (const char* bad : {"not json", "[]", R"({"STATS":[]})", R"({"STATS":[{"fan":[1,"x"],"rate_ideal":1,"rate_avg":1}]})",
                          R"({"STATS":[{"chain":[7]}]})"})
    EXPECT_THROW(antminerDetailRecord(bad), std::exception) << bad;
}

TEST(NetworkAnswer, ShortValuesSetTheFieldsUpToTheMissingWord) {
  MachineLogModel r;
  EXPECT_EQ(applyNetworkAnswer(r, "STATUS=S,Msg=IP[DHCP 127.0.0.5 255.255.255.0 127.0.0.1]"), std::nullopt);
  EXPECT_EQ(r.gateway, "127.0.0.1");
  MachineLogModel s;
  // With the fourth word missing the call returns a value, yet the fields read before the gap stay
  // set. Callers can therefore see a partly filled record.
  EXPECT_TRUE(applyNetworkAnswer(s, "STATUS=S,Msg=IP[DHCP 127.0.0.5 255.255.255.0]"));
  EXPECT_EQ(s.ipProtocol, "DHCP");
  EXPECT_EQ(s.mask, "255.255.255.0");
  EXPECT_FALSE(s.gateway);
  MachineLogModel t;
  // Without brackets the result is also nullopt and nothing is set, so nullopt alone does not
  // prove that the fields were filled.
  EXPECT_EQ(applyNetworkAnswer(t, "no brackets"), std::nullopt);
  EXPECT_FALSE(t.ipProtocol);
}

}  // namespace
}  // namespace quelt
