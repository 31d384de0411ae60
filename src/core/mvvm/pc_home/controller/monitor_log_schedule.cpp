/*
 * Repeats a logging batch over chosen machines at a cron-driven pace until a set number of batches
 * has run. A start checks the inputs, fills the model and creates the scheduler; each firing is
 * posted to the main loop, where a tick launches a worker and waits for its completer. Worker
 * messages update the progress counters and end the wait. The cron serial exposes outdated
 * firings, `_activeBatch` tells whose messages still count, and `_monitorRunning` keeps batches
 * from overlapping. A stop detaches the active batch before completing it, so the waiting
 * coroutine leaves the shared state alone.
 */
#include "core/mvvm/pc_home/controller/monitor_log_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <limits>

#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/clock.h"
#include "core/platform/errors.h"
#include "core/platform/main_loop.h"
#include "core/utils/hi_constant.h"
#include "core/utils/isolate/monitor_log_isolate.h"
#include "core/utils/log/diag_log.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

namespace {

// A whole decimal number, with a sign at most; none for anything else (a
// decimal such as 10.5 among them). Digits beyond the range of the type
// give the largest value of the sign.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text[0] == '-';
  // from_chars accepts no plus sign, so the sign is skipped here and applied at the end: "-12" is
  // read as 12 and returned as -12.
  const std::size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  // from_chars leaves `value` untouched on overflow, so without this line too many digits would
  // read as 0.
  if (ec == std::errc::result_out_of_range) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return negative ? -value : value;
}

std::tm localNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(Clock::current().now());
  std::tm tm{};
  // localtime_r fills this function's own struct; localtime would hand out storage shared by the
  // whole process.
  localtime_r(&t, &tm);
  return tm;
}

std::string joinIds(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

int batchWorkers(std::size_t machines) { return MonitorLogIsolatePayload::defaultWorkerCount(machines); }

}  // namespace

MonitorLogSchedule::MonitorLogSchedule(MonitorLogScheduleOwner& owner, CancelToken life)
    : _owner(owner), _life(std::move(life)) {
  // Messages are looked up when the rules run. Only a whole number of
  // seconds can make a schedule.
  _form.add(_frequency,
            {[](const std::string& t) -> std::optional<std::string> {
               if (t.empty()) return lookupText("该字段为必填项");
               return std::nullopt;
             },
             [](const std::string& t) -> std::optional<std::string> {
               if (!wholeNumber(t)) return lookupText("请输入数字");
               return std::nullopt;
             },
             [](const std::string& t) -> std::optional<std::string> {
               // Digits beyond the type's range arrive here as its largest or smallest value, so
               // they fail the range and not the number rule.
               auto v = wholeNumber(t);
               if (!v || *v < 1 || *v > 3600) return lookupText("请输入1-3600之间的数字");
               return std::nullopt;
             }});
  _entry = [](WorkerContext& ctx, Message payload) { return monitorLogIsolateEntry(ctx, std::move(payload)); };
}

MonitorLogSchedule::~MonitorLogSchedule() {
  // The scheduler goes first, so that nothing fires while the active worker is being disposed.
  _closeScheduler();
  if (_activeBatch) _disposeMonitorBatchSession(*_activeBatch);
}

void MonitorLogSchedule::changeMonitoringCycle(std::string key) {
  _monitoringCycleKey = std::move(key);
  _owner.monitorUpdate({"monitor_log_sheet_page"});
}

// ---------------------------------------------------------------------------
// Start

Task<void> MonitorLogSchedule::triggerMonitorLog() {
  // The coroutine frame keeps its own copy of the token, which stays valid even if the schedule is
  // destroyed during the wait.
  auto life = _life;
  logger().info("开启监控日志 multipleMap = " + joinIds(_owner.monitorSelectedIds()));
  if (!_form.validate()) co_return;
  auto targets = _owner.monitorSelectedTargets();
  if (targets.empty()) {
    _owner.monitorAlert("错误", "请选择机器");
    co_return;
  }
  if (_monitorActive) {
    _owner.monitorAlert("错误", "已日志监控中");
    co_return;
  }
  auto started = guarded(startMonitorLogCron(targets), life);
  co_await started;
  std::vector<std::string> ips;
  // A machine without an IP stays in the job and is only left out of the operation record.
  for (const auto& t : targets)
    if (t.ip && !t.ip->empty()) ips.push_back(*t.ip);
  OperationLog::record("MONITOR_LOG_START", ips);
  _owner.monitorSnackBar("监控日志已开启", [] { logger().info("SnackBar关闭了"); });
  _owner.monitorClosePage();
  // Clearing the inputs does not touch the job just started, which reads its count and targets
  // from `_model`.
  _monitoringCycleKey = "1";
  _frequency.clear();
}

std::string MonitorLogSchedule::cronExpression(std::int64_t seconds, int startSecond, int startMinute) {
  if (seconds < 60) return fmt::format("*/{} * * * * *", seconds);
  if (seconds < 3600) return fmt::format("{} */{} * * * *", startSecond, seconds / 60);
  return fmt::format("{} */{} * * *", startMinute, seconds / 3600);
}

Task<void> MonitorLogSchedule::startMonitorLogCron(std::vector<ScanIpModel> targets) {
  _owner.monitorEnsureSettingsController();
  auto countText = HiConstant::valueOf(HiConstant::monitoringCycleListTxt(), _monitoringCycleKey);
  auto count = countText ? wholeNumber(*countText) : std::nullopt;
  // A key without a text and a text that is no whole number both end here, before the job's state
  // is changed.
  if (!count) throw std::invalid_argument("no execution count for key " + _monitoringCycleKey);
  // Nothing of the job changes when the frequency is no whole number.
  auto seconds = wholeNumber(_frequency.text());
  if (!seconds) throw std::invalid_argument("FormatException: Invalid radix-10 number: " + _frequency.text());
  if (*seconds < 1) throw std::invalid_argument("the frequency must be at least one second");

  logger().info("开始计时器");
  logger().info(fmt::format("执行次数: {}次", *count));
  logger().info(fmt::format("执行频率: {}秒", *seconds));
  MonitorLogModel model;
  model.monitoringCycle = *count;
  model.executionFrequency = *seconds;
  model.selectedMachineIPs = std::move(targets);
  model.startDate = Clock::current().now();
  // Counted before the model is moved into the member, which leaves the local one without its
  // machines.
  const auto total = static_cast<std::int64_t>(model.selectedMachineIPs.size());
  _model = std::move(model);
  const std::tm now = localNow();

  _monitorActive = true;
  _monitorDone = 0;
  _monitorTotal = total;
  _notifyMonitorUi();

  _closeScheduler();
  _monitorCron = std::make_unique<CronScheduler>();
  // A firing posted by an earlier scheduler carries an older serial, so it is dropped even though
  // `_monitorCron` is set again.
  ++_cronSerial;
  const auto expression = cronExpression(*seconds, now.tm_sec, now.tm_min);
  logger().info("[monitor] cron " + expression);
  // The first batch runs at the first firing, not now.
  _monitorCron->schedule(expression, [this, life = _life] {
    if (!life.isCancelled()) _onCronFiring();
  });
  co_return;
}

// ---------------------------------------------------------------------------
// Firings and batches

void MonitorLogSchedule::_onCronFiring() {
  // Run on the next turn: the tick may close the scheduler that fires it.
  const auto firing = _cronSerial;
  postToMain([this, life = _life, firing] {
    // The token is tested first because the other two conditions read members, which may be gone
    // once it is cancelled. They drop a firing whose scheduler was closed or replaced.
    if (life.isCancelled() || !_monitorCron || firing != _cronSerial) return;
    detachTask(_tick(), "monitor-log tick");
  });
}

Task<void> MonitorLogSchedule::_tick() {
  if (!_model) co_return;
  const std::int64_t max = _model->monitoringCycle.value_or(0);
  // The job ends at the firing after its last batch. With a count of 3, batches run while `_cycle`
  // is 1, 2 and 3, and the next firing finds 4 and stops. A missing count is taken as 0, so
  // `_cycle` 1 stops at once.
  if (_cycle > max) {
    logger().info("停止计时器");
    auto stopped = _stopMonitoringLog(true);
    co_await std::move(stopped);
    co_return;
  }
  logger().info("触发计时器");
  // Tested before the counters are reset, since a skipped firing must not wipe the progress of the
  // batch still running.
  if (_monitorRunning) {
    DiagLog::monitor("cron-skip", {{"reason", "prev-still-running"}});
    co_return;
  }
  // A running scan is only logged and does not hold the batch back.
  if (_owner.monitorScanActive()) DiagLog::monitor("cron-concurrent-scan", {{"reason", "scan-active"}});
  DiagLog::monitor("cron-tick", {{"cycle", _cycle}, {"max", max}});
  _monitorDone = 0;
  _monitorTotal = static_cast<std::int64_t>(_model->selectedMachineIPs.size());
  _notifyMonitorUi();
  auto batch = createMonitorLog();
  const bool ran = co_await std::move(batch);
  // The counters are cleared before the cycle goes up and the display is told; otherwise the batch
  // would count both as a completed cycle and as a running share.
  _monitorDone = 0;
  _monitorTotal = 0;
  // A cancelled batch returns false, so a `_cycle` that a stop has just set back to 1 stays there.
  if (ran) ++_cycle;
  _notifyMonitorUi();
}

Task<bool> MonitorLogSchedule::createMonitorLog() {
  if (!_model) {
    logger().info("monitorLogModel 为 null，无法创建监控日志");
    co_return false;
  }
  if (_monitorRunning) {
    DiagLog::monitor("cron-skip", {{"reason", "prev-still-running"}});
    co_return false;
  }
  // An empty list does not count as a run, so the cycle does not go up.
  if (_model->selectedMachineIPs.empty()) co_return false;
  logger().info("创建监控日志：提交后台 Isolate");
  auto batch = _runMonitorBatchInIsolate(_model->selectedMachineIPs);
  const bool ran = co_await std::move(batch);
  logger().info(std::string("创建监控日志：主线程侧本轮调度结束 ran=") + (ran ? "true" : "false"));
  co_return ran;
}

Message MonitorLogSchedule::_monitorMachinePayload(const ScanIpModel& target) {
  // A missing text becomes null, so the worker finds all four keys in each machine's map.
  auto text = [](const std::optional<std::string>& v) { return v ? Message(*v) : Message(nullptr); };
  return Message{{"ip", text(target.ip)},
                 {"dna", text(target.dna)},
                 {"type", text(target.type)},
                 {"machineType", text(target.machineType)}};
}

// Starts one worker and suspends until the completer is completed: by a "done" or "error" message,
// by the time limit, or by a cancel. A failed start skips the wait. The result is false for a
// batch that was refused or cancelled.
Task<bool> MonitorLogSchedule::_runMonitorBatchInIsolate(std::vector<ScanIpModel> targets) {
  auto life = _life;
  if (_monitorRunning) {
    DiagLog::monitor("cron-skip", {{"reason", "prev-still-running"}});
    co_return false;
  }
  // Set before the first suspension, so a call arriving during the wait is turned away by the test
  // above.
  _monitorRunning = true;
  const std::int64_t gen = ++_monitorGen;
  auto batch = std::make_shared<Batch>();
  batch->gen = gen;
  _activeBatch = batch;
  const auto n = static_cast<std::int64_t>(targets.size());
  const int w = batchWorkers(targets.size());
  const std::int64_t startMs = Clock::current().nowMs();
  DiagLog::monitor("batch-start", {{"gen", gen}, {"machines", n}, {"isolate", true}, {"workers", w}});

  try {
    std::vector<Message> machines;
    machines.reserve(targets.size());
    for (const auto& t : targets) machines.push_back(_monitorMachinePayload(t));
    MonitorLogIsolatePayload payload(std::filesystem::current_path().string(), kMonitorFolder,
                                     lookupText("机器日志"), std::move(machines), w);
    // The batch owns the worker handle, so a shared pointer in the worker's callback could keep
    // both alive in a circle.
    std::weak_ptr<Batch> weak = batch;
    // Copied so that the worker's function does not reach into the schedule from its own thread.
    auto entry = _entry;
    batch->worker = WorkerHandle::start(
        "MonitorLogIsolate",
        [entry, p = payload.toJson()](WorkerContext& ctx) mutable { return entry(ctx, std::move(p)); },
        [this, life, weak, n, w, startMs](const Message& m) {
          // Tested before the member call, because the captured `this` may no longer be valid once
          // the token is cancelled.
          if (life.isCancelled()) return;
          if (auto b = weak.lock()) _onBatchMessage(b, n, w, startMs, m);
        },
        monitorLogIsolateOptions(payload));
    if (_activeBatch != batch) {  // stopped while the worker started
      // A cancel that came before `batch->worker` was set found nothing to dispose, so the new
      // worker is disposed here. The running flag is left alone, as it may belong to another batch
      // by now.
      _disposeMonitorBatchSession(*batch);
      batch->completer.complete();
      co_return false;
    }
    try {
      co_await batch->completer.until(life, _batchLimit, "monitor batch timed out");
    } catch (const TimeoutError&) {
      logger().info(fmt::format("监控 isolate 等待超时 gen={}", gen));
      DiagLog::monitor("batch-timeout", {{"gen", gen}, {"machines", n}});
      batch->completer.complete();
    }
  } catch (const CancelledError&) {
    throw;  // the owner closed; its close ended the batch
  } catch (...) {
    const std::string error = exceptionText(std::current_exception());
    logger().error("启动监控 isolate 失败: " + error + "\n" + stackTraceText());
    DiagLog::monitor("batch-start-failed", {{"gen", gen}, {"error", error}});
    batch->completer.complete();
  }
  _disposeMonitorBatchSession(*batch);
  // After a cancel the active batch is empty or a later one, whose running flag must not be
  // cleared by this one.
  if (_activeBatch == batch) {
    _activeBatch.reset();
    _monitorRunning = false;
  }
  // A batch that failed to start or ran out of time counts as run.
  co_return !batch->cancelled;
}

void MonitorLogSchedule::_onBatchMessage(const std::shared_ptr<Batch>& batch, std::int64_t machines, int workers,
                                         std::int64_t startMs, const Message& m) {
  if (batch != _activeBatch || !m.is_object()) return;  // a stopped batch's late word
  // A missing key gives an empty text, and a value of another kind gives its JSON form, so logging
  // does not fail on an unexpected type.
  auto text = [&](const char* key) -> std::string {
    auto it = m.find(key);
    if (it == m.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  // A missing key or a number with decimals gives none, and the callers then fall back on what
  // this side knows.
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = m.find(key);
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const std::string type = text("type");
  if (type == "progress") {
    const auto i = integer("i").value_or(0);
    const auto total = integer("total").value_or(machines);
    _monitorDone = i;
    _monitorTotal = total;
    // Logs the first, the last and every 25th machine: with 60 machines these are 1, 25, 50 and
    // 60.
    if (i == 1 || i == total || (i > 0 && i % 25 == 0))
      DiagLog::monitor("machine", {{"gen", batch->gen}, {"i", i}, {"total", total}, {"ip", text("ip")}});
  } else if (type == "done") {
    // Figures absent from the message are replaced by the batch's own: its machine and worker
    // counts, and the time since `startMs`.
    DiagLog::monitor("batch-done", {{"gen", batch->gen},
                                    {"machines", integer("machines").value_or(machines)},
                                    {"workers", integer("workers").value_or(workers)},
                                    {"elapsedMs", integer("elapsedMs").value_or(Clock::current().nowMs() - startMs)}});
    batch->completer.complete();
  } else if (type == "machine-error") {
    // The failure of one machine leaves the completer alone, so the batch goes on until "done" or
    // "error".
    DiagLog::monitor("machine-error", {{"gen", batch->gen}, {"ip", text("ip")}, {"error", text("error")}});
  } else if (type == "error") {
    logger().error("监控 isolate 异常: " + text("error") + "\n" + text("stack"));
    batch->completer.complete();
  }
}

// Dropping the handle makes a second call do nothing, which matters because a cancel and the
// coroutine it wakes both come here.
void MonitorLogSchedule::_disposeMonitorBatchSession(Batch& batch) {
  if (batch.worker) {
    batch.worker->dispose();
    batch.worker.reset();
  }
}

// ---------------------------------------------------------------------------
// Stop, cancel, close

Task<void> MonitorLogSchedule::cancelActiveMonitorBatch() {
  // This copy keeps the batch alive after the member is reset below.
  auto batch = _activeBatch;
  if (!batch) {
    _monitorRunning = false;
    co_return;
  }
  ++_monitorGen;
  _activeBatch.reset();
  _monitorRunning = false;
  DiagLog::monitor("batch-cancelled", {{"gen", batch->gen}});
  // Marked before the completer is completed: the coroutine that then wakes reads this flag to
  // return false.
  batch->cancelled = true;
  _disposeMonitorBatchSession(*batch);
  batch->completer.complete();
}

void MonitorLogSchedule::_closeScheduler() {
  if (!_monitorCron) return;
  // A firing already posted sees the scheduler gone and does nothing.
  _monitorCron.reset();
  ++_cronSerial;
}

Task<void> MonitorLogSchedule::_stopMonitoringLog(bool reset) {
  // Closed before the cancel, so that no firing can start a new batch while the old one is ending.
  _closeScheduler();
  auto cancelled = cancelActiveMonitorBatch();
  co_await std::move(cancelled);
  _monitorActive = false;
  _monitorDone = 0;
  _monitorTotal = 0;
  // A start does not touch `_cycle`, so without the reset the next job goes on from the count
  // reached here.
  if (reset) _cycle = 1;
  _notifyMonitorUi();
}

Task<void> MonitorLogSchedule::stopMonitorLog(bool resetCycleCount) {
  auto stopped = _stopMonitoringLog(resetCycleCount);
  co_await std::move(stopped);
}

void MonitorLogSchedule::close() {
  _closeScheduler();
  _monitorActive = false;
  _monitorDone = 0;
  _monitorTotal = 0;
  // This method cannot wait, so the cancel runs as a detached task. Unlike a stop, it neither
  // tells the display nor changes `_cycle`.
  detachTask(cancelActiveMonitorBatch(), "monitor-log cancel");
}

// Sets the page to key "7" and 5 seconds, where a successful start leaves key "1" and an empty
// field.
void MonitorLogSchedule::resetPageInputs() {
  _monitoringCycleKey = "7";
  _frequency.setText("5");
  _form.reset();
}

Task<void> MonitorLogSchedule::openMonitorLogPath() {
  auto life = _life;
  // The same working directory and folder name go into each batch's payload; the two places must
  // stay alike.
  auto opened = guarded(_owner.monitorOpenFolder(std::filesystem::current_path().string() + "/" + kMonitorFolder), life);
  co_await opened;
}

// Adds the running batch's share to the completed cycles. With a count of 4, `_cycle` 3 and 5 of
// 10 machines done, this is (2 + 0.5) / 4 = 0.625. A total of 0 gives no share, which avoids a
// division by zero.
double MonitorLogSchedule::monitorLogProgress() const {
  if (!_model || _model->monitoringCycle.value_or(0) <= 0) return 0.0;
  const auto count = *_model->monitoringCycle;
  const auto completed = std::clamp<std::int64_t>(_cycle - 1, 0, count);
  const double part =
      _monitorTotal >= 1 ? static_cast<double>(_monitorDone) / static_cast<double>(_monitorTotal) : 0.0;
  return std::clamp((static_cast<double>(completed) + part) / static_cast<double>(count), 0.0, 1.0);
}

std::string MonitorLogSchedule::indicatorText() const {
  const std::int64_t count = _model ? _model->monitoringCycle.value_or(0) : 0;
  if (count <= 0) return fmt::format("{}/-", std::max<std::int64_t>(1, _cycle));
  // After the last of 3 batches `_cycle` is 4 until the next firing stops the job; the clamp keeps
  // the text at "3/3".
  return fmt::format("{}/{}", std::clamp<std::int64_t>(_cycle, 1, count), count);
}

void MonitorLogSchedule::_notifyMonitorUi() {
  _owner.monitorUpdate({"monitor_progress_indicator"});
  _owner.monitorRepaintSettings();
}

}  // namespace quelt
