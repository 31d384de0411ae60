// Start-up, the change of the current place, the heartbeat and the ingest of
// single results.

#include <gtest/gtest.h>

#include <future>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"
#include "pc_home_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Holds the database thread until released, so a test acts while the jobs
// queued behind the hold wait.
class DbThreadHold {
 public:
  DbThreadHold() {
    auto released = _release.get_future().share();
    DbThread::shared().post([released] { released.wait(); });
  }
  ~DbThreadHold() { release(); }
  void release() {
    if (_released) return;
    _released = true;
    _release.set_value();
  }

 private:
  std::promise<void> _release;
  bool _released = false;
};

std::string antminerResult(const std::string& ip, const std::string& sn) {
  const std::string stats = R"({"STATS":[{"chain":[{"sn":")" + sn + R"("}]}]})";
  return nlohmann::json{{"key", ip}, {"value", {stats, "", "", "", "antminer"}}}.dump();
}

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
  ASSERT_TRUE(waitFor([&] { return probe(*c).dataCount() == 3 && probe(*c).dataSource().rows().size() == 3; }));
  EXPECT_EQ(probe(*c).tempUnitText(), " °F ");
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
  ASSERT_TRUE(waitFor([&] { return probe(*c).dataSource().rows().size() == 2; }));
  probe(*c).currentPage() = 3;
  probe(*c).isScanning().set(true);  // a scan "runs": the change stops it first
  places.changeCurrentPlace(*other.id);
  ASSERT_TRUE(waitFor([&] { return probe(*c).dataCount() == 3 && probe(*c).dataSource().rows().size() == 3; }));
  EXPECT_EQ(probe(*c).currentPage(), 1);
  EXPECT_EQ(probe(*c).activeGridFilter().cpus, stored.cpus);
  EXPECT_FALSE(probe(*c).isScanning().get());
  EXPECT_EQ(screen->toasts, (std::vector<std::string>{"已停止当前扫描"}));
  EXPECT_EQ(log.startingWith("[place-changed] 首页联动: place=B(" + *other.id + ") scanning=true").size(),
            1u);
  places.changeCurrentPlace(first);
  ASSERT_TRUE(waitFor([&] { return probe(*c).dataCount() == 2; }));
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

TEST_F(PcHomeLifecycle, HeartbeatStartsWithAStartLine) {
  probe(*c).diagHeartbeatTick();
  auto lines = log.startingWith("[diag-heartbeat]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[diag-heartbeat] emit=start isScanning=false", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("eventLoopLagMs"), std::string::npos);
  probe(*c).scanGen() = 9;
  probe(*c).diagHeartbeatTick();
  lines = log.startingWith("[diag-heartbeat]");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[diag-heartbeat] emit=change", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("eventLoopLagMs="), std::string::npos);
}

TEST_F(PcHomeLifecycle, IngestOfSingleResults) {
  probe(*c).scanGen() = 2;
  probe(*c).scanSaveBufferGen() = 2;
  auto payload = [](const std::string& ip, nlohmann::json values) {
    return nlohmann::json{{"key", ip}, {"value", values}}.dump();
  };
  const std::string antNoDna = R"({"STATS":[{"chain":[]}]})";
  probe(*c).ingestScanResult(
      {payload("127.0.3.1", {"未响应", "", "", "", "unknown"}),
       payload("127.0.3.2", {"", "", "", ""}),  // four values: converted as Orvane, no DNA
       payload("127.0.3.3", {antNoDna, "", "", "", "antminer"}), "not json", payload("127.0.3.4", "no list")},
      2);
  EXPECT_EQ(probe(*c).scanCounter(), 5);
  ASSERT_EQ(probe(*c).scanSaveBuffer().size(), 1u);  // only the Antminer, kept without a DNA
  EXPECT_EQ(probe(*c).scanSaveBuffer()[0].ip, "127.0.3.3");
  int skipped = 0;
  for (const auto& m : log.startingWith("ip:"))
    skipped += m.find(", 解析单条日志失败: ") != std::string::npos;
  EXPECT_EQ(skipped, 2);
  EXPECT_TRUE(log.contains("ip:null, 解析单条日志失败: "));
  // Another generation's results are ignored.
  probe(*c).ingestScanResult({payload("127.0.3.5", {antNoDna, "", "", "", "antminer"})}, 1);
  EXPECT_EQ(probe(*c).scanCounter(), 5);
  probe(*c).resetScanSaveBuffer();
}

// A save that fails its first `failures` tries.
struct FlakySave {
  int failures = 0;
  int calls = 0;
  std::vector<std::size_t> saved;
  ScanSession::BatchSave fn() {
    return [this](std::vector<MachineLogModel> batch, std::function<bool()>) {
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
    probe(*c).setBatchSave(save.fn());
    blockOn(probe(*c).stopActiveScanSession());  // a new generation, no refresh pending
    probe(*c).scanSaveBufferGen() = probe(*c).scanGen();
    probe(*c).ingestScanResult({ant}, probe(*c).scanGen());
    blockOn(probe(*c).flushScanSaveBuffer(probe(*c).scanGen()));
    EXPECT_EQ(save.calls, k.calls) << k.failures;
    EXPECT_EQ(save.saved.size(), k.savedBatches) << k.failures;
    EXPECT_EQ(probe(*c).parseSavePending(), 0);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-scan] phase=parse-save-retry").size()), k.retryLines);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-scan] phase=parse-save-error").size()), k.errorLines);
    EXPECT_EQ(static_cast<int>(log.startingWith("[diag-db] op=saveBatchMachineLog").size()), k.errorLines);
    // A successful save arms the grid refresh.
    EXPECT_EQ(probe(*c).scanGridRefreshTimerActive(), k.savedBatches == 1);
  }
  // A batch whose session went stale before the try is not saved at all.
  FlakySave save;
  probe(*c).setBatchSave(save.fn());
  probe(*c).scanSaveBufferGen() = probe(*c).scanGen();
  probe(*c).ingestScanResult({ant}, probe(*c).scanGen());
  auto batch = probe(*c).scanSaveBuffer();
  const auto old = probe(*c).scanGen()++;
  blockOn(probe(*c).saveScanBatchWithRetry(batch, old));
  EXPECT_EQ(save.calls, 0);
  probe(*c).resetScanSaveBuffer();
}

TEST_F(PcHomeLifecycle, CheckMarksFollowTheSelection) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  grid->insertRows(0, {GridRow{{"id", 1}}, GridRow{{"id", 2}}, GridRow{{"id", nullptr}}, GridRow{{"id", 3}}});
  grid->checked[0] = true;
  probe(*c).gridStateManager() = grid;
  probe(*c).selectedRows().put(2, GridRow::object());
  probe(*c).selectedRows().put(3, GridRow::object());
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
  probe(*c).setBatchSave([&](std::vector<MachineLogModel> batch, std::function<bool()>) {
    sizes.push_back(batch.size());
    pending.emplace_back();
    return pending.back();
  });
  blockOn(probe(*c).stopActiveScanSession());
  const auto g = probe(*c).scanGen();
  probe(*c).scanSaveBufferGen() = g;
  auto result = [](int i) {
    const std::string stats = R"({"STATS":[{"chain":[{"sn":"SN)" + std::to_string(i) + R"("}]}]})";
    return nlohmann::json{{"key", "127.0.4." + std::to_string(i)}, {"value", {stats, "", "", "", "antminer"}}}
        .dump();
  };
  for (int i = 0; i < 100; ++i) probe(*c).ingestScanResult({result(i)}, g);
  ASSERT_TRUE(waitFor([&] { return sizes.size() == 1; }));
  for (int i = 100; i < 250; ++i) probe(*c).ingestScanResult({result(i)}, g);
  pending[0].complete();
  ASSERT_TRUE(waitFor([&] { return sizes.size() == 2; }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 150}));
  pending[1].complete();
  ASSERT_TRUE(waitFor([&] { return probe(*c).scanSaveChain().isDone(); }));
  EXPECT_EQ(sizes.size(), 2u);  // the flushes chained behind found the buffer empty
  EXPECT_EQ(probe(*c).parseSavePending(), 0);
  probe(*c).resetScanSaveBuffer();
}

// The table's batch save stops between its slices once the session that
// asked for it has ended: a stop while the save waits saves nothing of it.
TEST_F(PcHomeLifecycle, AStopEndsTheBatchSaveOfTheSessionItEnded) {
  auto p = probe(*c);
  blockOn(p.stopActiveScanSession());
  const auto g = p.scanGen();
  p.scanSaveBufferGen() = g;
  p.scanPlaceId() = backend::currentPlaceId();
  std::vector<std::string> results;
  for (int i = 0; i < 250; ++i)
    results.push_back(antminerResult("127.0.5." + std::to_string(i), "SN-STALE-" + std::to_string(i)));
  DbThreadHold hold;
  p.ingestScanResult(results, g);  // 250 buffered: the flush is chained at once
  ASSERT_TRUE(waitFor([&] { return p.parseSavePending() == 1; }));
  auto stopped = startTask(p.stopActiveScanSession());  // a new generation at once
  hold.release();
  iterateMainLoopUntil([&] { return stopped.isDone(); });
  DbThread::shared().drain();
  EXPECT_EQ(blockOn(DbService::to().machineDao->selectCount(MachineGridFilterModel{}, "")), 0);
  EXPECT_TRUE(log.contains("保存中止: 会话已结束"));
}

// A stop whose grid refresh is still loading while a queued rescan begins
// its own session leaves that session's scanning flag on.
TEST_F(PcHomeLifecycle, AStopLeavesTheFlagToANewerSession) {
  auto p = probe(*c);
  test::setPlaceSegments({"127.0.252.1-2"});
  p.setIsScanning(true, "start");
  Completion<std::vector<MachineLogModel>> page;
  bool queried = false;
  p.dataSource().setPageQuery([&](auto&&...) {
    queried = true;
    return page;
  });
  auto stop = startTask(c->stopScan());
  ASSERT_TRUE(waitFor([&] { return queried; }));
  const auto stopGen = p.scanGen();
  DbThreadHold hold;  // the rescan's setup then waits for its targets
  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitFor([&] { return p.scanGen() == stopGen + 1; }));
  page.complete(std::vector<MachineLogModel>{});
  iterateMainLoopUntil([&] { return stop.isDone(); });
  EXPECT_TRUE(c->isScanning().get());
  EXPECT_TRUE(log.startingWith("[diag-state] isScanning=true→false").empty());
  c->onClose();
  hold.release();
  test::setPlaceSegments({});
}

// A scan refresh whose page load outlives its limit is logged; when the load
// ends and its rows are the newest, the live grid and the count follow them.
TEST_F(PcHomeLifecycle, ATimedOutScanRefreshShowsItsRowsWhenTheyCome) {
  auto p = probe(*c);
  test::seed(backend::currentPlaceId(), 2);
  p.dbWaitLimit() = std::chrono::milliseconds(50);
  auto grid = std::make_shared<test::FakeLiveGrid>();
  p.gridStateManager() = grid;
  Completion<std::vector<MachineLogModel>> page;
  p.dataSource().setPageQuery([&](auto&&...) { return page; });
  blockOn(p.doScanGridRefresh(p.scanGen()));
  EXPECT_EQ(log.startingWith("[diag-scan] phase=grid-refresh-error").size(), 1u);
  EXPECT_TRUE(grid->rows.empty());
  MachineLogModel a, b;
  a.id = 1;
  b.id = 2;
  page.complete(std::vector<MachineLogModel>{a, b});
  ASSERT_TRUE(waitFor([&] { return grid->rows.size() == 2 && c->dataCount() == 2; }));
  EXPECT_EQ(c->dataSource().rows().size(), 2u);
}

// A schedule job that took the sink before the page closed sends nothing
// afterwards, and says so as an error.
TEST_F(PcHomeLifecycle, ScheduledCommandsOfAClosedPageLogThatNothingWasSent) {
  c->onInit();
  auto sink = Registry::instance().tryFind<ScheduledCommandSink>();
  ASSERT_TRUE(sink);
  c->onClose();
  ScanIpModel target;
  target.ip = "127.0.3.1";
  blockOn(sink->multiCommonAction({target}, {"ascset|0,softoff"}, false));
  bool said = false;
  for (const auto& [level, text] : log.entries())
    said |= level == LogLevel::error && text.find("nothing was sent") != std::string::npos;
  EXPECT_TRUE(said);
}

// A rebuilt page gives the controller its new screen; the old page going
// later does not take it away.
TEST_F(PcHomeLifecycle, ScreensAttachAndDetach) {
  test::setPlaceSegments({});
  auto rebuilt = std::make_shared<test::FakeScreen>();
  c->attachScreen(rebuilt);
  c->detachScreen(screen.get());
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(c->reScan(ScanDiagSource::manual)));
  EXPECT_TRUE(screen->alerts.empty());
  EXPECT_EQ(rebuilt->alerts.size(), 1u);
  c->detachScreen(rebuilt.get());
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(c->reScan(ScanDiagSource::manual)));
  EXPECT_EQ(rebuilt->alerts.size(), 1u);  // no screen: the alert goes nowhere
}

TEST_F(PcHomeLifecycle, GridLoadedSequence) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  grid->insertRows(0, {GridRow{{"id", 1}}, GridRow{{"id", 2}}});
  probe(*c).selectedRows().put(2, GridRow::object());
  c->onGridLoaded(grid);
  EXPECT_EQ(c->gridStateManager(), grid);
  EXPECT_EQ(grid->checked, (std::vector<bool>{false, true}));
  ASSERT_TRUE(waitFor([&] { return grid->currentCellCleared == 1; }));
  // A grid replaced before the next frame is left alone.
  auto stale = std::make_shared<test::FakeLiveGrid>();
  c->onGridLoaded(stale);
  c->onGridLoaded(grid);
  ASSERT_TRUE(waitFor([&] { return grid->currentCellCleared == 2; }));
  EXPECT_EQ(stale->currentCellCleared, 0);
}

}  // namespace
}  // namespace quelt
