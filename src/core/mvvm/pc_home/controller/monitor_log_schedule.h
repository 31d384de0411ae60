#pragma once
// Log monitoring of the selected machines: a job of N capture batches on a
// cron schedule. Each firing runs one batch in a monitor-log worker
// (MonitorLogIsolate), which appends one status answer per machine to that
// machine's file of the day below "Documents/machine_logs". One job and one
// batch at a time; a batch is given up after 7200 s.
//
// One object per fleet controller, on the main loop; what it needs of the
// page and of the settings page it asks of its owner.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/monitor_log_model.h"
#include "core/model/scan_ip_model.h"
#include "core/platform/cron.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/form/form_model.h"

namespace quelt {

struct PcHomeControllerProbe;

inline constexpr const char* kMonitorFolder = "Documents/machine_logs";

class MonitorLogScheduleOwner {
 public:
  virtual ~MonitorLogScheduleOwner() = default;
  // The selected rows as targets (with DNA and type), in the order of
  // ticking, and their record ids.
  virtual std::vector<ScanIpModel> monitorSelectedTargets() const = 0;
  virtual std::vector<std::int64_t> monitorSelectedIds() const = 0;
  virtual void monitorUpdate(const std::vector<std::string>& regions) = 0;
  // Title and message are text-table keys.
  virtual void monitorAlert(const std::string& title, const std::string& message) = 0;
  // The floating message bar of the start; onClosed runs when it closes.
  virtual void monitorSnackBar(const std::string& textKey, std::function<void()> onClosed) = 0;
  virtual void monitorClosePage() = 0;
  virtual bool monitorScanActive() const = 0;
  // A settings controller is registered (a new one unless one is in use).
  virtual void monitorEnsureSettingsController() = 0;
  // The settings page's general tab repaints, when a settings controller is
  // registered.
  virtual void monitorRepaintSettings() = 0;
  virtual Task<void> monitorOpenFolder(std::string path) = 0;
};

class MonitorLogSchedule {
 public:
  MonitorLogSchedule(MonitorLogScheduleOwner& owner, CancelToken life);
  ~MonitorLogSchedule();
  MonitorLogSchedule(const MonitorLogSchedule&) = delete;
  MonitorLogSchedule& operator=(const MonitorLogSchedule&) = delete;

  void changeMonitoringCycle(std::string key);
  Task<void> triggerMonitorLog();
  Task<void> startMonitorLogCron(std::vector<ScanIpModel> targets);
  Task<bool> createMonitorLog();
  Task<void> cancelActiveMonitorBatch();
  Task<void> stopMonitorLog(bool resetCycleCount = true);
  Task<void> openMonitorLogPath();
  double monitorLogProgress() const;
  // The owner closes: the job ends, the batch in progress is cancelled.
  void close();
  // The monitor page closed through the common close of modal pages.
  void resetPageInputs();

  // The cron expression of a frequency in seconds, with the local second S
  // and minute M of the start.
  static std::string cronExpression(std::int64_t seconds, int startSecond, int startMinute);
  // What the fleet page's indicator shows: "cycle/count", the cycle within
  // 1..count, or "-" for the count when there is none.
  std::string indicatorText() const;

  const std::string& monitoringCycleKey() const { return _monitoringCycleKey; }
  TextHolder& monitorFrequencyInput() { return _frequency; }
  FormModel& monitorForm() { return _form; }
  const std::optional<MonitorLogModel>& monitorLogModel() const { return _model; }
  bool monitorActive() const { return _monitorActive; }
  bool monitorRunning() const { return _monitorRunning; }
  std::int64_t cycle() const { return _cycle; }
  std::int64_t monitorDone() const { return _monitorDone; }
  std::int64_t monitorTotal() const { return _monitorTotal; }
  std::int64_t monitorGen() const { return _monitorGen; }

  // The worker's entry and the batch time limit, for tests.
  using Entry = std::function<asio::awaitable<void>(WorkerContext&, Message payload)>;
  void setWorkerEntry(Entry entry) { _entry = std::move(entry); }
  void setBatchTimeLimit(std::chrono::milliseconds limit) { _batchLimit = limit; }

 private:
  friend struct PcHomeControllerProbe;

  struct Batch {
    std::int64_t gen = 0;
    Completion<void> completer;
    std::shared_ptr<WorkerHandle> worker;
    bool cancelled = false;
  };

  void _onCronFiring();
  Task<void> _tick();
  Task<bool> _runMonitorBatchInIsolate(std::vector<ScanIpModel> targets);
  void _onBatchMessage(const std::shared_ptr<Batch>& batch, std::int64_t machines, int workers,
                       std::int64_t startMs, const Message& message);
  static void _disposeMonitorBatchSession(Batch& batch);
  Task<void> _stopMonitoringLog(bool reset);
  void _closeScheduler();
  void _notifyMonitorUi();
  static Message _monitorMachinePayload(const ScanIpModel& target);

  MonitorLogScheduleOwner& _owner;
  CancelToken _life;
  Entry _entry;
  std::chrono::milliseconds _batchLimit{std::chrono::seconds(7200)};

  std::string _monitoringCycleKey = "7";
  TextHolder _frequency{std::string("10")};
  FormModel _form;
  std::optional<MonitorLogModel> _model;
  bool _monitorActive = false;
  bool _monitorRunning = false;
  std::int64_t _cycle = 1;
  std::int64_t _monitorDone = 0;
  std::int64_t _monitorTotal = 0;
  std::unique_ptr<CronScheduler> _monitorCron;
  // Which scheduler a posted firing belongs to.
  std::uint64_t _cronSerial = 0;
  std::int64_t _monitorGen = 0;
  std::shared_ptr<Batch> _activeBatch;
};

}  // namespace quelt
