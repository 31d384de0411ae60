// Scan sessions end to end: the real scan worker against the fake fleet, a
// real database and settings store, the controller on the main loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"
#include "pc_home_test_env.h"
#include "support/fake_fleet.h"
#include "support/log_capture.h"
#include "support/worker_messages.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Stands in for the other page that can scan. The flag starts on, so a test that wants the first
// check to pass has to turn it off before calling reScan. It is returned by reference, so a later
// change is seen by the controller.
class FakeCompact : public CompactScanState {
 public:
  Observable<bool> flag{true};
  const Observable<bool>& compactIsScanning() const override { return flag; }
};

// Each test names its targets, starts a session with reScan and follows it through captured log
// lines. The state lines give the order of flag changes by reason, the summary lines tell which
// run began or ended, and progress keeps the counters as they were at each repaint.
class PcHomeScan : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    placeId = backend::currentPlaceId();
    // Without a stored connect timeout the default applies; one test below sets its own.
    HiCache::getInstance().remove("scanConnectTimeoutKey");
    HiCache::getInstance().setStringList("scanMachineTypeKey", {"orvane", "antminer"});
    screen = std::make_shared<test::FakeScreen>();
    c = std::make_shared<PcHomeController>(screen);
    probe(*c).loadColumnState();
    probe(*c).loadCustomColumns();
    // Called when the progress region is repainted, so the pairs show the counters during the run
    // and not only their final values.
    probe(*c).regions().bind("scan_progress_indicator",
                    [this] { progress.emplace_back(probe(*c).scanCounter(), probe(*c).allScanCount()); });
  }
  void TearDown() override {
    // A test that closes the controller itself also resets c, hence the null check. Otherwise
    // onClose has to run before the last reference goes.
    if (c && !c->closed()) c->onClose();
    c.reset();
    // Segments and alert rules are set outside the fixture's own members and would carry over into
    // the next test.
    test::setPlaceSegments({});
    test::setAlertRules({}, {});
    test::stopStores();
  }

  // A segment of the place whose stored targets are the fleet's miners.
  void targetFleet(const std::string& segment) {
    std::vector<ScanIpModel> targets;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      ScanIpModel t;
      t.placeId = placeId;
      t.ipSegment = segment;
      t.ip = fleet[i].ip();
      t.port = fleet[i].port();
      targets.push_back(t);
    }
    // With targets already stored under the segment, the scan uses them and does not parse the
    // segment's text. That is why names such as fleet-a work, which are no address range.
    blockOn(DbService::to().ipDao->saveBatchScanIp(targets));
    test::setPlaceSegments({segment});
  }

  std::vector<std::string> stateLines() const { return log.startingWith("[diag-state]"); }
  std::vector<std::string> reasons() const {
    std::vector<std::string> out;
    for (const auto& l : stateLines()) {
      // Cuts out the word between "reason=" and the next space: "reason=start gen=1" gives
      // "start". It relies on each state line holding a reason.
      auto at = l.find("reason=");
      out.push_back(l.substr(at + 7, l.find(' ', at) - at - 7));
    }
    return out;
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return test::waitFor(done, limit);
  }
  // True as soon as the reason has occurred once, however long ago. To wait for a second
  // occurrence, wait on the number of reasons instead.
  bool waitForReason(const std::string& reason) {
    return waitFor([&] {
      auto r = reasons();
      return std::find(r.begin(), r.end(), reason) != r.end();
    });
  }

  test::LogCapture log;
  test::FakeFleet fleet;
  std::string placeId;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<PcHomeController> c;
  // Written by the callback bound in SetUp, which holds this fixture's pointer. TearDown drops the
  // controller before the members are destroyed.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(PcHomeScan, PlaceScansToRecordsWithAlertCodes) {
  fleet.add(test::FakeFamily::orvaneZ81);
  fleet.add(test::FakeFamily::orvaneZ83);
  fleet.add(test::FakeFamily::antminer);
  // This one refuses the connection. It counts as a target but gives no record, hence 4 in the
  // progress and 3 in the database.
  fleet.add(test::FakeFamily::orvaneZ81, test::AnswerMode::refuse);
  targetFleet("fleet-a");
  TriggerModel hot;
  hot.id = "t1";
  hot.placeId = placeId;
  hot.attribute = "3";
  // With a threshold of 0 the rule fires for each miner that answers, so the check on execType
  // holds for all rows.
  hot.triggerValue = "0";
  hot.triggerCondition = "1";
  hot.enable = true;
  test::setAlertRules({hot}, {});
  // Leftovers of an earlier scan of the place are replaced.
  test::seed(placeId, 2);
  // Search, filter and selection are set to values that a new scan has to clear. Left in place,
  // they would also narrow the three rows expected at the end.
  probe(*c).searchInput().set("127.0.3.1");
  probe(*c).activeGridFilter().cpus = {"Z81"};
  probe(*c).selectedRows().put(1, GridRow::object());

  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitForReason("finish"));

  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_NE(stateLines().front().find("isScanning=false→true reason=start gen=1 source=manual"),
            std::string::npos);
  EXPECT_EQ(probe(*c).searchInput().get(), "");
  EXPECT_EQ(c->activeGridFilterCount(), 0);
  EXPECT_TRUE(probe(*c).selectedRows().empty());
  EXPECT_FALSE(probe(*c).isScanning().get());
  EXPECT_EQ(probe(*c).dataCount(), 3);
  ASSERT_EQ(probe(*c).dataSource().rows().size(), 3u);
  EXPECT_EQ(probe(*c).currentPage(), 1);
  for (const auto& row : probe(*c).dataSource().rows()) {
    EXPECT_EQ(row["execType"], "4") << row.dump();  // every chip is above 0
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_NE(row["ip"].get<std::string>().rfind("127.", 0), std::string::npos);
  }
  // An empty filter and an empty search count the stored machines directly, apart from what the
  // controller reports. The two seeded rows would make it 5.
  auto stored = blockOn(DbService::to().machineDao->selectCount(MachineGridFilterModel{}, ""));
  EXPECT_EQ(stored, 3);
  // The counters rose with the results and went back to 0 at the end.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // Pairs compare by the scanned count first and then by the total, so the largest one is the
  // moment when all four targets, the refused one included, were done.
  auto peak = std::max_element(progress.begin(), progress.end());
  EXPECT_EQ(*peak, (std::pair<std::int64_t, std::int64_t>{4, 4}));
  // The rescan start repainted the search, filter and grid regions.
  for (const char* region : {"segment_button", "grid_filter", "home_search", "data_table", "data_pager"})
    EXPECT_GE(probe(*c).regions().refreshCount(region), 1) << region;
  auto end = log.startingWith("[scan-summary] phase=end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find("totalTargets=4"), std::string::npos);
  EXPECT_NE(end[0].find("dbMachineCount=3"), std::string::npos);
}

TEST_F(PcHomeScan, TwoRescansInQuickSuccession) {
  for (int i = 0; i < 3; ++i) fleet.add(test::FakeMinerOptions{.delay = 50ms});
  targetFleet("fleet-b");
  c->reScan(ScanDiagSource::manual);
  // Called with no turn of the main loop in between, so the first run cannot have finished.
  auto second = c->reScan(ScanDiagSource::auto_);
  ASSERT_TRUE(waitForReason("finish"));
  // The finish line may come before the call's own completion, so that is awaited too.
  iterateMainLoopUntil([&] { return second.isDone(); });
  // The flag stayed on from the first start to the second run's end.
  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "finish"}));
  auto end = log.startingWith("[scan-summary] phase=end");
  ASSERT_EQ(end.size(), 1u);
  // Only the second generation reaches its end line, though both runs logged a start. The first
  // gives way without a summary of its own.
  EXPECT_EQ(end[0].rfind("[scan-summary] phase=end gen=2 ", 0), 0u) << end[0];
  EXPECT_EQ(log.startingWith("[scan-summary] phase=start").size(), 2u);
  EXPECT_EQ(probe(*c).dataCount(), 3);
}

// The workers' summaries add up counter by counter, each read from and
// written to the end line under the key the worker sent it with.
TEST_F(PcHomeScan, WorkerSummariesAddUpUnderTheirOwnKeys) {
  const std::vector<std::string> keys = {
      "completedTargets", "successTargets", "noResponseTargets", "orvaneTargets", "antminerTargets",
      "unknownTargets",   "retries",        "connectTimeouts",   "readTimeouts",  "connectionRefused",
      "unreachable",      "socketErrors",   "unknownFailures"};
  Message sent = Message::object();
  // Each key gets its own value, so two swapped counters would show. For example, retries is the
  // seventh key and is sent as 7; two merges make it 14.
  for (std::size_t i = 0; i < keys.size(); ++i) sent[keys[i]] = static_cast<std::int64_t>(i + 1);
  // The text entry is not an object and has to be skipped. Each of the two good messages then adds
  // one miss, which makes two.
  sent["misses"] = Message::array(
      {Message{{"ip", "127.0.9.1"}, {"reason", "connectTimeout"}, {"retries", 1}}, "not an entry"});
  // A worker whose counters are not numbers adds nothing.
  const Message odd = {{"completedTargets", "5"}, {"retries", nullptr}};
  ScanRunSummary run;
  run.totalTargets = 7;
  run.workers = 3;
  for (const auto& m : {sent, sent, odd}) run.merge(ScanWorkerSummary::fromMessage(m));
  ASSERT_EQ(run.misses.size(), 2u);
  EXPECT_EQ(run.misses[1].ip, "127.0.9.1");
  EXPECT_EQ(run.misses[1].reason, "connectTimeout");
  EXPECT_EQ(run.misses[1].retries, 1);

  // Ends a session directly, with no worker started, so the line shows just the numbers merged
  // above. The current generation is passed along.
  blockOn(probe(*c).finishScanSession(run, probe(*c).scanGen(), Clock::current().nowMs()));
  auto end = log.startingWith("[scan-summary] phase=end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find(" totalTargets=7 workers=3 "), std::string::npos) << end[0];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The spaces on both sides matter: without the last one, "completedTargets=2" would also be
    // found in a value such as 26.
    const std::string field = " " + keys[i] + "=" + std::to_string(2 * (i + 1)) + " ";
    EXPECT_NE(end[0].find(field), std::string::npos) << field << " in " << end[0];
  }
}

TEST_F(PcHomeScan, StopDuringAScan) {
  // Two seconds per answer keeps the run going well past the stop.
  for (int i = 0; i < 4; ++i) fleet.add(test::FakeMinerOptions{.delay = 2s});
  targetFleet("fleet-c");
  c->reScan(ScanDiagSource::manual);
  // Stopping before a generation is active would not test the stop of a running session.
  ASSERT_TRUE(waitFor([&] { return probe(*c).activeGen().has_value(); }));
  blockOn(c->stopScan());
  // Read straight after the call, so the stop must be logged by the time stopScan completes and
  // not at some later turn of the loop.
  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_FALSE(probe(*c).isScanning().get());
  EXPECT_EQ(probe(*c).scanCounter(), 0);
  EXPECT_EQ(probe(*c).allScanCount(), 0);
  EXPECT_FALSE(probe(*c).stoppingScan());
  EXPECT_TRUE(log.startingWith("[scan-summary] phase=end").empty());
}

TEST_F(PcHomeScan, SkippedWhileTheCompactPageScans) {
  auto compact = std::make_shared<FakeCompact>();
  Registry::instance().put<CompactScanState>(compact);
  // The place has a segment, so an empty place cannot be what ends the call early.
  test::setPlaceSegments({"fleet-d"});
  probe(*c).searchInput().set("keep");
  // The completion is awaited inside a small task so that blockOn can run it. It is passed as a
  // parameter, which keeps it alive in the coroutine's frame after the lambda object is gone.
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(c->reScan(ScanDiagSource::manual)));
  Registry::instance().remove<CompactScanState>();
  EXPECT_TRUE(log.contains("[scan] 设置页正在扫描，跳过本次 reScan"));
  EXPECT_TRUE(stateLines().empty());
  EXPECT_EQ(probe(*c).searchInput().get(), "keep");
  // The check comes before anything is changed: no new generation, no state line, and the search
  // text stays.
  EXPECT_EQ(probe(*c).scanGen(), 0);
}

TEST_F(PcHomeScan, ARescanWaitingForTheRunningSessionLooksAtTheCompactFlagAgain) {
  auto compact = std::make_shared<FakeCompact>();
  // Off at first, so that both calls to reScan pass their first check.
  compact->flag.set(false);
  Registry::instance().put<CompactScanState>(compact);
  for (int i = 0; i < 3; ++i) fleet.add(test::FakeFamily::orvaneZ81);
  targetFleet("fleet-g");
  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitFor([&] { return probe(*c).activeGen().has_value(); }));
  // The database is held, so the first session's saves stay pending and
  // the next run has to wait for them.
  std::atomic<bool> release{false};
  // Keeps the database thread busy until release is set. The task refers to the local flag, so it
  // has to end before the test does.
  auto held = DbThread::shared().post([&release] {
    while (!release.load()) std::this_thread::sleep_for(5ms);
  });
  // Each miner must have received a command before the test goes on; otherwise there might be no
  // answers whose save could be held up.
  ASSERT_TRUE(waitFor([&] {
    for (std::size_t i = 0; i < fleet.size(); ++i)
      if (fleet[i].commandCount() == 0) return false;
    return true;
  }));
  test::pumpFor(400ms);  // the answers arrive and their save is issued
  // The second run passes its first look and waits; the compact page
  // starts its scan meanwhile.
  auto second = c->reScan(ScanDiagSource::auto_);
  test::pumpFor(50ms);
  // The flag goes up before the database is let go. In the other order the second run could pass
  // its second check before the flag is on.
  compact->flag.set(true);
  release = true;
  // Waiting for held as well makes sure the posted task no longer reads release.
  iterateMainLoopUntil([&] { return second.isDone() && held.isDone(); });
  Registry::instance().remove<CompactScanState>();
  EXPECT_TRUE(log.contains("[scan] 设置页正在扫描，跳过本次 reScan"));
  EXPECT_EQ(log.startingWith("[scan-summary] phase=start").size(), 1u) << "the second run never began";
}

TEST_F(PcHomeScan, PlaceWithoutEnabledSegment) {
  test::setPlaceSegments({});
  probe(*c).searchInput().set("127.0.3.1");
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(c->reScan(ScanDiagSource::manual)));
  // Unlike a scan skipped for the compact page, this one does begin: the flag goes on, the search
  // is cleared, and the flag goes off again with its own reason.
  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "empty_segment"}));
  EXPECT_EQ(probe(*c).searchInput().get(), "");
  ASSERT_EQ(screen->alerts.size(), 1u);
  EXPECT_EQ(screen->alerts[0], (std::pair<std::string, std::string>{"注意", "无IP Segment数据"}));
}

TEST_F(PcHomeScan, SegmentsAreExpandedAndStoredWhenNoTargetIsStored) {
  // A segment whose addresses nothing listens on: every target answers "no
  // response", so the scan ends with no record but stores the targets.
  test::setPlaceSegments({"127.0.250.1-3"});
  // A short timeout keeps the wait for silent addresses brief. The scan also takes it over as the
  // backend's default, which is checked below.
  HiCache::getInstance().setInt("scanConnectTimeoutKey", 200);
  // Kept so that the shared thread count can be put back after the run.
  const int threads = backend::defaultScanThreadCount();
  backend::defaultScanThreadCount() = 0;  // a thread count of 0 still scans with one worker
  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitForReason("finish"));
  backend::defaultScanThreadCount() = threads;
  EXPECT_TRUE(log.contains("[scan-targets] count=3 workers=1"));
  EXPECT_TRUE(log.contains("_resolveScanIpTargets: tb_ip_parse 无匹配数据，改从网段解析"));
  // The expanded addresses are stored under the segment's own text, one for each of .1 to .3, even
  // though none of them answered.
  auto stored = blockOn(DbService::to().ipDao->getScanIpList({"127.0.250.1-3"}, placeId));
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(probe(*c).dataCount(), 0);
  EXPECT_EQ(backend::defaultScanConnectTimeout(), 200);
  // The default is not part of the controller and outlives it, so it is set back by hand for later
  // tests.
  backend::setDefaultScanConnectTimeout(1500);
  HiCache::getInstance().remove("scanConnectTimeoutKey");
}

// Closing mid-scan: results, saves and refreshes still in flight never reach
// the closed controller.
TEST_F(PcHomeScan, CloseWhileResultsAreInFlight) {
  // Delays run from 0 to 100 ms in steps of 20, so when the first result is counted others can
  // still be on their way.
  for (int i = 0; i < 6; ++i) fleet.add(test::FakeMinerOptions{.delay = std::chrono::milliseconds(20 * i)});
  targetFleet("fleet-e");
  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitFor([&] { return probe(*c).scanCounter() >= 1; }));
  c->onClose();
  c.reset();
  // The main loop keeps running for longer than the slowest delay, which gives late messages the
  // chance to arrive after the controller is gone.
  blockOn([]() -> Task<void> { co_await sleepFor(600ms); }());
  // Saves already queued are run to their end too, before the log is checked.
  DbThread::shared().drain();
  EXPECT_TRUE(log.startingWith("[scan-summary] phase=end").empty());
}

// A scan worker that answers one result per run and then dies.
asio::awaitable<void> dyingScanWorker(WorkerContext& ctx) {
  // Shared by the inbox handler and the coroutine: the handler stores the generation and the loop
  // below waits for it.
  auto gen = std::make_shared<std::optional<std::int64_t>>();
  ctx.setInboxHandler([gen](Message m) {
    if (m.value("type", "") == "start") *gen = m["gen"].get<std::int64_t>();
  });
  // The worker reports ready and gives its own name as the command port, and only then waits for
  // the start message.
  ctx.send(Message{{"type", "ready"}, {"cmdPort", ctx.name()}});
  asio::steady_timer t(ctx.io());
  // Looks every 5 ms; the timer wait hands control back so that the inbox handler can run in
  // between.
  while (!*gen) {
    t.expires_after(5ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  // The key is the miner's address. The value is a list whose first entry is itself JSON kept as
  // text, and whose last entry names the family.
  const std::string payload =
      R"({"key":"127.0.3.77","value":["{\"STATS\":[{\"chain\":[{\"sn\":\"SN-DYING\"}]}]}","","","","antminer"]})";
  ctx.send(Message{{"type", "started"}, {"gen", **gen}});
  // The result carries the generation it was started with, so it belongs to the running session.
  ctx.send(Message{{"type", "result"}, {"gen", **gen}, {"payloadJson", payload}});
  // Leaves the coroutine without any closing message, so the controller can only learn of the end
  // from the failure itself.
  throw std::runtime_error("worker crashed");
}

TEST_F(PcHomeScan, AWorkerThatDies) {
  test::setPlaceSegments({"127.0.251.1-2"});
  // Must be set before reScan, which starts the worker from this entry.
  probe(*c).setScanIsolateEntry(dyingScanWorker);
  c->reScan(ScanDiagSource::manual);
  ASSERT_TRUE(waitForReason("error"));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "error"}));
  // The failed session must be fully given up, with no active generation and counters at 0; the
  // later rescan relies on that.
  EXPECT_FALSE(probe(*c).activeGen().has_value());
  EXPECT_EQ(probe(*c).scanCounter(), 0);
  EXPECT_TRUE(log.startingWith("[scan-summary] phase=end").empty());
  // What was buffered is still saved, and the grid shows it.
  ASSERT_TRUE(waitFor([&] { return probe(*c).dataCount() == 1; }, 5s));
  EXPECT_EQ(probe(*c).dataSource().rows().size(), 1u);
  // The next rescan starts a new worker.
  c->reScan(ScanDiagSource::manual);
  // Waits for four reasons, as "error" is already in the log from the first run and waiting for
  // that word would return at once.
  ASSERT_TRUE(waitFor([&] { return reasons().size() == 4; }));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"start", "error", "start", "error"}));
}

}  // namespace
}  // namespace quelt
