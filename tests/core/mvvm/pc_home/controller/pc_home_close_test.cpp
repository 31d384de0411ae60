// Closing the controller while its tasks wait: nothing that resumes later
// touches the closed (and destroyed) controller.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"
#include "pc_home_test_env.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// The first entry of "value" is itself JSON text, hence the escaped quotes, and the last entry
// names the machine type.
const char* kAntminer =
    R"({"key":"127.0.3.20","value":["{\"STATS\":[{\"chain\":[{\"sn\":\"SN-CLOSE\"}]}]}","","","","antminer"]})";

class PcHomeClose : public ::testing::Test {
 protected:
  void SetUp() override { test::startStores(); }
  void TearDown() override { test::stopStores(); }
};

// The test holds the query's completion, so the page load is still waiting when the controller is
// closed and destroyed. Completing it afterwards resumes the task with no controller left.
TEST_F(PcHomeClose, PageLoadInFlight) {
  auto c = std::make_unique<PcHomeController>(std::make_shared<test::FakeScreen>());
  Completion<std::vector<MachineLogModel>> pending;
  probe(*c).dataSource().setPageQuery([&](auto&&...) { return pending; });
  auto submit = startTask(c->onSubmitted("127.0.3.1"));
  c->onClose();
  c.reset();
  MachineLogModel r;
  r.id = 1;
  pending.complete(std::vector<MachineLogModel>{r});
  iterateMainLoopUntil([&] { return submit.isDone(); });
  // The submit has to end by throwing rather than hang. The lambda takes the completion as a
  // parameter because parameters are copied into the coroutine frame, while captures stay in the
  // temporary lambda.
  EXPECT_ANY_THROW(blockOn([](Completion<void> s) -> Task<void> { co_await s; }(submit)));
}

TEST_F(PcHomeClose, SaveInFlight) {
  auto c = std::make_unique<PcHomeController>(std::make_shared<test::FakeScreen>());
  // Both generations are set to 4, the number that the ingest and the flush below are given.
  probe(*c).scanGen() = 4;
  probe(*c).scanSaveBufferGen() = 4;
  probe(*c).ingestScanResult({kAntminer}, 4);
  ASSERT_EQ(probe(*c).scanSaveBuffer().size(), 1u);
  probe(*c).chainSaveFlush(4);  // the save is queued on the database thread
  // Taken before the reset, since the end of the chain is awaited after the controller is gone.
  auto chain = probe(*c).scanSaveChain();
  c->onClose();
  EXPECT_FALSE(probe(*c).autoScanTimerActive());
  c.reset();
  DbThread::shared().drain();
  iterateMainLoopUntil([&] { return chain.isDone(); });
  // Let every callback of the old tasks run.
  blockOn([]() -> Task<void> { co_await sleepFor(400ms); }());
}

TEST_F(PcHomeClose, RefreshTimerAndHeartbeatStopAtClose) {
  auto c = std::make_unique<PcHomeController>(std::make_shared<test::FakeScreen>());
  probe(*c).startDiagHeartbeat();
  probe(*c).scheduleScanGridRefreshAfterSave(probe(*c).scanGen());
  EXPECT_TRUE(probe(*c).scanGridRefreshTimerActive());
  c->onClose();
  EXPECT_FALSE(probe(*c).scanGridRefreshTimerActive());
  EXPECT_TRUE(c->closed());
  c.reset();
  // Gives a timer that survived the close time to fire.
  blockOn([]() -> Task<void> { co_await sleepFor(400ms); }());
}

}  // namespace
}  // namespace quelt
