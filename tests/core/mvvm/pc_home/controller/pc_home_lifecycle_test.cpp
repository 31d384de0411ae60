// Start-up, the change of the current place, the heartbeat and the ingest of
// single results.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "pc_home_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

class PcHomeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    screen = std::make_shared<test::FakeScreen>();
    c = std::make_shared<PcHomeController>(screen);
  }
  void TearDown() override {
    if (!c->closed()) c->onClose();
    c.reset();
    test::stopStores();
  }
  bool waitFor(const std::function<bool()>& done) { return test::waitFor(done, 10s); }
  test::LogCapture log;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<PcHomeController> c;
};

TEST_F(PcHomeLifecycle, StartUpLoadsPageOneAndTheCount) {
  const auto place = backend::currentPlaceId();
  test::seed(place, 3);
  HiCache::getInstance().setInt("tempUnitKey", 2);
  c->onInit();
  c->onReady();
  ASSERT_TRUE(waitFor([&] { return c->dataCount == 3 && c->dataSource.rows().size() == 3; }));
  EXPECT_EQ(c->tempUnitText, " °F ");
  EXPECT_TRUE(Registry::instance().isRegistered<ScheduledCommandSink>());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::current_path() / "Documents/machine_logs"));
  c->onClose();
  EXPECT_FALSE(Registry::instance().isRegistered<ScheduledCommandSink>());
  HiCache::getInstance().remove("tempUnitKey");
}

TEST_F(PcHomeLifecycle, PlaceChangeRestoresThatPlacesFilterOnPageOne) {
  auto& places = PlaceService::to();
  const auto first = places.currentPlaceId();
  Place other;
  other.id = "placeB0000000000000000000000000";
  other.placeName = "B";
  places.doAddPlace(other);
  test::seed(first, 2);
  test::seed(*other.id, 5);  // Z81 at odd numbers: 3 of them
  MachineGridFilterModel stored;
  stored.cpus = {"Z81"};
  HiCache::getInstance().setString("pc_home_grid_filter_" + *other.id, stored.toJson().dump());

  c->onInit();
  ASSERT_TRUE(waitFor([&] { return c->dataSource.rows().size() == 2; }));
  c->currentPage = 3;
  c->isScanning.set(true);  // a scan "runs": the change stops it first
  places.changeCurrentPlace(*other.id);
  ASSERT_TRUE(waitFor([&] { return c->dataCount == 3 && c->dataSource.rows().size() == 3; }));
  EXPECT_EQ(c->currentPage, 1);
  EXPECT_EQ(c->activeGridFilter.cpus, stored.cpus);
  EXPECT_FALSE(c->isScanning.get());
  EXPECT_EQ(screen->toasts, (std::vector<std::string>{"已停止当前扫描"}));
  EXPECT_EQ(log.startingWith("[place-changed] 首页联动: place=B(" + *other.id + ") scanning=true").size(),
            1u);
  places.changeCurrentPlace(first);
  ASSERT_TRUE(waitFor([&] { return c->dataCount == 2; }));
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

TEST_F(PcHomeLifecycle, HeartbeatStartsWithAStartLine) {
  c->_diagHeartbeatTick();
  auto lines = log.startingWith("[diag-heartbeat]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[diag-heartbeat] emit=start isScanning=false", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("eventLoopLagMs"), std::string::npos);
  c->scanGen = 9;
  c->_diagHeartbeatTick();
  lines = log.startingWith("[diag-heartbeat]");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[diag-heartbeat] emit=change", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("eventLoopLagMs="), std::string::npos);
}

TEST_F(PcHomeLifecycle, IngestOfSingleResults) {
  c->scanGen = 2;
  c->scanSaveBufferGen = 2;
  auto payload = [](const std::string& ip, nlohmann::json values) {
    return nlohmann::json{{"key", ip}, {"value", values}}.dump();
  };
  const std::string antNoDna = R"({"STATS":[{"chain":[]}]})";
  c->_ingestScanResult(
      {payload("127.0.3.1", {"未响应", "", "", "", "unknown"}),
       payload("127.0.3.2", {"", "", "", ""}),  // four values: converted as Orvane, no DNA
       payload("127.0.3.3", {antNoDna, "", "", "", "antminer"}), "not json", payload("127.0.3.4", "no list")},
      2);
  EXPECT_EQ(c->scanCounter, 5);
  ASSERT_EQ(c->scanSaveBuffer.size(), 1u);  // only the Antminer, kept without a DNA
  EXPECT_EQ(c->scanSaveBuffer[0].ip, "127.0.3.3");
  int skipped = 0;
  for (const auto& m : log.startingWith("ip:"))
    skipped += m.find(", 解析单条日志失败: ") != std::string::npos;
  EXPECT_EQ(skipped, 2);
  EXPECT_TRUE(log.contains("ip:null, 解析单条日志失败: "));
  // Another generation's results are ignored.
  c->_ingestScanResult({payload("127.0.3.5", {antNoDna, "", "", "", "antminer"})}, 1);
  EXPECT_EQ(c->scanCounter, 5);
  c->_resetScanSaveBuffer();
}

// A save that fails its first `failures` tries.
struct FlakySave {
  int failures = 0;
  int calls = 0;
  std::vector<std::size_t> saved;
  PcHomeController::BatchSave fn() {
    return [this](std::vector<MachineLogModel> batch) {
      Completion<void> c;
      if (++calls <= failures)
        c.fail(std::make_exception_ptr(TimeoutError("saveBatchMachineLog timed out after 15s")));
      else
        saved.push_back(batch.size()), c.complete();
      return c;
    };
  }
};

TEST_F(PcHomeLifecycle, SaveIsRetriedOnceThenDropped) {
  const std::string ant =
      R"({"key":"127.0.3.30","value":["{\"STATS\":[{\"chain\":[{\"sn\":\"R1\"}]}]}","","","","antminer"]})";
  struct Case {
    int failures;
    int calls;
    std::size_t savedBatches;
    int retryLines, errorLines;
  } cases[] = {{0, 1, 1, 0, 0}, {1, 2, 1, 1, 0}, {2, 2, 0, 1, 1}};
  for (const auto& k : cases) {
    log.clear();
    FlakySave save{k.failures};
    c->setBatchSave(save.fn());
    blockOn(c->_stopActiveScanSession());  // a new generation, no refresh pending
    c->scanSaveBufferGen = c->scanGen;
    c->_ingestScanResult({ant}, c->scanGen);
    blockOn(c->_flushScanSaveBuffer(c->scanGen));
    EXPECT_EQ(save.calls, k.calls) << k.failures;
    EXPECT_EQ(save.saved.size(), k.savedBatches) << k.failures;
    EXPECT_EQ(c->parseSavePending, 0);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-scan] phase=parse-save-retry").size()), k.retryLines);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-scan] phase=parse-save-error").size()), k.errorLines);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-db] op=saveBatchMachineLog").size()), k.errorLines);
    // A successful save arms the grid refresh.
    EXPECT_EQ(c->scanGridRefreshTimerActive(), k.savedBatches == 1);
  }
  // A batch whose session went stale before the try is not saved at all.
  FlakySave save;
  c->setBatchSave(save.fn());
  c->scanSaveBufferGen = c->scanGen;
  c->_ingestScanResult({ant}, c->scanGen);
  auto batch = c->scanSaveBuffer;
  const auto old = c->scanGen++;
  blockOn(c->_saveScanBatchWithRetry(batch, old));
  EXPECT_EQ(save.calls, 0);
  c->_resetScanSaveBuffer();
}

TEST_F(PcHomeLifecycle, CheckMarksFollowTheSelection) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  grid->insertRows(0, {GridRow{{"id", 1}}, GridRow{{"id", 2}}, GridRow{{"id", nullptr}}, GridRow{{"id", 3}}});
  grid->checked[0] = true;
  c->gridStateManager = grid;
  c->selectedRows[2] = GridRow::object();
  c->selectedRows[3] = GridRow::object();
  c->reSelectGridRows();
  EXPECT_EQ(grid->checked, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(grid->checkNotified, 1);
  c->reSelectGridRows();  // nothing changed: no notification
  EXPECT_EQ(grid->checkNotified, 1);
}

// Results that arrive while a save runs wait in the buffer and go out as one
// batch, which may then hold more than 100 records.
TEST_F(PcHomeLifecycle, ResultsDuringASaveJoinTheNextBatch) {
  std::vector<Completion<void>> pending;
  std::vector<std::size_t> sizes;
  c->setBatchSave([&](std::vector<MachineLogModel> batch) {
    sizes.push_back(batch.size());
    pending.emplace_back();
    return pending.back();
  });
  blockOn(c->_stopActiveScanSession());
  const auto g = c->scanGen;
  c->scanSaveBufferGen = g;
  auto result = [](int i) {
    const std::string stats = R"({"STATS":[{"chain":[{"sn":"SN)" + std::to_string(i) + R"("}]}]})";
    return nlohmann::json{{"key", "127.0.4." + std::to_string(i)}, {"value", {stats, "", "", "", "antminer"}}}
        .dump();
  };
  for (int i = 0; i < 100; ++i) c->_ingestScanResult({result(i)}, g);
  ASSERT_TRUE(waitFor([&] { return sizes.size() == 1; }));
  for (int i = 100; i < 250; ++i) c->_ingestScanResult({result(i)}, g);
  pending[0].complete();
  ASSERT_TRUE(waitFor([&] { return sizes.size() == 2; }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 150}));
  pending[1].complete();
  ASSERT_TRUE(waitFor([&] { return c->scanSaveChain().isDone(); }));
  EXPECT_EQ(sizes.size(), 2u);  // the flushes chained behind found the buffer empty
  EXPECT_EQ(c->parseSavePending, 0);
  c->_resetScanSaveBuffer();
}

}  // namespace
}  // namespace quelt
