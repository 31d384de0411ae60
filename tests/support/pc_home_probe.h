/*
 * Forwards to private members of the controller, its scan session and the sessions beside it,
 * keeping no state of its own. Accessors that return a reference expose the live member, so a test
 * can set up a situation by assigning to it and watch the code change it. Methods that wrap a
 * private function call it with the arguments unchanged, which lets a test run one step of a
 * longer flow without its usual trigger. Renaming a private member therefore needs a change here,
 * but callers can stay as they are.
 */
#pragma once
// The one way tests and benchmarks reach the fleet controller's internals
// (and its scan session's): a friend of both that hands out references.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"

namespace quelt {

// Holds a reference and nothing else, so it is cheap to create on the spot; the controller must
// outlive it.
struct PcHomeControllerProbe {
  PcHomeController& c;

  // ---- page state
  RefreshRegions& regions() { return c._regions; }
  // Writing through these references changes the field and runs none of the controller's own
  // logic, so a test that sets currentPage() or rowsPerPage(), for example, has to bring related
  // state into line itself.
  PcTableDataSource& dataSource() { return c._dataSource; }
  std::int64_t& dataCount() { return c._dataCount; }
  int& rowsPerPage() { return c._rowsPerPage; }
  int& currentPage() { return c._currentPage; }
  std::optional<std::string>& sortField() { return c._sortField; }
  std::string& sortDir() { return c._sortDir; }
  std::string& tempUnitText() { return c._tempUnitText; }
  Observable<std::string>& searchInput() { return c._searchInput; }
  // A reference to the shared pointer itself: assigning to it swaps the controller's grid, while
  // copying it keeps the present grid alive.
  std::shared_ptr<LiveGrid>& gridStateManager() { return c._gridStateManager; }
  GridSelection& selectedRows() { return c._selectedRows; }
  std::vector<std::string>& columnOrder() { return c._columnOrder; }
  std::set<std::string>& frozenColumns() { return c._frozenColumns; }
  CustomColumnsModel& customColumns() { return c._customColumns; }
  MachineGridFilterModel& activeGridFilter() { return c._activeGridFilter; }
  // Separate from activeGridFilter(): the two are distinct fields, and writing one leaves the
  // other alone.
  MachineGridFilterModel& draftGridFilter() { return c._draftGridFilter; }
  std::map<std::string, std::vector<std::string>>& filterOptions() { return c._filterOptions; }
  std::map<std::string, std::map<std::string, std::int64_t>>& filterOptionCounts() { return c._filterOptionCounts; }
  bool autoScanTimerActive() const { return c._autoScanTimer.active(); }
  int& machineWebPort() { return c._machineWebPort; }
  CommandIsolateHooks& commandHooks() { return c._commandHooks; }
  // Returns the stored start hook and starts nothing; a test can assign its own in its place.
  CommandWorkerStart& startCommandWorker() { return c._startCommandWorker; }
  // The reference is to the optional, so a test can clear the anchor as well as set it.
  std::optional<std::int64_t>& selectionAnchorId() { return c._selectionAnchorId; }

  // The Task is handed on without being awaited here, so the test decides how to run it and sees
  // its outcome.
  Task<void> exportCsv() { return c._export(); }
  Task<void> exportLog(std::int64_t id) { return c._exportLog(id); }
  bool& monitorActive() { return c._monitorLog._monitorActive; }

  void loadColumnState() { c._loadColumnState(); }
  void loadCustomColumns() { c._loadCustomColumns(); }
  void restoreGridFilter() { c._restoreGridFilter(); }
  void fitColumnWidthsToContent() { c.fitColumnWidthsToContent(); }
  // Runs one tick directly, so a test need not wait for the timer; autoScanTimerActive() tells
  // separately whether that timer is armed.
  void autoScanTick() { c._autoScanTick(); }
  void startDiagHeartbeat() { c._startDiagHeartbeat(); }
  void diagHeartbeatTick() { c._diagHeartbeatTick(); }

  // ---- scan session state
  ScanSession& scan() { return c._scan; }
  // Assigning to this observable bypasses _setIsScanning(); use setIsScanning() below when the
  // session's own transition is wanted.
  Observable<bool>& isScanning() { return c._scan._isScanning; }
  std::int64_t& scanGen() { return c._scan._scanGen; }
  std::optional<std::int64_t>& activeGen() { return c._scan._activeGen; }
  std::string& scanPlaceId() { return c._scan._scanPlaceId; }
  std::int64_t& scanCounter() { return c._scan._scanCounter; }
  std::int64_t& allScanCount() { return c._scan._allScanCount; }
  bool& stoppingScan() { return c._scan._stoppingScan; }
  int& reScanQueueDepth() { return c._scan._reScanQueueDepth; }
  std::vector<MachineLogModel>& scanSaveBuffer() { return c._scan._scanSaveBuffer; }
  // An optional generation kept apart from activeGen(), so a test can arrange for the buffer and
  // the active scan to differ.
  std::optional<std::int64_t>& scanSaveBufferGen() { return c._scan._scanSaveBufferGen; }
  std::optional<std::chrono::steady_clock::time_point>& lastScanGridRefreshAt() {
    return c._scan._lastScanGridRefreshAt;
  }
  std::optional<std::chrono::steady_clock::time_point>& refreshWantedSince() { return c._scan._refreshWantedSince; }
  int& parseSavePending() { return c._scan._parseSavePending; }
  // Writable, so a test can shorten the wait instead of sitting through it.
  std::chrono::milliseconds& dbWaitLimit() { return c._scan._dbWaitLimit; }
  // Returned by value, as the chain stands at this moment. If the session assigns a new chain
  // later, call again to get that one; the same goes for reScanChain().
  Completion<void> scanSaveChain() { return c._scan._scanSaveChain; }
  Completion<void> reScanChain() { return c._scan._reScanChain; }
  bool scanGridRefreshTimerActive() const { return c._scan._scanGridRefreshTimer.active(); }

  // Replaces the session's batch save, and the next method its worker entry; both go through the
  // session's setters, not its fields.
  void setBatchSave(ScanSession::BatchSave save) { c._scan.setBatchSave(std::move(save)); }
  void setScanIsolateEntry(WorkerHandle::Entry entry) { c._scan.setWorkerEntry(std::move(entry)); }
  void setIsScanning(bool value, const std::string& reason) { c._scan._setIsScanning(value, reason); }
  Task<void> stopActiveScanSession() { return c._scan.stopActiveSession(); }
  Task<void> finishScanSession(ScanRunSummary summary, std::int64_t gen, std::int64_t startMs) {
    return c._scan._finishScanSession(std::move(summary), gen, startMs);
  }
  // The generation is passed on as given, with no comparison to activeGen() here, so a test can
  // deliver results for the current scan or for another one.
  void ingestScanResult(const std::vector<std::string>& payloads, std::int64_t gen) {
    c._scan._ingestScanResult(payloads, gen);
  }
  // Returns nothing to wait on; the work it chains can be followed through scanSaveChain(), read
  // after this call.
  void chainSaveFlush(std::int64_t gen) { c._scan._chainSaveFlush(gen); }
  Task<void> flushScanSaveBuffer(std::int64_t gen) { return c._scan._flushScanSaveBuffer(gen); }
  Task<void> saveScanBatchWithRetry(std::vector<MachineLogModel> batch, std::int64_t gen) {
    return c._scan._saveScanBatchWithRetry(std::move(batch), gen);
  }
  void scheduleScanGridRefreshAfterSave(std::int64_t gen) { c._scan._scheduleScanGridRefreshAfterSave(gen); }
  // The current time is a parameter, so a test can ask for the delay at chosen instants, such as
  // 100 ms after lastScanGridRefreshAt(), without sleeping.
  std::chrono::milliseconds scanGridRefreshDelay(std::chrono::steady_clock::time_point now) {
    return c._scan._scanGridRefreshDelay(now);
  }
  Task<void> doScanGridRefresh(std::int64_t gen) { return c._scan._doScanGridRefresh(gen); }
  void resetScanSaveBuffer() { c._scan._resetScanSaveBuffer(); }
  // ---- the sessions beside the controller (also when a test runs one on
  // its own, with a fake owner)
  static std::uint64_t changeIpRun(ChangeIpSession& s) { return s._run; }
  // The run number is explicit: pass changeIpRun(s) for a message of the current run, or another
  // number for one from a different run.
  static void changeIpMessage(ChangeIpSession& s, std::uint64_t run, const Message& m) {
    s._onPollerMessage(run, m);
  }
  static const std::vector<std::string>& changeIpPorts(ChangeIpSession& s) { return s._workerPorts; }
  // Judged by whether the pollers object exists, not by whether messages are arriving.
  static bool changeIpPolling(ChangeIpSession& s) { return s._pollers != nullptr; }
  static void upgradeMessage(UpgradeSession& s, const Message& m) { s._onUpgradeIsolateMessage(m); }
  // Read-only, unlike upgradeTotal() and upgradeInProgress(), which return references a test may
  // write through. It is empty when the session holds no policy.
  static const std::optional<UpgradeAdaptivePolicy>& upgradePolicy(UpgradeSession& s) { return s._policy; }
  static bool upgradeHasSession(UpgradeSession& s) { return s._session != nullptr; }
  static bool upgradeRetried(UpgradeSession& s) { return s._retried; }
  static std::int64_t& upgradeTotal(UpgradeSession& s) { return s._total; }
  static bool& upgradeInProgress(UpgradeSession& s) { return s._inProgress; }
  // Null when there is no scheduler. The schedule keeps ownership, so the pointer must not be
  // deleted, nor used after the schedule has replaced or dropped it.
  static CronScheduler* monitorCron(MonitorLogSchedule& s) { return s._monitorCron.get(); }
  static std::optional<MonitorLogModel>& monitorModel(MonitorLogSchedule& s) { return s._model; }
};

// Handy as a temporary: in auto& n = probe(c).dataCount(), n refers to the controller's field, so
// it stays valid after the probe is gone.
inline PcHomeControllerProbe probe(PcHomeController& c) { return PcHomeControllerProbe{c}; }

}  // namespace quelt
