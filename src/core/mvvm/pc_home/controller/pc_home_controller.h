#pragma once
// The controller behind the desktop fleet page: the view model its screen
// binds to. Its public part is what the screen (and the settings page, the
// schedule jobs) read and call; its state is private. The scan sessions run
// beside it in a ScanSession; the conversion of answers is free functions.
// Everything here runs on the main loop; worker messages arrive there as
// events. Tests reach the internals through PcHomeControllerProbe.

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
#include "core/mvvm/pc_home/controller/command_batch.h"
#include "core/mvvm/pc_home/controller/command_dialogs.h"
#include "core/mvvm/pc_home/controller/change_ip_session.h"
#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/mvvm/pc_home/controller/monitor_log_schedule.h"
#include "core/mvvm/pc_home/controller/upgrade_session.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_home/controller/scan_session.h"
#include "core/mvvm/pc_home/datasource/pc_table_data_source.h"
#include "core/platform/loop_timer.h"
#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/utils/grid_columns.h"
#include "core/utils/isolate/scan_tuning.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/log/diag_log.h"

namespace quelt {

struct PoolModel;
struct PcHomeControllerProbe;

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
  GridColumnDef::Kind kind = GridColumnDef::Kind::text;
  GridColumnDef::Display display = GridColumnDef::Display::plain;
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

// The controller as the settings page sees it, registered while the
// controller lives; once it has closed every call does nothing.
class PcHomeSettingsPort : public FleetSettingsPort {
 public:
  PcHomeSettingsPort(PcHomeController* controller, CancelToken life) : _c(controller), _life(std::move(life)) {}
  void startScanTimer() override;
  void stopScanTimer() override;
  Task<void> refreshDataSource() override;
  void bumpGridForLocale() override;
  void setTempUnitLabel(const std::string& label) override;
  Task<void> openMonitorLogPath() override;
  Task<void> stopMonitorLog(bool resetCycleCount) override;
  bool monitorActive() const override;
  double monitorLogProgress() const override;
  RefreshRegions* monitorRegions() override;

 private:
  PcHomeController* _c;
  CancelToken _life;
};

class PcHomeController : public Lifecycle,
                         private ScanSessionOwner,
                         private CommandBatchPage,
                         private ChangeIpSessionOwner,
                         private UpgradeSessionOwner,
                         private MonitorLogScheduleOwner {
 public:
  // Without a backend, the application's services serve the controller.
  explicit PcHomeController(std::shared_ptr<PcHomeScreen> screen = nullptr,
                            std::shared_ptr<PcHomeBackend> backend = nullptr);
  ~PcHomeController() override;

  void onInit() override;
  void onReady() override;
  void onClose() override;

  // The screen that shows the controller. A rebuilt page attaches its new
  // screen; a page that goes detaches its own (a newer one stays). The
  // controller keeps no screen alive.
  void attachScreen(const std::shared_ptr<PcHomeScreen>& screen);
  void detachScreen(const PcHomeScreen* screen);
  bool closed() const { return _life.isCancelled(); }

  // ---- general and grid state
  RefreshRegions& regions() { return _regions; }
  PcTableDataSource& dataSource() { return _dataSource; }
  const PcTableDataSource& dataSource() const { return _dataSource; }
  std::int64_t dataCount() const { return _dataCount; }
  int rowsPerPage() const { return _rowsPerPage; }
  int currentPage() const { return _currentPage; }
  const std::optional<std::string>& sortField() const { return _sortField; }
  const std::string& sortDir() const { return _sortDir; }
  const std::string& tempUnitText() const { return _tempUnitText; }
  // The settings page's unit change (" °C " or " °F ").
  void setTempUnitText(std::string text) { _tempUnitText = std::move(text); }
  // The search box's text holder.
  Observable<std::string>& searchInput() { return _searchInput; }
  const Observable<std::string>& searchInput() const { return _searchInput; }
  const std::shared_ptr<LiveGrid>& gridStateManager() const { return _gridStateManager; }
  const GridSelection& selectedRows() const { return _selectedRows; }
  const std::optional<std::int64_t>& selectionAnchorId() const { return _selectionAnchorId; }

  // The grid's loaded event: the controller keeps the grid, sets its check
  // marks, and after the next frame (while that grid is still the current
  // one) clears its current cell and fits the column widths.
  void onGridLoaded(std::shared_ptr<LiveGrid> grid);
  void refreshGridAfterDataLoad();
  void reSelectGridRows();

  // ---- columns
  const std::vector<std::string>& columnOrder() const { return _columnOrder; }
  const std::set<std::string>& frozenColumns() const { return _frozenColumns; }
  const CustomColumnsModel& customColumns() const { return _customColumns; }
  int gridRebuildCounter() const { return _gridRebuildCounter; }
  std::vector<GridColumnSpec> gridColumns() const;
  std::string getColumnName(const std::string& key) const;
  bool getColumnVisibility(const std::string& key) const;
  void scheduleGridColumnWidthFit();
  void syncColumnOrderFromGrid();
  void onChangeCustomColumns(const CustomColumnsModel& model);
  void bumpGridForLocale();

  // ---- filter, search, paging, sort
  const MachineGridFilterModel& activeGridFilter() const { return _activeGridFilter; }
  const MachineGridFilterModel& draftGridFilter() const { return _draftGridFilter; }
  // The filter page starts its draft from a copy of the active filter.
  void setDraftGridFilter(MachineGridFilterModel filter) { _draftGridFilter = std::move(filter); }
  // Group key -> its options and their counts, for the filter page.
  const std::map<std::string, std::vector<std::string>>& filterOptions() const { return _filterOptions; }
  const std::map<std::string, std::map<std::string, std::int64_t>>& filterOptionCounts() const {
    return _filterOptionCounts;
  }
  Task<void> applyDraftGridFilter();
  Task<void> clearAllGridFilters();
  Task<void> loadGridFilterOptions();
  void toggleDraftFilterOption(const std::string& groupKey, const std::string& value, bool selected);
  Task<void> removeActiveFilterChip(const std::string& chipKey);
  std::vector<std::pair<std::string, std::string>> activeFilterChips() const;
  std::string filterButtonText() const;
  int activeGridFilterCount() const { return _activeGridFilter.activeCount(); }
  Task<void> onSubmitted(std::string text);
  Task<void> clearSearchFilter();
  Task<void> onSorted(std::string columnKey, SortMark mark);
  Task<void> onPageNavigationEnd(int pageIndex);
  Task<void> changeRowsPerPage(int size);
  double calculatePageCount() const;
  Task<void> refreshDataSource();

  // ---- scan
  const Observable<bool>& isScanning() const { return _scan.isScanning(); }
  std::int64_t scanCounter() const { return _scan.scanCounter(); }
  std::int64_t allScanCount() const { return _scan.allScanCount(); }
  Completion<void> reScan(ScanDiagSource source) { return _scan.reScan(source); }
  Task<void> stopScan() { return _scan.stopScan(); }
  void startScanTimer();
  void stopScanTimer();

  // ---- selection, row menu, machine web page
  // A check box of the grid: the check-all box selects the page's rows
  // (rows of other pages stay) or empties the whole selection; a row's box
  // ticks or unticks that row, or with Shift held the range from the last
  // single tick.
  void handleGridRowChecked(const GridRowCheckEvent& event);
  void handleGridCellSelected(const std::string& field, std::optional<std::size_t> rowIndex);
  // Makes the cell the grid's current one; an error is ignored.
  void focusGridCell(const std::string& field, std::optional<std::size_t> rowIndex);
  // The row menu of a secondary tap: detail, log export, web page, copy row.
  Task<void> showContextMenu(ScreenPoint at, std::int64_t id, std::string ip, std::optional<std::string> cpu,
                             GridRow row);
  static std::vector<ContextMenuEntry> _buildContextMenuItems();
  // A double tap: the machine's web page, with the IP and CPU from the
  // stored record where the row has none.
  Task<void> openMinerByGoogleByLogId(std::int64_t id, std::string ip, std::optional<std::string> cpu);
  // Opens the machine's web page in the system's browser; for an Orvane
  // machine logged in with its place's login (or the device's default
  // account).
  Task<void> openMinerByGoogle(std::string ip, std::optional<std::string> cpu,
                               std::optional<std::string> machineType, std::optional<std::string> placeId);

  // ---- live read of one machine
  // Asks the machine again, saves the fresh record over the stored one and
  // reloads the shown page; gives the raw answers, "" when it did not
  // answer or a step failed.
  Task<std::string> getNewMachineDetail(MachineLogModel stored);
  Task<std::string> getNewMachineDetailAntminer(MachineLogModel stored);

  // ---- command bar and command batches
  // A button of the command bar by its key: the simple commands, the pages,
  // the export.
  void onSegmentPressed(const std::string& key);
  // The batch of the simple commands and of the schedule jobs (showSnackBar
  // false: no summary). Completes once the worker has started.
  Task<void> multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                               bool showSnackBar = true);
  // The summary of a batch; it closes the page that started the batch.
  void showSnackMessage(std::vector<std::string> successes, std::vector<std::string> failures,
                        LayerHandle startedBy = 0);
  // A selected row as a command target: its IP (before any "-"), port 4028
  // and the cells the commands read.
  static ScanIpModel _scanIpFromGridRow(const GridRow& row);
  // The selection as targets with only their IP and port.
  std::vector<ScanIpModel> _selectedScanIpList() const;

  // ---- pool, mode and free-text pages
  CommandDialogs& dialogs() { return _dialogs; }
  void selectPool(const PoolModel& preset);
  void setWorkType(int type);
  Task<void> changePool();
  void changeSwitchMode(const std::string& mode);
  void setRestartType(int type);
  Task<void> saveSwitchMode();
  void sendCommand();
  // The common close of the modal pages: the topmost page goes (with
  // popRoute), a running upgrade ends, the LED pollers end, and the pages'
  // inputs return to their defaults.
  void closeDialog(bool popRoute = true);


  // ---- change of IP, firmware upgrade, log monitoring: sessions beside the
  // controller, which their pages bind to
  ChangeIpSession& changeIpSession() { return _changeIp; }
  UpgradeSession& upgradeSession() { return *_upgrade; }
  MonitorLogSchedule& monitorLogSchedule() { return _monitorLog; }
  // The upgrade page's close: asks first while an upgrade runs.
  Task<void> requestCloseUpgradeSheet(bool popRoute = true);
  // What the fleet page's monitor indicator and the settings page call.
  Task<void> stopMonitorLog(bool resetCycleCount = true) { return _monitorLog.stopMonitorLog(resetCycleCount); }
  Task<void> openMonitorLogPath() { return _monitorLog.openMonitorLogPath(); }
  double monitorLogProgress() const { return _monitorLog.monitorLogProgress(); }
  bool monitorActive() const { return _monitorLog.monitorActive(); }
  bool monitorRunning() const { return _monitorLog.monitorRunning(); }

 private:
  friend struct PcHomeControllerProbe;

  // ---- what the scan session asks of the page
  void scanSetupStarted() override;
  void scanRecordsDeleted() override;
  Task<void> scanGridLoadPage(std::chrono::milliseconds limit, std::string timeoutMessage) override;
  Task<void> scanGridCount(std::chrono::milliseconds limit, std::string timeoutMessage) override;
  void scanGridShow() override { _syncGridAfterLoadPage(); }
  std::int64_t scanDataCount() const override { return _dataCount; }
  void scanProgressChanged() override { _regions.update({"scan_progress_indicator"}); }
  void scanAlert(const std::string& title, const std::string& message) override { _alert(title, message); }
  // A page load that outlived its time limit: once it ends, and when its rows
  // are the ones the data source shows, the grid and the count follow them.
  Task<void> _showLatePageLoad(Completion<void> load, std::uint64_t issued);

  // ---- selection, row menu, machine web page
  void _applyShiftRangeCheck(std::int64_t anchorId, bool checked, LiveGrid& grid, std::int64_t targetId,
                             const GridRow& targetRow);
  void _copyRow(const GridRow& row);
  void _buildMachineDetailDialog(std::int64_t id);
  Task<std::string> _computeHashAndConcat(std::string ip, std::string password);
  Task<std::string> _getRoundNum(std::string ip);
  Task<void> _launchMinerExternalUrl(std::string url);
  Task<void> _openAutoLoginPage(std::string ip, std::string username, std::string password);

  // ---- live read
  Task<void> _saveDetailAndReload(MachineLogModel record, PoolUsers users);

  // ---- command bar, batches and pages
  std::vector<ScanIpModel> _selectedMachines() const;
  LayerHandle _openSheet(const SheetRequest& request);
  void _closeSheet(LayerHandle handle);
  bool _closeTopmostSheet();
  LayerHandle _showDelayDialog();
  void _openPage(PcHomeSheet which, const SheetRequest& request);
  LayerHandle _sheetHandle(PcHomeSheet which) const;
  void _buildChangeIpDialog();
  void _buildSwitchModeDialog();
  void _buildSendCommandDialog();
  void _buildChangePoolDialog();
  void _buildUpgradeDialog();
  void _buildLogMonitorDialog();
  Task<bool> _confirm(std::string title, std::string message);
  Task<void> _buildCommonCommandDialog(std::string key);
  Task<void> _multiCommonAction(CommandBatchRequest request);
  // manualNetwork: the change-of-IP page's flag as its save read it; none
  // reads it now.
  Task<void> _runCommandBatch(CommandBatchRequest request, std::optional<bool> manualNetwork = std::nullopt);
  Task<void> _showFailedMachines(std::string ips);
  // What a batch asks of the page.
  void batchAlert(const std::string& title, const std::string& message) override;
  void batchReplies(const std::vector<std::pair<std::string, std::string>>& replies) override;
  void batchSummary(std::vector<std::string> successes, std::vector<std::string> failures,
                    LayerHandle startedBy) override;
  void batchClosePage(LayerHandle page) override;

  // ---- exports
  Task<void> _export();
  Task<void> _exportCsv();
  Task<void> _exportLog(std::int64_t id);
  Task<std::optional<std::string>> pickDirectory();
  void _exportedAlert(const std::string& path);

  // ---- state and life cycle
  Task<void> _initData();
  void _syncGridAfterLoadPage(std::vector<std::string> regionIds = {});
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
  void sanitizeColumnOrder();
  void fitColumnWidthsToContent();

  // ---- query
  bool _shouldSkipUserDbQuery(const std::string& operation);
  Task<void> _commitGridFilter(MachineGridFilterModel filter,
                               std::optional<std::string> logMessage = std::nullopt);
  // Page one and the count for the search text, then the grid and the
  // regions given are brought up to date.
  Task<void> _reloadFirstPage(std::string searchText, std::vector<std::string> regionIds);
  // Counts the rows of the active filter and the search text into dataCount.
  Task<void> _loadCount(std::string searchText, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                        std::string timeoutMessage = "timed out");
  // Counts that overlap: the one issued last decides dataCount, whichever
  // finishes last, as with the page loads.
  void _applyCount(std::uint64_t seq, std::int64_t count) {
    if (seq <= _countApplied) return;
    _countApplied = seq;
    _dataCount = count;
  }

  // ---- automatic scan and diagnostics heartbeat
  void _autoScanTick();
  void _startDiagHeartbeat();
  void _diagHeartbeatTick();

  // ---- what the sessions ask of the page
  std::vector<GridRow> changeIpSelectedRows() const override;
  void changeIpUpdate(const std::vector<std::string>& regions) override;
  void changeIpAlert(const std::string& title, const std::string& message) override;
  Task<bool> changeIpConfirm(ConfirmRequest request) override;
  void changeIpSendBatch(std::vector<std::string> cmdList, std::vector<ScanIpModel> machines,
                         bool manualNetwork) override;
  int changeIpPollerLimit() const override;
  std::vector<ScanIpModel> upgradeSelectedMachines() const override;
  void upgradeUpdate(const std::vector<std::string>& regions) override;
  void upgradeAlert(const std::string& title, const std::string& message, bool lookUp) override;
  Task<bool> upgradeConfirm(ConfirmRequest request) override;
  Task<std::optional<std::string>> upgradePickFile(std::vector<std::string> extensions) override;
  std::vector<ScanIpModel> monitorSelectedTargets() const override;
  std::vector<std::int64_t> monitorSelectedIds() const override;
  void monitorUpdate(const std::vector<std::string>& regions) override;
  void monitorAlert(const std::string& title, const std::string& message) override;
  void monitorSnackBar(const std::string& textKey, std::function<void()> onClosed) override;
  void monitorClosePage() override;
  bool monitorScanActive() const override;
  void monitorEnsureSettingsController() override;
  void monitorRepaintSettings() override;
  Task<void> monitorOpenFolder(std::string path) override;
  std::vector<GridRow> _selectedGridRows() const;
  // Texts (buttons too) are keys; looked up here.
  Task<bool> _confirm(ConfirmRequest request);

  void _alert(const std::string& title, const std::string& message);
  void _toast(const std::string& text);
  void detach(Task<void> task, const char* name) { detachTask(std::move(task), name); }

  // Cancelled by onClose: every wait of the controller's tasks gives up with
  // CancelledError, and nothing that resumes afterwards touches the
  // controller.
  CancelToken _life;
  std::shared_ptr<PcHomeBackend> _backend;
  std::weak_ptr<PcHomeScreen> _screen;
  std::vector<sigc::connection> _connections;

  RefreshRegions _regions;
  PcTableDataSource _dataSource;
  std::int64_t _dataCount = 0;
  int _rowsPerPage = 500;
  int _currentPage = 1;
  std::optional<std::string> _sortField;
  std::string _sortDir = "asc";
  std::string _tempUnitText = " °C ";
  Observable<std::string> _searchInput{std::string()};
  std::shared_ptr<LiveGrid> _gridStateManager;
  GridSelection _selectedRows;
  std::optional<std::int64_t> _selectionAnchorId;

  std::vector<std::string> _columnOrder;
  std::set<std::string> _frozenColumns{"id", "sequence", "ip"};
  CustomColumnsModel _customColumns;
  std::map<std::string, ColumnPropertiesModel> _columnProperties;
  int _gridRebuildCounter = 0;

  MachineGridFilterModel _activeGridFilter;
  MachineGridFilterModel _draftGridFilter;
  std::map<std::string, std::vector<std::string>> _filterOptions;
  std::map<std::string, std::map<std::string, std::int64_t>> _filterOptionCounts;


  // The web interface's port of the machines (tests reach fakes on others).
  int _machineWebPort = 80;

  CommandDialogs _dialogs{_backend->deviceAccount()};
  // The pages this controller opened, in the order opened.
  std::vector<OpenedLayer<void>> _openSheets;
  std::map<PcHomeSheet, LayerHandle> _sheetHandles;
  // How batches start their workers (tests give fakes' ports and scripts).
  CommandWorkerStart _startCommandWorker;
  CommandIsolateHooks _commandHooks;

  LoopTimer _autoScanTimer;
  LoopTimer _diagHeartbeatTimer;
  std::shared_ptr<PcHomeScheduledCommands> _scheduledCommands;
  std::shared_ptr<PcHomeSettingsPort> _settingsPort;
  std::uint64_t _countIssued = 0;
  std::uint64_t _countApplied = 0;
  std::optional<std::chrono::steady_clock::time_point> _lastHeartbeatTick;
  bool _heartbeatEmitted = false;
  std::optional<DiagHeartbeatSnapshot> _lastHeartbeatSnapshot;

  ChangeIpSession _changeIp{*this, _life};
  // Shared: an upgrade under way outlives the controller.
  std::shared_ptr<UpgradeSession> _upgrade =
      std::make_shared<UpgradeSession>(static_cast<UpgradeSessionOwner&>(*this), _life);
  MonitorLogSchedule _monitorLog{*this, _life};

  // Declared last: its end cancels the running session, which may still
  // call on the state above.
  ScanSession _scan{*this, _life, _backend};
};

}  // namespace quelt
