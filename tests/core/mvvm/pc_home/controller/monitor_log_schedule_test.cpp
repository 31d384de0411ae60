// The monitor-log schedule: its cron expressions, the firings and batches,
// skips, stops and the time limit, its lines, its form and progress, and its
// end with the controller.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/mvvm/pc_home/controller/monitor_log_schedule.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/utils/isolate/monitor_log_isolate.h"
#include "core/platform/clock.h"
#include "core/platform/registry.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/local_time.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"
#include "support/worker_messages.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::localTime;
using test::pumpUntil;
using Probe = PcHomeControllerProbe;

// Stands in for the page that owns the schedule: it hands out the targets a test sets and records
// each call back, so tests read the effects from its fields.
class FakeMonitorOwner : public MonitorLogScheduleOwner {
 public:
  std::vector<ScanIpModel> targets;
  std::vector<std::string> updated;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> snackBars;
  int pagesClosed = 0;
  bool scanning = false;
  int settingsEnsured = 0;
  int settingsRepaints = 0;
  std::vector<std::string> opened;

  std::vector<ScanIpModel> monitorSelectedTargets() const override { return targets; }
  // The ids are the positions of the targets counted from 1; they match no id in the targets
  // themselves.
  std::vector<std::int64_t> monitorSelectedIds() const override {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < targets.size(); ++i) ids.push_back(static_cast<std::int64_t>(i + 1));
    return ids;
  }
  void monitorUpdate(const std::vector<std::string>& regions) override {
    updated.insert(updated.end(), regions.begin(), regions.end());
  }
  void monitorAlert(const std::string& title, const std::string& message) override {
    alerts.emplace_back(title, message);
  }
  // Reports the bar as closed at once, so what the schedule does on closing happens within the
  // start and needs no waiting.
  void monitorSnackBar(const std::string& text, std::function<void()> onClosed) override {
    snackBars.push_back(text);
    if (onClosed) onClosed();
  }
  void monitorClosePage() override { ++pagesClosed; }
  bool monitorScanActive() const override { return scanning; }
  void monitorEnsureSettingsController() override { ++settingsEnsured; }
  void monitorRepaintSettings() override { ++settingsRepaints; }
  Task<void> monitorOpenFolder(std::string path) override {
    opened.push_back(path);
    co_return;
  }
};

ScanIpModel target(const std::string& ip) {
  ScanIpModel t;
  t.ip = ip;
  t.port = 4028;
  t.dna = "dna" + ip.substr(ip.rfind('.') + 1);
  t.type = "M4";
  t.machineType = "orvane";
  return t;
}

// What a batch's worker does, told by the test.
struct ScriptedBatch {
  // Atomic, because the worker raises it while the test polls it.
  std::atomic<int> started{0};
  // A plain field that the worker reads without a lock, so set it before the firing that starts
  // the batch.
  enum class Then { done, never, error } then = Then::done;
  int progress = 0;  // progress messages before the end
};

// Builds a worker entry that counts its start, sends the scripted progress and at most one closing
// message, and then waits without end. It does not finish by itself even after "done", so the
// tests also show that the schedule gets rid of its workers.
MonitorLogSchedule::Entry scripted(std::shared_ptr<ScriptedBatch> s) {
  return [s](WorkerContext& ctx, Message payload) -> asio::awaitable<void> {
    ++s->started;
    const auto n = payload["machines"].size();
    for (int i = 1; i <= s->progress; ++i)
      ctx.send(Message{{"type", "progress"}, {"i", i}, {"total", n}, {"ip", "127.0.5." + std::to_string(i)}});
    if (s->then == ScriptedBatch::Then::done)
      ctx.send(Message{{"type", "done"}, {"elapsedMs", 7}, {"machines", n}, {"workers", payload["workerCount"]}});
    if (s->then == ScriptedBatch::Then::error)
      ctx.send(Message{{"type", "error"}, {"error", "disk full"}, {"stack", "#0"}});
    // A timer at the largest time point does not expire within a test, so the wait ends when the
    // worker is stopped. The redirected error makes that cancellation arrive as a code instead of
    // an exception.
    asio::steady_timer t(ctx.io(), asio::steady_timer::time_point::max());
    std::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
}

// Each test drives the schedule by hand: the clock stands still until at() moves it, and the
// batches do what the script says.
class MonitorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // 14:42:07 lies between two ten second marks, so the first firing of a job with frequency 10
    // is at 14:42:10, and starting can be told apart from firing.
    clock = std::make_shared<FakeClock>(localTime(2026, 12, 21, 14, 42, 7));
    // The current clock is shared by the whole process. It is set before the schedule exists and
    // put back last in TearDown, once no worker is left.
    Clock::setCurrent(clock);
    schedule = std::make_unique<MonitorLogSchedule>(owner, life);
    script = std::make_shared<ScriptedBatch>();
    schedule->setWorkerEntry(scripted(script));
    owner.targets = {target("127.0.5.1"), target("127.0.5.2"), target("127.0.5.3")};
  }
  void TearDown() override {
    // The order matters: cancelling ends what still waits on the token, the schedule goes next,
    // and the join comes after the workers have had up to 5 seconds to end, so it does not wait on
    // one that is still parked.
    life.cancel();
    schedule.reset();
    pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }, 5s);
    WorkerReaper::joinAll();
    Clock::setCurrent(nullptr);
  }
  // Starts a job the way the form does. The ASSERT leaves just this helper when it fails, not the
  // test that called it.
  void start(const std::string& frequency = "10", const std::string& cycleKey = "1") {
    schedule->changeMonitoringCycle(cycleKey);
    schedule->monitorFrequencyInput().setText(frequency);
    blockOn(schedule->triggerMonitorLog());
    ASSERT_TRUE(schedule->monitorActive());
  }
  // Moves the clock to the instant and lets the scheduler see it.
  void at(std::chrono::system_clock::time_point t) {
    clock->set(t);
    Probe::monitorCron(*schedule)->poll();
    // The poll may queue work on the loop; the short pump lets it run before the test looks at the
    // result.
    test::pumpFor(5ms);
  }
  // Also true before a batch has begun, so the waits pair it with the number of started batches.
  bool batchEnded() { return !schedule->monitorRunning(); }

  CancelToken life;
  std::shared_ptr<FakeClock> clock;
  // Declared before the schedule, and members are destroyed in reverse, so the owner is still
  // there while the schedule goes down.
  FakeMonitorOwner owner;
  std::unique_ptr<MonitorLogSchedule> schedule;
  std::shared_ptr<ScriptedBatch> script;
};

struct CronCase {
  std::int64_t seconds;
  const char* expression;
  std::vector<std::chrono::system_clock::time_point> firings;  // after 14:42:07
};

// Below 60 seconds the step is in seconds. From 60 on it is in whole minutes at the second of the
// start, so 90 fires each minute just like 60 would, and 3599 becomes 59 minutes. 3600 is an
// hourly expression with five fields, which has no seconds: started at 14:42:07, it fires at
// 15:42:00.
TEST(MonitorCron, ExpressionsAndTheirFirings) {
  const auto t = [](int h, int mi, int s) { return localTime(2026, 12, 21, h, mi, s); };
  const std::vector<CronCase> cases = {
      {10, "*/10 * * * * *", {t(14, 42, 10), t(14, 42, 20), t(14, 42, 30)}},
      // A step restarts at the next minute: 45 fires at 0 and 45.
      {45, "*/45 * * * * *", {t(14, 42, 45), t(14, 43, 0), t(14, 43, 45)}},
      {90, "7 */1 * * * *", {t(14, 43, 7), t(14, 44, 7)}},
      {120, "7 */2 * * * *", {t(14, 44, 7), t(14, 46, 7)}},
      {3599, "7 */59 * * * *", {t(14, 59, 7), t(15, 0, 7), t(15, 59, 7)}},
      {3600, "42 */1 * * *", {t(15, 42, 0), t(16, 42, 0)}},
  };
  for (const auto& c : cases) {
    const auto expression = MonitorLogSchedule::cronExpression(c.seconds, 7, 42);
    EXPECT_EQ(expression, c.expression) << c.seconds;
    auto parsed = CronExpression::parse(expression);
    auto from = t(14, 42, 7);
    for (const auto& expected : c.firings) {
      // The search is strictly after the given time. For 90 the start 14:42:07 fits the expression
      // itself, yet the first firing is 14:43:07; each firing can therefore serve as the start of
      // the next search.
      auto next = parsed.nextAfter(from);
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, expected) << c.seconds;
      from = *next;
    }
  }
}

TEST_F(MonitorLog, TheFirstBatchRunsAtTheFirstFiringAndTheJobEndsAfterItsCount) {
  // Captured before the start, because the line about the closed bar is logged during it.
  test::LogCapture logs;
  start("10");
  EXPECT_EQ(script->started, 0) << "nothing runs at the start itself";
  EXPECT_EQ(owner.snackBars, std::vector<std::string>{"监控日志已开启"});
  EXPECT_TRUE(logs.contains("SnackBar关闭了"));
  EXPECT_EQ(owner.pagesClosed, 1);
  EXPECT_EQ(owner.settingsEnsured, 1);
  EXPECT_EQ(schedule->monitoringCycleKey(), "1");
  // The start empties the field, so a second job needs its frequency entered again.
  EXPECT_EQ(schedule->monitorFrequencyInput().text(), "");
  ASSERT_TRUE(schedule->monitorLogModel());
  // The cycle key "1" stands for 50 batches.
  EXPECT_EQ(schedule->monitorLogModel()->monitoringCycle, 50);
  EXPECT_EQ(schedule->monitorTotal(), 3);
  Probe::monitorModel(*schedule)->monitoringCycle = 2;  // two batches, not fifty

  at(localTime(2026, 12, 21, 14, 42, 10));
  ASSERT_TRUE(pumpUntil([&] { return script->started == 1 && batchEnded(); }));
  // The number names the batch that comes next, not the one just finished: it begins at 1 and
  // moves on when a batch ends.
  EXPECT_EQ(schedule->cycle(), 2);
  EXPECT_EQ(schedule->indicatorText(), "2/2");
  at(localTime(2026, 12, 21, 14, 42, 20));
  ASSERT_TRUE(pumpUntil([&] { return script->started == 2 && batchEnded() && schedule->cycle() == 3; }));
  // With the number at 3, two batches are complete: (3 - 1) / 2 is 1.
  EXPECT_DOUBLE_EQ(schedule->monitorLogProgress(), 1.0);
  // The firing after the last batch ends the job.
  at(localTime(2026, 12, 21, 14, 42, 30));
  ASSERT_TRUE(pumpUntil([&] { return !schedule->monitorActive(); }));
  EXPECT_EQ(script->started, 2);
  // Back at 1, ready for another job.
  EXPECT_EQ(schedule->cycle(), 1);
  EXPECT_FALSE(Probe::monitorCron(*schedule));
  EXPECT_TRUE(logs.contains("停止计时器"));
  // Two batches were done, but each has its own gen, so one line matches. The 7 comes from the
  // scripted message, and the 3 workers are the count the schedule put into the payload for three
  // machines.
  EXPECT_EQ(logs.startingWith("[diag-monitor] phase=batch-done gen=1 machines=3 workers=3 elapsedMs=7").size(), 1u);
}

TEST_F(MonitorLog, AFiringWhileABatchRunsIsSkippedAndAStopMidBatchEndsIt) {
  // Without a closing message the batch stays open, so the second firing is sure to meet it.
  script->then = ScriptedBatch::Then::never;
  start("10");
  test::LogCapture logs;
  at(localTime(2026, 12, 21, 14, 42, 10));
  ASSERT_TRUE(pumpUntil([&] { return script->started == 1; }));
  ASSERT_TRUE(schedule->monitorRunning());
  at(localTime(2026, 12, 21, 14, 42, 20));
  EXPECT_EQ(logs.startingWith("[diag-monitor] phase=cron-skip reason=prev-still-running").size(), 1u);
  EXPECT_EQ(script->started, 1);
  // A skipped firing does not use up one of the job's batches.
  EXPECT_EQ(schedule->cycle(), 1);

  blockOn(schedule->stopMonitorLog());
  EXPECT_FALSE(schedule->monitorActive());
  EXPECT_FALSE(schedule->monitorRunning());
  EXPECT_TRUE(logs.contains("[diag-monitor] phase=batch-cancelled gen=1"));
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; })) << "the batch's worker was not killed";
  // Gives a late message of the killed batch time to arrive; it must not move the numbers checked
  // next.
  test::pumpFor(20ms);
  EXPECT_EQ(schedule->cycle(), 1) << "a cancelled batch does not count";
  EXPECT_EQ(schedule->monitorDone(), 0);
  EXPECT_EQ(schedule->monitorTotal(), 0);
}

TEST_F(MonitorLog, ABatchThatTimedOutOrFailedCountsAsRun) {
  script->then = ScriptedBatch::Then::never;
  // The fake clock stands still while the test waits, so this limit has to pass in real time and
  // is kept short.
  schedule->setBatchTimeLimit(100ms);
  start("10");
  test::LogCapture logs;
  at(localTime(2026, 12, 21, 14, 42, 10));
  // No closing message ever came; the number moves on because the time limit ended the batch.
  // Otherwise a machine that hangs would hold the job at the same batch.
  ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == 2; }));
  EXPECT_TRUE(logs.contains("监控 isolate 等待超时 gen=1"));
  EXPECT_TRUE(logs.contains("[diag-monitor] phase=batch-timeout gen=1 machines=3"));
  // Reaching the limit also stops the worker. Waiting for that here keeps it apart from the next
  // batch, whose script changes below.
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }));

  script->then = ScriptedBatch::Then::error;
  at(localTime(2026, 12, 21, 14, 42, 20));
  ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == 3; }));
  // The error and its stack are logged as one entry, joined by a newline.
  EXPECT_TRUE(logs.contains("监控 isolate 异常: disk full\n#0"));
}

TEST_F(MonitorLog, MachineLinesForTheFirstEveryTwentyFifthAndTheLast) {
  // 60 is no multiple of 25, so the line for the last machine is separate from the regular ones:
  // 1, 25, 50 and 60 make four.
  script->progress = 60;
  owner.targets.assign(60, target("127.0.5.1"));
  start("10");
  test::LogCapture logs;
  at(localTime(2026, 12, 21, 14, 42, 10));
  ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == 2; }));
  auto lines = logs.startingWith("[diag-monitor] phase=machine ");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[diag-monitor] phase=machine gen=1 i=1 total=60 ip=127.0.5.1");
  EXPECT_NE(lines[1].find(" i=25 "), std::string::npos);
  EXPECT_NE(lines[2].find(" i=50 "), std::string::npos);
  EXPECT_NE(lines[3].find(" i=60 "), std::string::npos);
  EXPECT_TRUE(logs.contains("[diag-monitor] phase=cron-tick cycle=1 max=50"));
}

TEST_F(MonitorLog, ABatchRunsAlongsideAScanAndSaysSo) {
  // An active scan does not hold the batch back, and the batch still counts; the log line is the
  // one difference.
  owner.scanning = true;
  start("10");
  test::LogCapture logs;
  at(localTime(2026, 12, 21, 14, 42, 10));
  ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == 2; }));
  EXPECT_TRUE(logs.contains("[diag-monitor] phase=cron-concurrent-scan reason=scan-active"));
}

TEST_F(MonitorLog, TheFrequencyMustBeAWholeNumberOfSecondsFromOneTo3600) {
  auto& field = *schedule->monitorForm().fields().at(0);
  // The last large number does not fit into 64 bits, yet it is all digits, so it is reported as
  // out of range and not as "no number". 10.5 is refused as no number, since digits alone are
  // accepted. Both ends, 1 and 3600, are valid.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"", "该字段为必填项"},        {"abc", "请输入数字"},
      {"10.5", "请输入数字"},        {"0", "请输入1-3600之间的数字"},
      {"3601", "请输入1-3600之间的数字"}, {"99999999999999999999", "请输入1-3600之间的数字"},
      {"1", std::nullopt},           {"3600", std::nullopt},
  };
  for (const auto& [text, message] : cases) {
    schedule->monitorFrequencyInput().setText(text);
    EXPECT_EQ(field.check(), message) << text;
  }
  // The start refuses a decimal before anything of the job changes.
  schedule->monitorFrequencyInput().setText("10.5");
  // Through the form the refusal is silent: the call returns and nothing has started. Calling the
  // start directly, as below, skips the form and throws instead.
  blockOn(schedule->triggerMonitorLog());
  EXPECT_FALSE(schedule->monitorActive());
  EXPECT_THROW(blockOn(schedule->startMonitorLogCron(owner.targets)), std::invalid_argument);
  EXPECT_FALSE(schedule->monitorActive());
  EXPECT_FALSE(schedule->monitorLogModel());
  // Neither a model nor a timer is left behind by the failed start.
  EXPECT_FALSE(Probe::monitorCron(*schedule));
}

TEST_F(MonitorLog, NoSelectionOrAJobAlreadyOnIsRefused) {
  owner.targets.clear();
  schedule->monitorFrequencyInput().setText("10");
  blockOn(schedule->triggerMonitorLog());
  EXPECT_EQ(owner.alerts.back(), (std::pair<std::string, std::string>{"错误", "请选择机器"}));
  EXPECT_FALSE(schedule->monitorActive());
  owner.targets = {target("127.0.5.1")};
  start("10");
  schedule->monitorFrequencyInput().setText("20");
  blockOn(schedule->triggerMonitorLog());
  EXPECT_EQ(owner.alerts.back(), (std::pair<std::string, std::string>{"错误", "已日志监控中"}));
  // The refused second start leaves the running job's frequency at 10, although the field already
  // held 20.
  EXPECT_EQ(schedule->monitorLogModel()->executionFrequency, 10);
}

TEST_F(MonitorLog, ProgressOfTheJob) {
  EXPECT_DOUBLE_EQ(schedule->monitorLogProgress(), 0.0);
  // Before a job exists the total is unknown and shown as a dash.
  EXPECT_EQ(schedule->indicatorText(), "1/-");
  start("10");
  Probe::monitorModel(*schedule)->monitoringCycle = 50;
  // Batch 11 with 5 of its 20 machines begun.
  for (int i = 1; i < 11; ++i) {
    at(localTime(2026, 12, 21, 14, 42, 10) + std::chrono::seconds(10 * (i - 1)));
    ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == i + 1; }));
  }
  script->then = ScriptedBatch::Then::never;
  script->progress = 5;
  owner.targets.resize(20, target("127.0.5.9"));
  // The running job keeps its own list of machines in the model, so the new targets are put there
  // as well.
  Probe::monitorModel(*schedule)->selectedMachineIPs = owner.targets;
  // A multiple of ten seconds again, so the firing at the new time starts batch 11.
  at(localTime(2026, 12, 21, 14, 44, 0));
  ASSERT_TRUE(pumpUntil([&] { return schedule->monitorDone() == 5; }));
  EXPECT_EQ(schedule->monitorTotal(), 20);
  EXPECT_NEAR(schedule->monitorLogProgress(), 0.205, 1e-9);  // (10 + 5/20) / 50
  EXPECT_EQ(schedule->indicatorText(), "11/50");
}

TEST_F(MonitorLog, ARealBatchWritesOneFilePerMachine) {
  test::FakeFleet fleet;
  auto& a = fleet.add(test::FakeFamily::orvaneZ81);
  auto& b = fleet.add(test::FakeFamily::antminer);
  owner.targets = {target(a.ip()), target(b.ip())};
  // target() gives each machine the orvane family, so the second has to be changed to match the
  // machine it really talks to.
  owner.targets[1].machineType = "antminer";
  // Replaces the scripted worker by the real one, which reads the machines and writes their logs.
  schedule->setWorkerEntry([](WorkerContext& ctx, Message payload) { return monitorLogIsolateEntry(ctx, std::move(payload)); });
  start("10");
  at(localTime(2026, 12, 21, 14, 42, 10));
  ASSERT_TRUE(pumpUntil([&] { return schedule->cycle() == 2; }));
  EXPECT_EQ(a.commands(), std::vector<std::string>{"estats"});
  EXPECT_EQ(b.commands().size(), 1u);
  // The logs go below the working directory of the test run.
  const auto folder = std::filesystem::current_path() / "Documents/machine_logs";
  std::size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const auto name = e.path().filename().string();
    // The folder may hold files of other runs, so just the names with one of the two addresses are
    // counted.
    if (name.find(a.ip()) != std::string::npos || name.find(b.ip()) != std::string::npos) {
      ++files;
      // The label is the text table's "机器日志" ("OrvaneMinerLog" in both).
      EXPECT_EQ(name.rfind(lookupText("机器日志") + "_", 0), 0u) << name;
    }
  }
  EXPECT_EQ(files, 2u);

  blockOn(schedule->openMonitorLogPath());
  // The folder opened is the root of all logs, not the subfolder of one batch.
  EXPECT_EQ(owner.opened, std::vector<std::string>{folder.string()});
}

// ---------------------------------------------------------------------------
// With the controller

TEST(MonitorLogPage, TheControllersCloseEndsTheJobAndTheSettingsPageSeesIt) {
  // The cache is shared by the whole process, so it is reset and loaded before the controller is
  // built.
  HiCache::resetForTesting();
  blockOn(HiCache::preInit());
  auto screen = std::make_shared<test::FakeScreen>();
  auto backend = std::make_shared<test::FakePcHomeBackend>();
  auto c = std::make_unique<PcHomeController>(screen, backend);
  c->onInit();
  auto script = std::make_shared<ScriptedBatch>();
  script->then = ScriptedBatch::Then::never;
  auto& schedule = c->monitorLogSchedule();
  schedule.setWorkerEntry(scripted(script));
  GridRow r = GridRow::object();
  r["id"] = 9;
  r["ip"] = "127.0.5.9";
  // Puts the row straight into the selection; the start takes its targets from there.
  probe(*c).selectedRows().put(9, r);
  c->onSegmentPressed("12");
  // This test runs on the real clock, so the shortest frequency keeps the wait for a firing brief.
  schedule.monitorFrequencyInput().setText("1");
  blockOn(schedule.triggerMonitorLog());
  ASSERT_TRUE(c->monitorActive());
  EXPECT_TRUE(screen->openSheets().empty()) << "the start closes its page";
  ASSERT_EQ(screen->snackBars.size(), 1u);
  EXPECT_EQ(screen->snackBars[0].width, 800);
  // The start itself creates the settings controller, even though no settings page was opened.
  EXPECT_TRUE(Registry::instance().isCreated<PcSettingController>());

  // The settings side knows the job through this port in the registry and not through the
  // controller, so it has to be registered while the controller lives and be gone after its close.
  auto port = Registry::instance().tryFind<FleetSettingsPort>();
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->monitorActive());
  ASSERT_TRUE(pumpUntil([&] { return script->started == 1; }, 5s));  // a firing within a second
  EXPECT_TRUE(c->monitorRunning());

  // Closed in the middle of a batch that would not end by itself, so the close has to stop the
  // job, its timer and the worker.
  c->onClose();
  EXPECT_FALSE(c->monitorActive());
  EXPECT_FALSE(Probe::monitorCron(schedule));
  EXPECT_FALSE(Registry::instance().isRegistered<FleetSettingsPort>());
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }, 5s)) << "the batch went on";
  c.reset();
  // The registry outlives the test; a settings controller left in it would be found by the next
  // one.
  Registry::instance().remove<PcSettingController>();
  WorkerReaper::joinAll();
  HiCache::getInstance().store().flush();
}

TEST(MonitorLogPage, StopFromTheSettingsPage) {
  HiCache::resetForTesting();
  blockOn(HiCache::preInit());
  auto screen = std::make_shared<test::FakeScreen>();
  auto c = std::make_unique<PcHomeController>(screen, std::make_shared<test::FakePcHomeBackend>());
  c->onInit();
  GridRow r = GridRow::object();
  r["id"] = 9;
  r["ip"] = "127.0.5.9";
  probe(*c).selectedRows().put(9, r);
  // At 60 the next firing is a full minute after the start, so no batch begins during this test
  // and there is no worker to wait for.
  c->monitorLogSchedule().monitorFrequencyInput().setText("60");
  blockOn(c->monitorLogSchedule().triggerMonitorLog());
  ASSERT_TRUE(c->monitorActive());
  auto port = Registry::instance().tryFind<FleetSettingsPort>();
  blockOn(port->stopMonitorLog(true));
  EXPECT_FALSE(c->monitorActive());
  // The refresh of the indicator may already have run or may still be pending, depending on the
  // loop, so both are added up and one is enough.
  EXPECT_GE(probe(*c).regions().refreshCount("monitor_progress_indicator") +
                static_cast<int>(probe(*c).regions().pending().count("monitor_progress_indicator")),
            1);
  c->onClose();
  c.reset();
  Registry::instance().remove<PcSettingController>();
  HiCache::getInstance().store().flush();
}

}  // namespace
}  // namespace quelt
