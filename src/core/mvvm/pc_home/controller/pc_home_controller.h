#pragma once
// The controller behind the desktop fleet page: the grid's page, columns,
// filter and sort, and the scan sessions that fill the machine-record table.
// Everything here runs on the main loop; worker messages arrive there as
// events.

#include <sigc++/sigc++.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/column_properties_model.h"
#include "core/model/custom_columns_model.h"
#include "core/model/machine_grid_filter_model.h"
#include "core/model/machine_log_model.h"
#include "core/model/scan_ip_model.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_home/datasource/pc_table_data_source.h"
#include "core/platform/loop_timer.h"
#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/scan_tuning.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/log/diag_log.h"

namespace quelt {

class ScanIsolateHost;
struct PoolModel;

struct ScanMissEntry {
  std::string ip;
  std::string reason;
  std::int64_t retries = 0;
};

// The controller's reading of the summary the scan worker sends with "done".
struct ScanWorkerSummary : ScanCounters {
  std::vector<ScanMissEntry> misses;
  static ScanWorkerSummary fromMessage(const Message& summary);
};

struct ScanRunSummary : ScanWorkerSummary {
  std::int64_t totalTargets = 0;
  std::int64_t workers = 0;
  std::vector<std::string> machineTypes;
  void merge(const ScanWorkerSummary& s);
  std::string machineTypesLabel() const;
};

// One grid column as the screen builds it.
struct GridColumnSpec {
  std::string field;
  std::string title;
  double width = 100;
  double minWidth = 100;
  bool sortable = false;
  bool menu = false;
  bool draggable = true;
  bool resizable = false;
  bool frozenStart = false;
  bool rowChecks = false;  // the check-box column
  SortMark sortMark = SortMark::none;
  enum class Kind { text, number, ipv4 } kind = Kind::text;
  // "elapsed" shows its cells through formatElapsedForDisplay, "machineType"
  // through the text lookup.
  enum class Display { plain, elapsed, lookup } display = Display::plain;
};

class PcHomeController;

// The controller as the schedule jobs of the places service see it. It is
// registered while the controller lives and answers nothing once it closed.
class PcHomeScheduledCommands : public ScheduledCommandSink {
 public:
  PcHomeScheduledCommands(PcHomeController* controller, CancelToken life)
      : _c(controller), _life(std::move(life)) {}
  bool isScanning() const override;
  Task<void> multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                               bool showSnackBar = true) override;

 private:
  PcHomeController* _c;
  CancelToken _life;
};

class PcHomeController : public Lifecycle {
 public:
  explicit PcHomeController(std::shared_ptr<PcHomeScreen> screen = nullptr);
  ~PcHomeController() override;

  void onInit() override;
  void onReady() override;
  void onClose() override;

  // ---- general and grid state
  RefreshRegions regions;
  PcTableDataSource dataSource;
  std::int64_t dataCount = 0;
  int rowsPerPage = 500;
  int currentPage = 1;
  std::optional<std::string> sortField;
  std::string sortDir = "asc";
  std::string tempUnitText = " °C ";
  Observable<std::string> searchInput{std::string()};
  std::shared_ptr<LiveGrid> gridStateManager;
  std::map<std::int64_t, GridRow> selectedRows;
  std::optional<std::int64_t> selectionAnchorId;

  // ---- columns
  std::vector<std::string> columnOrder;
  std::set<std::string> frozenColumns{"id", "sequence", "ip"};
  CustomColumnsModel customColumns;
  std::map<std::string, ColumnPropertiesModel> columnProperties;
  int gridRebuildCounter = 0;

  // ---- filter
  MachineGridFilterModel activeGridFilter;
  MachineGridFilterModel draftGridFilter;
  std::map<std::string, std::vector<std::string>> filterOptions;                  // group key -> options
  std::map<std::string, std::map<std::string, std::int64_t>> filterOptionCounts;  // group key -> counts

  // ---- scan
  Observable<bool> isScanning{false};
  std::int64_t scanGen = 0;
  std::optional<std::int64_t> activeGen;
  std::string scanPlaceId;
  std::int64_t scanStartMs = 0;
  std::optional<ScanRunSummary> scanRunSummary;
  std::int64_t scanCounter = 0;
  std::int64_t allScanCount = 0;
  bool stoppingScan = false;
  int reScanQueueDepth = 0;
  std::vector<MachineLogModel> scanSaveBuffer;
  std::optional<std::int64_t> scanSaveBufferGen;
  std::optional<std::chrono::steady_clock::time_point> lastScanGridRefreshAt;
  int parseSavePending = 0;
  std::int64_t ingestSinceLastLog = 0;
  // The monitor-log flags are read by the heartbeat; the schedule that sets
  // them lives elsewhere.
  bool monitorActive = false;
  bool monitorRunning = false;

  // ---- operations of the state and life cycle
  Task<void> _initData();
  void _syncGridAfterLoadPage(std::vector<std::string> regionIds = {});
  void refreshGridAfterDataLoad();
  void reSelectGridRows();
  void _applyGridColumnSortIndicators(LiveGrid& grid);
  void _replaceGridRows(LiveGrid& grid);
  void _clearSelection();
  std::string _currentFilterCacheKey() const;
  void _cacheActiveGridFilter();
  void _restoreGridFilter();
  Task<void> createDirectoryIfNotExists(std::string path);
  Task<void> _onPlaceChanged(std::optional<std::string> placeId, std::optional<std::string> placeName);

  // ---- columns
  void _loadColumnState();
  void _loadCustomColumns();
  std::vector<GridColumnSpec> gridColumns() const;
  std::string getColumnName(const std::string& key) const;
  bool getColumnVisibility(const std::string& key) const;
  void sanitizeColumnOrder();
  void scheduleGridColumnWidthFit();
  void fitColumnWidthsToContent();
  void syncColumnOrderFromGrid();
  void onChangeCustomColumns(const CustomColumnsModel& model);
  void bumpGridForLocale();

  // ---- filter, search, paging, sort
  bool _shouldSkipUserDbQuery(const std::string& operation);
  Task<void> _commitGridFilter(MachineGridFilterModel filter,
                               std::optional<std::string> logMessage = std::nullopt);
  Task<void> applyDraftGridFilter();
  Task<void> clearAllGridFilters();
  Task<void> loadGridFilterOptions();
  void toggleDraftFilterOption(const std::string& groupKey, const std::string& value, bool selected);
  Task<void> removeActiveFilterChip(const std::string& chipKey);
  std::vector<std::pair<std::string, std::string>> activeFilterChips() const;
  std::string filterButtonText() const;
  int activeGridFilterCount() const { return activeGridFilter.activeCount(); }
  Task<void> onSubmitted(std::string text);
  Task<void> clearSearchFilter();
  Task<void> onSorted(std::string columnKey, SortMark mark);
  Task<void> onPageNavigationEnd(int pageIndex);
  Task<void> changeRowsPerPage(int size);
  double calculatePageCount() const;
  Task<void> refreshDataSource();
  // Page one and the count for the search text, then the grid and the
  // regions given are brought up to date.
  Task<void> _reloadFirstPage(std::string searchText, std::vector<std::string> regionIds);

  // ---- scan session
  Completion<void> reScan(ScanDiagSource source);
  Task<void> stopScan();
  void startScanTimer();
  void stopScanTimer();
  Task<void> _reScanImpl(ScanDiagSource source);
  Task<std::vector<ScanIpModel>> _resolveScanIpTargets(std::vector<std::string> segments, std::int64_t gen);
  Task<void> _multiPingAction(std::vector<ScanIpModel> distinct, int workers);
  void _onScanIsolateMessage(const Message& message);
  Task<void> _finishScanSession(ScanRunSummary summary, std::int64_t gen, std::int64_t startMs);
  Task<void> _stopActiveScanSession();
  // Leaves the running session behind: the worker is told to cancel it, its
  // summary and unsaved results go, and a new generation begins.
  void _dropActiveSession();
  // Waits for the scan's batched saves; a failure or time-out of the wait is
  // noted in the diagnostics under that phase.
  Task<void> _awaitScanSaveChain(const char* diagPhase);
  void _abortRescanIfStale(std::int64_t gen);
  // The scan is over for the reason given: the flag goes off and the
  // progress counters back to 0.
  void _endScanProgress(const std::string& reason);
  void _setIsScanning(bool value, const std::string& reason,
                      std::optional<ScanDiagSource> source = std::nullopt);
  void _autoScanTick();

  // ---- ingest, batched save, grid refresh
  void _ingestScanResult(const std::vector<std::string>& payloads, std::int64_t gen);
  void _scheduleScanSaveBufferFlush(std::int64_t gen);
  Task<void> _flushScanSaveBuffer(std::int64_t gen);
  Task<void> _saveScanBatchWithRetry(std::vector<MachineLogModel> batch, std::int64_t gen);
  void _scheduleScanGridRefreshAfterSave(std::int64_t gen);
  Task<void> _doScanGridRefresh(std::int64_t gen);
  void _resetScanSaveBuffer();
  void _chainSaveFlush(std::int64_t gen);
  // Counts the rows of the active filter and the search text into dataCount.
  Task<void> _loadCount(std::string searchText, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                        std::string timeoutMessage = "timed out");
  // Counts that overlap: the one issued last decides dataCount, whichever
  // finishes last, as with the page loads.
  void _applyCount(std::uint64_t seq, std::int64_t count) {
    if (seq <= _countApplied) return;
    _countApplied = seq;
    dataCount = count;
  }
  // When the pending grid refresh first became due: saves that keep
  // postponing it may not push it past kScanRefreshMaxGap from there.
  std::optional<std::chrono::steady_clock::time_point> _refreshWantedSince;
  // The wait before the next scan grid refresh, for a save that ends now.
  std::chrono::milliseconds _scanGridRefreshDelay(std::chrono::steady_clock::time_point now);

  // ---- diagnostics heartbeat
  void _startDiagHeartbeat();
  void _diagHeartbeatTick();

  // The scan worker's handle (created at its first use).
  ScanIsolateHost& scanIsolateHost();
  bool scanIsolateReady();

  // For tests: the timers' state.
  bool autoScanTimerActive() const { return _autoScanTimer.active(); }
  bool scanGridRefreshTimerActive() const { return _scanGridRefreshTimer.active(); }
  Completion<void> scanSaveChain() const { return _scanSaveChain; }
  Completion<void> reScanChain() const { return _reScanChain; }
  bool closed() const { return _life.isCancelled(); }
  // For tests: the batch save of the scan (the machine-record table's by
  // default).
  using BatchSave = std::function<Completion<void>(std::vector<MachineLogModel>)>;
  void setBatchSave(BatchSave save) { _batchSave = std::move(save); }
  // For tests: the entry of the scan worker started by this controller.
  void setScanIsolateEntry(WorkerHandle::Entry entry) { _scanIsolateEntry = std::move(entry); }

  // Upper bound between two grid refreshes while saves keep coming.
  static constexpr std::chrono::milliseconds kScanRefreshMaxGap{3300};

 private:
  std::shared_ptr<PcHomeScreen> _screen;
  // Cancelled by onClose: every wait of the controller's tasks gives up with
  // CancelledError, and nothing that resumes afterwards touches the
  // controller.
  CancelToken _life;
  std::vector<sigc::connection> _connections;

  Completion<void> _reScanChain;
  Completion<void> _scanSaveChain;
  LoopTimer _autoScanTimer;
  LoopTimer _scanSaveFlushTimer;
  LoopTimer _scanGridRefreshTimer;
  LoopTimer _diagHeartbeatTimer;

  std::shared_ptr<ScanIsolateHost> _scanIsolateHost;
  std::shared_ptr<PcHomeScheduledCommands> _scheduledCommands;
  WorkerHandle::Entry _scanIsolateEntry;
  BatchSave _batchSave;
  std::uint64_t _countIssued = 0;
  std::uint64_t _countApplied = 0;

  std::optional<std::chrono::steady_clock::time_point> _lastHeartbeatTick;
  bool _heartbeatEmitted = false;
  std::optional<DiagHeartbeatSnapshot> _lastHeartbeatSnapshot;

  void _alert(const std::string& title, const std::string& message);
  void _toast(const std::string& text);
  void detach(Task<void> task, const char* name);
};

}  // namespace quelt
