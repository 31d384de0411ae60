#pragma once
// The scan sessions of the fleet page: the serial chain of rescans, the
// generations that tell sessions apart, the long-lived scan worker and its
// messages, the end and the operator stop, and the batched saves of the
// results with the grid refreshes they trigger. One object per fleet
// controller; it runs on the main loop.
//
// What a session does to the page (clearing the query at its start,
// emptying and reloading the grid, alerts, the progress bar) it asks of its
// owner through ScanSessionOwner, so the session knows nothing of the grid.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/machine_log_model.h"
#include "core/model/scan_ip_model.h"
#include "core/platform/loop_timer.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/scan_tuning.h"
#include "core/utils/log/diag_log.h"

namespace quelt {

class ScanIsolateHost;
class PcHomeBackend;
struct PcHomeControllerProbe;

struct ScanMissEntry {
  std::string ip;
  std::string reason;
  std::int64_t retries = 0;
};

// The session's reading of the summary the scan worker sends with "done".
struct ScanWorkerSummary : ScanCounters {
  std::vector<ScanMissEntry> misses;
  static ScanWorkerSummary fromMessage(const Message& summary);
};

// The totals of one worker run.
struct ScanRunSummary : ScanWorkerSummary {
  std::int64_t totalTargets = 0;
  std::int64_t workers = 0;
  std::vector<std::string> machineTypes;
  void merge(const ScanWorkerSummary& s);
  std::string machineTypesLabel() const;
};

// What a session needs of the page it fills.
class ScanSessionOwner {
 public:
  virtual ~ScanSessionOwner() = default;
  // A session's setup began: search text, filters and selection go.
  virtual void scanSetupStarted() = 0;
  // The place's stored records were deleted: the grid shows none.
  virtual void scanRecordsDeleted() = 0;
  // Page 1 of the grid, waited for at most `limit` (TimeoutError with the
  // message after it); the page is not shown yet.
  virtual Task<void> scanGridLoadPage(std::chrono::milliseconds limit, std::string timeoutMessage) = 0;
  // The row count, waited for at most `limit`.
  virtual Task<void> scanGridCount(std::chrono::milliseconds limit, std::string timeoutMessage) = 0;
  // The page and count loaded are shown.
  virtual void scanGridShow() = 0;
  virtual std::int64_t scanDataCount() const = 0;
  virtual void scanProgressChanged() = 0;
  virtual void scanAlert(const std::string& title, const std::string& message) = 0;
};

class ScanSession {
 public:
  ScanSession(ScanSessionOwner& owner, CancelToken life, std::shared_ptr<PcHomeBackend> backend);
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // Queues one session setup behind the running one; the completion is that
  // setup's.
  Completion<void> reScan(ScanDiagSource source);
  // The operator's stop of the running session.
  Task<void> stopScan();
  // Ends whatever session exists (every rescan and a change of place begin
  // with it).
  Task<void> stopActiveSession();
  // The owner closes: the running run is cancelled and the worker disposed;
  // nothing of the session runs afterwards.
  void close();

  const Observable<bool>& isScanning() const { return _isScanning; }
  std::int64_t scanCounter() const { return _scanCounter; }
  std::int64_t allScanCount() const { return _allScanCount; }
  std::int64_t scanGen() const { return _scanGen; }
  int parseSavePending() const { return _parseSavePending; }
  int reScanQueueDepth() const { return _reScanQueueDepth; }
  // Whether the scan worker's command port is known (asking creates the
  // worker's handle, not the worker).
  bool workerReady();
  // Results received since the last call.
  std::int64_t takeIngestSinceLastLog() { return std::exchange(_ingestSinceLastLog, 0); }

  // The batch save of the results: the machine-record table's by default.
  // `isStale` tells the table, between its slices, that the session has
  // ended; it may be called on any thread.
  using BatchSave =
      std::function<Completion<void>(std::vector<MachineLogModel> records, std::function<bool()> isStale)>;
  void setBatchSave(BatchSave save) { _batchSave = std::move(save); }
  // The scan worker's entry, for a test's own worker.
  void setWorkerEntry(WorkerHandle::Entry entry) { _workerEntry = std::move(entry); }

  // Upper bound between two grid refreshes while saves keep coming.
  static constexpr std::chrono::milliseconds kScanRefreshMaxGap{3300};

 private:
  friend struct PcHomeControllerProbe;

  Task<void> _reScanImpl(ScanDiagSource source);
  static bool _compactScanRuns();
  Task<std::vector<ScanIpModel>> _resolveScanIpTargets(std::vector<std::string> segments, std::int64_t gen);
  Task<void> _multiPingAction(std::vector<ScanIpModel> distinct, int workers);
  void _onScanIsolateMessage(const Message& message);
  Task<void> _finishScanSession(ScanRunSummary summary, std::int64_t gen, std::int64_t startMs);
  // Leaves the running session behind: the worker is told to cancel it, its
  // summary and unsaved results go, and a new generation begins.
  void _dropActiveSession();
  // Waits for the batched saves; a failure or time-out of the wait is noted
  // in the diagnostics under that phase.
  Task<void> _awaitScanSaveChain(const char* diagPhase);
  void _abortRescanIfStale(std::int64_t gen);
  // The scan is over for the reason given: the flag goes off and the
  // progress counters back to 0.
  void _endScanProgress(const std::string& reason);
  void _setIsScanning(bool value, const std::string& reason,
                      std::optional<ScanDiagSource> source = std::nullopt);
  void _raiseGeneration();

  void _ingestScanResult(const std::vector<std::string>& payloads, std::int64_t gen);
  void _scheduleScanSaveBufferFlush(std::int64_t gen);
  void _chainSaveFlush(std::int64_t gen);
  Task<void> _flushScanSaveBuffer(std::int64_t gen);
  Task<void> _saveScanBatchWithRetry(std::vector<MachineLogModel> batch, std::int64_t gen);
  void _scheduleScanGridRefreshAfterSave(std::int64_t gen);
  // The wait before the next scan grid refresh, for a save that ends now.
  std::chrono::milliseconds _scanGridRefreshDelay(std::chrono::steady_clock::time_point now);
  Task<void> _doScanGridRefresh(std::int64_t gen);
  void _resetScanSaveBuffer();
  ScanIsolateHost& _host();

  ScanSessionOwner& _owner;
  CancelToken _life;
  std::shared_ptr<PcHomeBackend> _backend;

  Observable<bool> _isScanning{false};
  std::int64_t _scanGen = 0;
  // The generation as other threads see it (the table's staleness check).
  std::shared_ptr<std::atomic<std::int64_t>> _sharedGen = std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<std::int64_t> _activeGen;
  std::string _scanPlaceId;
  std::int64_t _scanStartMs = 0;
  std::optional<ScanRunSummary> _scanRunSummary;
  std::int64_t _scanCounter = 0;
  std::int64_t _allScanCount = 0;
  bool _stoppingScan = false;
  Completion<void> _reScanChain;
  int _reScanQueueDepth = 0;
  Completion<void> _scanSaveChain;
  std::vector<MachineLogModel> _scanSaveBuffer;
  std::optional<std::int64_t> _scanSaveBufferGen;
  LoopTimer _scanSaveFlushTimer;
  LoopTimer _scanGridRefreshTimer;
  std::optional<std::chrono::steady_clock::time_point> _lastScanGridRefreshAt;
  // When the pending grid refresh first became due: saves that keep
  // postponing it may not push it past kScanRefreshMaxGap from there.
  std::optional<std::chrono::steady_clock::time_point> _refreshWantedSince;
  int _parseSavePending = 0;
  std::int64_t _ingestSinceLastLog = 0;
  // Every database wait of a session is bounded by this.
  std::chrono::milliseconds _dbWaitLimit{15000};

  std::shared_ptr<ScanIsolateHost> _scanIsolateHost;
  WorkerHandle::Entry _workerEntry;
  BatchSave _batchSave;
};

}  // namespace quelt
