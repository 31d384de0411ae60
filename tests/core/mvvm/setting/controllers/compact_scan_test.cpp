// The compact scan against fake machines on 127.x: the split into workers,
// the de-duplication line, the refusal while the fleet scans, the empty
// cases that keep the records, the place id on every record, and failures
// that end the run.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_fakes.h"
#include "core/mvvm/setting/controllers/compact_scan.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "core/utils/isolate/compact_ping_isolate.h"
#include "support/fake_fleet.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

class CompactScanTest : public test::CompactTest {
 public:
  void SetUp() override {
    CompactTest::SetUp();
    // The thread count is a global that tests overwrite, so its value is kept here and put back in
    // TearDown.
    threads = defaultScanThreadCount;
  }
  void TearDown() override {
    defaultScanThreadCount = threads;
    CompactTest::TearDown();
  }
  // The segment, enabled, and its stored targets as given (an empty one
  // stands for a stored target without an address).
  void storeTargets(const std::string& segment, const std::vector<std::optional<std::string>>& ips) {
    // The segment is registered first because a scan takes only the targets of enabled segments.
    // The rows below carry the same segment text and the current place's id.
    setting->addNetworkSegment(segment);
    std::vector<ScanIpModel> targets;
    for (const auto& ip : ips) {
      ScanIpModel t;
      t.placeId = placeId();
      t.ipSegment = segment;
      t.ip = ip;
      t.port = 4028;
      targets.push_back(t);
    }
    blockOn(setting->scanIpDao()->saveBatchScanIp(targets));
  }
  // Addresses where nothing listens: every ask is refused at once.
  static std::vector<std::optional<std::string>> silentAddresses(int n, int block = 250) {
    std::vector<std::optional<std::string>> out;
    for (int i = 1; i <= n; ++i) out.push_back("127.0." + std::to_string(block) + "." + std::to_string(i));
    return out;
  }
  void scan() { run(setting->doScan(home)); }
  // The flag alone is not enough: a batch may still be on its way to the database, and counting
  // records then would miss it. Gives false if the time limit of loopUntil passes first.
  bool waitForEnd() {
    return test::loopUntil([&] { return !setting->isScanning.get() && setting->scan().pendingSaves() == 0; });
  }
  std::vector<std::size_t> chunkSizes() const {
    std::vector<std::size_t> out;
    for (const auto& s : setting->scan().lastStarted()) out.push_back(s.targets);
    return out;
  }
  int threads = 30;
};

// The chunk size is the target count divided by the thread count, rounded up, so fewer workers
// than allowed may start. Ten targets on 4 threads give chunks of 3, 3, 3 and 1; on 6 threads the
// size is 2 and only five workers start. More threads than targets gives one target each, and a
// count of 0 acts like 1.
TEST_F(CompactScanTest, TargetsSplitIntoOneChunkPerWorker) {
  startCompact();
  storeTargets("127.0.250.1-10", silentAddresses(10));
  struct Case {
    int threadCount;
    std::vector<std::size_t> chunks;
  };
  for (const auto& c : std::vector<Case>{{4, {3, 3, 3, 1}}, {6, {2, 2, 2, 2, 2}}, {50, std::vector<std::size_t>(10, 1)},
                                         {1, {10}}, {0, {10}}}) {
    defaultScanThreadCount = c.threadCount;
    scan();
    ASSERT_TRUE(waitForEnd()) << c.threadCount;
    EXPECT_EQ(chunkSizes(), c.chunks) << c.threadCount;
    const auto& started = setting->scan().lastStarted();
    for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i].name, "Isolate-" + std::to_string(i + 1));
  }
}

TEST_F(CompactScanTest, RecordsCarryThePlaceAndTheTargetAndOtherPlacesAreWiped) {
  test::FakeFleet fleet;
  auto& a = fleet.add(test::FakeFamily::orvaneZ81);
  auto& b = fleet.add(test::FakeFamily::orvaneZ83);
  auto& c = fleet.add(test::FakeFamily::orvaneZ81, test::AnswerMode::closeAfter);
  startServices();
  // Four records of a different place, with ids 100 to 103. The scan is expected to wipe these
  // too, not just those of the current place.
  seed("another-place", 4, 100, "127.0.4.");
  startCompact();
  // Targets in stored order, one of them repeated, one that refuses.
  storeTargets("fleet", {a.ip(), b.ip(), a.ip(), c.ip(), "127.0.250.9"});
  defaultScanThreadCount = 2;
  test::LogCapture log;
  scan();
  // The run may already be over by now, so both outcomes pass. Only a scan that is running while
  // the flag says otherwise fails.
  EXPECT_TRUE(setting->isScanning.get() || !setting->scan().running());
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(log.contains("[scan-targets] count=4 deduped=5→4"));
  EXPECT_EQ(a.commands(), (std::vector<std::string>{"estats"})) << "a repeated IP is asked once";
  // Two workers finish, but the closing line may appear only once for the whole run.
  EXPECT_EQ(log.startingWith("计算完毕 整体结束, 已经kill所有线程. 耗时: [").size(), 1u);
  const auto records = allRecords();
  ASSERT_EQ(records.size(), 3u) << "the refusing target gives no record; the other place's are gone";
  std::set<std::string> ips;
  for (const auto& r : records) {
    EXPECT_EQ(r.placeId, placeId());
    ips.insert(r.ip.value_or(""));
  }
  EXPECT_EQ(ips, (std::set<std::string>{a.ip(), b.ip(), c.ip()}));
  // The home screen reloads after the saves, which waitForEnd() does not cover, so this needs its
  // own wait.
  EXPECT_TRUE(test::loopUntil(
      [&] { return home->machineList.get().size() == 3u && home->allPower.get().size() == 3u; }));
}

TEST_F(CompactScanTest, DistinctTargetsReachTheWorkersInStoredOrderAndASecondStartIsIgnored) {
  startCompact();
  const std::string segment = "127.0.250.1-3";
  storeTargets(segment, {"127.0.250.3", "127.0.250.1", "127.0.250.3", std::nullopt, "127.0.250.2", "127.0.250.1"});
  defaultScanThreadCount = 2;
  std::vector<std::vector<std::string>> chunks;
  // Notes the addresses of each chunk before handing it on to the real worker entry, so the scan
  // itself runs as usual.
  setting->scan().entryFactory = [&chunks](std::vector<ScanIpModel> chunk) {
    chunks.emplace_back();
    for (const auto& t : chunk) chunks.back().push_back(t.ip.value_or("?"));
    return CompactPing::entry(std::move(chunk));
  };
  test::LogCapture log;
  // The second start comes while the first one's targets are still being read.
  spawn(setting->doScan(home), "first");
  spawn(setting->doScan(home), "second");
  // Waits for both workers to be created first, because waitForEnd() could already hold before the
  // run has begun.
  ASSERT_TRUE(test::loopUntil([&] { return chunks.size() == 2; }));
  ASSERT_TRUE(waitForEnd());
  // Six stored rows shrink to three: the repeats and the row without an address go, and the first
  // occurrence keeps its position. Three targets on two threads make chunks of 2 and 1.
  EXPECT_EQ(chunks, (std::vector<std::vector<std::string>>{{"127.0.250.3", "127.0.250.1"}, {"127.0.250.2"}}));
  EXPECT_EQ(log.startingWith("[scan-targets]"), (std::vector<std::string>{"[scan-targets] count=3 deduped=6→3"}));
  EXPECT_EQ(log.startingWith("[compact-scan] 扫描进行中").size(), 1u);
  EXPECT_EQ(log.startingWith("计算完毕 整体结束").size(), 1u);
}

TEST_F(CompactScanTest, SavesThatEndWhileTheHomeReloadsAreAllShownOnceTheRunEnds) {
  startCompact();
  storeTargets("127.0.250.1-40", silentAddresses(40));
  defaultScanThreadCount = 8;
  // Each worker sends one batch of one record per target, as fast as it can:
  // saves end while the home list reloads after earlier ones.
  setting->scan().entryFactory = [](std::vector<ScanIpModel> chunk) -> WorkerHandle::Entry {
    // The captured chunk lives in the lambda object, not in the coroutine frame, so the entry has
    // to outlive the coroutine that runs it.
    return [chunk = std::move(chunk)](WorkerContext& ctx) -> asio::awaitable<void> {
      for (const auto& t : chunk) {
        MachineLogModel r;
        r.ip = t.ip;
        r.placeId = t.placeId;
        r.ghsspd = "100.5";
        // Each batch pairs one valid record with one unreadable text, so 40 targets produce 40
        // saved records and 40 skipped ones.
        ctx.send(Message::array({CompactPing::kBatch, Message::array({r.toJson().dump(), "not json"})}));
      }
      // Announces that this worker is finished; the run ends once its workers have ended.
      ctx.send(Message::array({CompactPing::kEnd, ctx.name()}));
      co_return;
    };
  };
  test::LogCapture log;
  scan();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(test::loopUntil([&] { return home->allPower.get().size() == 40u; }))
      << home->allPower.get().size() << " of 40 rows in the chart";
  // The list holds just one page, while the chart covers all 40 records.
  EXPECT_EQ(home->machineList.get().size(), static_cast<std::size_t>(HomeViewModel::kPageSize));
  EXPECT_EQ(allRecords().size(), 40u);
  EXPECT_EQ(log.startingWith("准备解析并入库 2").size(), 40u);
  EXPECT_EQ(log.startingWith("[compact-scan] 无法解析的记录, 已跳过").size(), 40u);
}

TEST_F(CompactScanTest, RefusedWhileTheFleetScansAndNothingChanges) {
  // Services come up first because seed() and placeId() need them, and the records must exist
  // before the view models load.
  startServices();
  seed(placeId(), 2);
  startCompact();
  storeTargets("127.0.250.1-2", silentAddresses(2));
  auto fleetScreen = std::make_shared<test::FakeScreen>();
  auto fleet = std::make_shared<PcHomeController>(fleetScreen);
  Registry::instance().put(fleet);
  // Sets the fleet's scanning flag directly, without a real fleet scan. The compact scan finds
  // this controller through the registry.
  probe(*fleet).setIsScanning(true, "start");
  scan();
  probe(*fleet).setIsScanning(false, "finish");
  EXPECT_EQ(screen->alerts, (std::vector<std::pair<std::string, std::string>>{{"注意", "首页正在扫描，请稍后再试"}}));
  EXPECT_FALSE(setting->isScanning.get());
  EXPECT_TRUE(setting->scan().lastStarted().empty());
  // The seeded records survive, which shows that the refusal comes before the table is wiped.
  EXPECT_EQ(allRecords().size(), 2u);
  Registry::instance().remove<PcHomeController>();
}

TEST_F(CompactScanTest, NoEnabledSegmentOrNoStoredTargetKeepsTheRecords) {
  startServices();
  seed(placeId(), 2);
  startCompact();
  scan();  // no segment at all
  setting->addNetworkSegment("127.0.250.1-3");
  setting->enableSegment("127.0.250.1-3", false);
  scan();  // a disabled one
  setting->enableSegment("127.0.250.1-3", true);
  scan();  // an enabled one without stored targets
  // One alert for each of the three attempts, all with the same text.
  EXPECT_EQ(screen->alerts, (std::vector<std::pair<std::string, std::string>>(3, {"无IP数据", ""})));
  EXPECT_FALSE(setting->isScanning.get());
  EXPECT_EQ(allRecords().size(), 2u);
  EXPECT_TRUE(setting->scan().lastStarted().empty());
}

TEST_F(CompactScanTest, AFailureBeforeTheWorkersEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void(CompactScanTest&)> inject;
  };
  const std::vector<Case> cases = {
      {"targets unreadable", [](CompactScanTest& t) { t.sql("ALTER TABLE tb_ip_parse RENAME TO tb_ip_parse_gone"); }},
      {"table wipe fails", [](CompactScanTest& t) { t.sql("ALTER TABLE tb_machine_log RENAME TO tb_gone"); }},
      {"worker cannot start",
       [](CompactScanTest& t) {
         // Throws while the worker is being made, so no worker body ever runs.
         t.setting->scan().entryFactory = [](std::vector<ScanIpModel>) -> WorkerHandle::Entry {
           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, so the loop repeats it here. Otherwise a table
    // renamed by one case would still be gone in the next, and toasts would pile up on a shared
    // screen.
    unregister();
    wipe();
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeCompactScreen>();
    startCompact();
    storeTargets("127.0.250.1-2", silentAddresses(2));
    // Has to follow storeTargets(), which writes to the table that the first case renames.
    c.inject(*this);
    test::LogCapture log;
    scan();
    // No wait is needed: with no worker started, the run is already over when scan() returns.
    EXPECT_FALSE(setting->isScanning.get());
    EXPECT_FALSE(setting->scan().running());
    EXPECT_EQ(screen->toasts, (std::vector<std::string>{"扫描失败"}));
    EXPECT_EQ(log.startingWith("[compact-scan]").size(), 1u);
  }
}

TEST_F(CompactScanTest, AWorkerThatFailsCountsAsEnded) {
  startCompact();
  storeTargets("127.0.250.1-4", silentAddresses(4));
  defaultScanThreadCount = 2;
  int made = 0;
  setting->scan().entryFactory = [&made](std::vector<ScanIpModel> chunk) -> WorkerHandle::Entry {
    // Only the first worker fails. Its lambda contains no co_await or co_return, so it is a plain
    // function that throws when called, before any awaitable exists.
    if (made++ == 0) return [](WorkerContext&) -> asio::awaitable<void> { throw std::runtime_error("crashed"); };
    return CompactPing::entry(std::move(chunk));
  };
  test::LogCapture log;
  scan();
  // The crashed worker never sends its end message, so the run can finish only if the exception
  // itself counts as an end.
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(log.contains("[compact-scan] 扫描线程出现异常: crashed"));
  EXPECT_EQ(log.startingWith("计算完毕 整体结束").size(), 1u);
}

}  // namespace
}  // namespace quelt
