// The compact detail page's state: the values in map order, a re-read
// stored in place of the old row, a machine that stays silent, and a read
// that ends after the page closed.

#include <gtest/gtest.h>

#include "core/mvvm/home/controllers/machine_detail_controller.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "core/utils/hi_utils.h"
#include "core/utils/parse/parse_machine_log_utils.h"
#include "support/fake_fleet.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Each test builds a controller over one stored row and compares three things after a read: the
// controller's own map, the row in the database and the alerts on the fake screen. A read that
// succeeds changes the first two and raises no alert, while one that gets no answer leaves both
// alone and alerts. Tests that look at the state during a read start it as a task; the others run
// it to its end with refresh().
class MachineDetail : public test::CompactTest {
 protected:
  void SetUp() override {
    CompactTest::SetUp();
    startServices();
  }
  // The rate of 1.00 is a marker: as long as row 7 still reads 1.00, nothing has been written. The
  // returned copy is what the controller starts from, so page and database agree at first.
  MachineLogModel stored(const std::string& ip) {
    MachineLogModel r;
    r.id = 7;
    r.placeId = "farm-1";
    r.ip = ip;
    r.machineType = "orvane";
    r.ghsspd = "1.00";
    r.dna = "";
    r.updateAt = 1700000000000;
    blockOn(db().machineDao->saveMachineLog(r));
    return r;
  }
  MachineLogModel row(std::int64_t id) { return blockOn(db().machineDao->selectById(id)); }
  void refresh(const std::shared_ptr<MachineDetailController>& d) { run(d->refreshMachineLog()); }
};

TEST_F(MachineDetail, ShowsEveryValueInMapOrder) {
  auto d = std::make_shared<MachineDetailController>(stored("127.0.250.1"), screen);
  const auto lines = d->lines();
  ASSERT_EQ(lines.size(), MachineLogModel::kColumnCount);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"id", "7"}));
  EXPECT_EQ(lines[1].first, "placeId");
  // Three ways of showing a value: a timestamp is formatted, a field never set reads "null", and
  // an empty string stays empty.
  for (const auto& [key, text] : lines) {
    if (key == "updateAt") {
      EXPECT_EQ(text, HiUtils::formatTimestamp(1700000000000));
    } else if (key == "status") {
      EXPECT_EQ(text, "null");
    } else if (key == "dna") {
      EXPECT_EQ(text, "") << "an empty value shows the key alone";
    }
  }
  // A tap shows the value as stored, the plain milliseconds, not the formatted time of the list.
  d->onValueTapped("updateAt");
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"内容", "1700000000000"}));
  EXPECT_TRUE(d->originLog().empty());
}

TEST_F(MachineDetail, ARereadReplacesTheStoredRowKeepingItsIdentity) {
  test::FakeFleet fleet;
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81);
  // The delay holds the read open, so canRefresh() can be checked before the answer arrives.
  miner.setDelay(150ms);
  auto d = std::make_shared<MachineDetailController>(stored(miner.ip()), screen);
  auto done = startTask(d->refreshMachineLog());
  EXPECT_FALSE(d->canRefresh()) << "while the machine answers";
  ASSERT_TRUE(test::loopUntil([&] { return done.isDone(); }));
  EXPECT_TRUE(d->canRefresh());
  EXPECT_FALSE(d->originLog().empty());
  EXPECT_TRUE(screen->alerts.empty());
  // The expected rate comes from parsing the same raw answer again, so the test does not depend on
  // which rate the fake machine reports.
  const auto fresh = ParseMachineLogUtils::parse(d->originLog());
  const auto r = row(7);
  EXPECT_EQ(r.ip, miner.ip());
  EXPECT_EQ(r.placeId, "farm-1");
  EXPECT_EQ(r.machineType, "orvane");
  EXPECT_EQ(r.ghsspd, fresh.ghsspd);
  EXPECT_NE(r.ghsspd, "1.00");
  EXPECT_EQ(d->machineMap()["ghsspd"], *fresh.ghsspd);
}

TEST_F(MachineDetail, ASilentMachineLeavesTheValuesAndSaysSo) {
  test::FakeFleet fleet;
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81, test::AnswerMode::silent);
  auto d = std::make_shared<MachineDetailController>(stored(miner.ip()), screen);
  const auto before = d->machineMap();
  refresh(d);
  EXPECT_EQ(screen->alerts, (std::vector<std::pair<std::string, std::string>>{{"提示", "未连接到机器请稍后再试"}}));
  EXPECT_EQ(d->machineMap(), before);
  EXPECT_TRUE(d->canRefresh());
  EXPECT_EQ(row(7).ghsspd, "1.00");
}

TEST_F(MachineDetail, AReadThatEndsAfterThePageClosedChangesNothing) {
  test::FakeFleet fleet;
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81);
  miner.setDelay(300ms);
  auto d = std::make_shared<MachineDetailController>(stored(miner.ip()), screen);
  auto done = startTask(d->refreshMachineLog());
  // Closing has to fall in the middle of the read: the command has reached the machine, and its
  // answer is still held back by the 300 ms delay.
  ASSERT_TRUE(miner.waitForCommands(1));
  d->close();
  std::weak_ptr<MachineDetailController> weak = d;
  d.reset();  // the page is gone; the read holds the state until it ends
  ASSERT_TRUE(test::loopUntil([&] { return done.isDone(); }));
  // Once done, the read must have let go of the last reference, or the closed page's state would
  // leak.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(screen->alerts.empty());
  EXPECT_EQ(row(7).ghsspd, "1.00");
}

}  // namespace
}  // namespace quelt
