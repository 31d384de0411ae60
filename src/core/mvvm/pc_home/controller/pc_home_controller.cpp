// State, life cycle, scan sessions, ingest, batched saves and the scan's grid
// refresh of the fleet controller. Columns, the grid query and the conversion
// of answers live in the sibling files.

#include "core/mvvm/pc_home/controller/pc_home_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/bounded_json.h"
#include "core/platform/clock.h"
#include "core/utils/grid_columns.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

using namespace std::chrono_literals;

namespace {

// Drives the fleet page from opening to closing: it restores stored state, loads rows and their
// count, runs the timers, and reacts to place changes and to the scan session. Rows go through
// _dataSource and the total through _loadCount; both then reach the page through the live grid
// when there is one, or through named refresh regions. onInit must restore the filter before the
// first load, which is given that filter. Timers, tasks and registered ports hold copies of _life,
// and its cancellation in onClose or the destructor keeps late callbacks off the controller.
std::string nullable(const std::optional<std::string>& v) { return v ? *v : "null"; }

// The local time as "yyyy-MM-dd hh:mm:ss" with the hour on the 12-hour clock.
std::string twelveHourStamp() {
  auto now = Clock::current().now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %I:%M:%S", &tm);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and life cycle

PcHomeController::PcHomeController(std::shared_ptr<PcHomeScreen> screen, std::shared_ptr<PcHomeBackend> backend)
    : _backend(backend ? std::move(backend) : servicesBackend()), _screen(screen) {
  // _backend is already set here, as it must be: it is declared ahead of _dialogs and _scan, whose
  // initialisers read it. The query has to be in place before onInit asks for the first page.
  _dataSource.setPageQuery(_backend->pageQuery());
  for (const auto& column : gridColumnTable()) {
    ColumnPropertiesModel p;
    p.allowSorting = column.allowSorting;
    p.minWidth = column.minWidth;
    _columnProperties[std::string(column.key)] = p;
  }
}

// Covers a controller destroyed without onClose. After onClose the connection list is already
// empty, and the other steps simply run again. A port still held elsewhere keeps its raw pointer,
// so the cancelled token is what stops it from using that pointer.
PcHomeController::~PcHomeController() {
  for (auto& c : _connections) c.disconnect();
  _scan.close();
  _upgrade->ownerClosed();
  _life.cancel();
}

void PcHomeController::attachScreen(const std::shared_ptr<PcHomeScreen>& screen) { _screen = screen; }

void PcHomeController::detachScreen(const PcHomeScreen* screen) {
  if (_screen.lock().get() == screen) _screen.reset();
}

// The screen is held only for the length of the call; with none attached the message is dropped.
void PcHomeController::_alert(const std::string& title, const std::string& message) {
  if (auto screen = _screen.lock()) screen->showAlert(lookupText(title), lookupText(message));
}

void PcHomeController::_toast(const std::string& text) {
  if (auto screen = _screen.lock()) screen->showToast(lookupText(text));
}

// The token is tested first because _c may point to a destroyed controller once the page has
// closed. The same order holds in every method of both ports.
bool PcHomeScheduledCommands::isScanning() const { return !_life.isCancelled() && _c->isScanning().get(); }

Task<void> PcHomeScheduledCommands::multiCommonAction(std::vector<ScanIpModel> machines,
                                                      std::vector<std::string> cmdList, bool showSnackBar) {
  if (_life.isCancelled()) {
    logger().error(fmt::format("multiCommonAction: the fleet page has closed; nothing was sent to {} machines",
                               machines.size()));
    co_return;
  }
  // A cancellation while the batch is starting is not caught here, unlike in the settings port, so
  // it reaches the job that awaits this task.
  auto started = _c->multiCommonAction(std::move(machines), std::move(cmdList), showSnackBar);
  co_await std::move(started);
}

// ---------------------------------------------------------------------------
// The settings page's view of the controller

void PcHomeSettingsPort::startScanTimer() {
  if (!_life.isCancelled()) _c->startScanTimer();
}
void PcHomeSettingsPort::stopScanTimer() {
  if (!_life.isCancelled()) _c->stopScanTimer();
}
Task<void> PcHomeSettingsPort::refreshDataSource() {
  if (_life.isCancelled()) co_return;
  // The test above covers a call made after the page closed; the catch covers a page that closes
  // during the wait.
  try {
    auto refreshed = _c->refreshDataSource();
    co_await std::move(refreshed);
  } catch (const CancelledError&) {
    // The fleet page closed meanwhile: there is no grid left to refresh.
  }
}
void PcHomeSettingsPort::bumpGridForLocale() {
  if (!_life.isCancelled()) _c->bumpGridForLocale();
}
void PcHomeSettingsPort::setTempUnitLabel(const std::string& label) {
  // The label is part of the drawn table, so changing the text alone would leave the old unit on
  // screen until the next redraw.
  if (_life.isCancelled()) return;
  _c->setTempUnitText(label);
  _c->regions().update({"data_table"});
}
Task<void> PcHomeSettingsPort::openMonitorLogPath() {
  if (_life.isCancelled()) co_return;
  try {
    auto opened = _c->openMonitorLogPath();
    co_await std::move(opened);
  } catch (const CancelledError&) {
  }
}
Task<void> PcHomeSettingsPort::stopMonitorLog(bool resetCycleCount) {
  if (_life.isCancelled()) co_return;
  try {
    auto stopped = _c->stopMonitorLog(resetCycleCount);
    co_await std::move(stopped);
  } catch (const CancelledError&) {
  }
}
bool PcHomeSettingsPort::monitorActive() const { return !_life.isCancelled() && _c->monitorActive(); }
double PcHomeSettingsPort::monitorLogProgress() const {
  return _life.isCancelled() ? 0.0 : _c->monitorLogProgress();
}
// Callers must test for null, and must not keep the pointer past the controller's life, since it
// points into the controller.
RefreshRegions* PcHomeSettingsPort::monitorRegions() { return _life.isCancelled() ? nullptr : &_c->regions(); }

void PcHomeController::onInit() {
  // The first controller to register keeps the place. A later one leaves its own pointer null,
  // which also tells its onClose that it has nothing to remove.
  if (!Registry::instance().isRegistered<ScheduledCommandSink>()) {
    _scheduledCommands = std::make_shared<PcHomeScheduledCommands>(this, _life);
    Registry::instance().put<ScheduledCommandSink>(_scheduledCommands);
  }
  if (!Registry::instance().isRegistered<FleetSettingsPort>()) {
    _settingsPort = std::make_shared<PcHomeSettingsPort>(this, _life);
    Registry::instance().put<FleetSettingsPort>(_settingsPort);
  }
  _connections.push_back(_backend->listenCurrentPlace(
      [this, life = _life](std::optional<std::string> id, std::optional<std::string> name) {
        if (life.isCancelled()) return;
        detach(_onPlaceChanged(std::move(id), std::move(name)), "place change");
      }));
  _loadColumnState();
  _restoreGridFilter();
  detach(_dataSource.fetchInitialData(_currentPage, _rowsPerPage, _activeGridFilter, _searchInput.get(), _sortDir,
                                     _sortField),
         "first page load");
  _loadCustomColumns();
  detach(
      createDirectoryIfNotExists(std::filesystem::current_path().string() + "/" + kMonitorFolder),
      "monitor-log folder");
  // startScanTimer returns early when the scan loop is switched off, and would then leave an older
  // timer running; hence the separate cancel.
  _autoScanTimer.cancel();
  startScanTimer();
  _startDiagHeartbeat();
}

// onInit starts the load of the rows; the count that the pager needs is fetched here.
void PcHomeController::onReady() { detach(_initData(), "_initData"); }

void PcHomeController::onClose() {
  // Everything connected to the controller goes first, then every waiting
  // task is told to give up; nothing that resumes afterwards touches it.
  for (auto& c : _connections) c.disconnect();
  _connections.clear();
  if (_scheduledCommands) {
    // Only this controller's own registration is removed; if another object has taken the place
    // meanwhile, it stays.
    if (Registry::instance().tryFind<ScheduledCommandSink>() == _scheduledCommands)
      Registry::instance().remove<ScheduledCommandSink>();
    _scheduledCommands.reset();
  }
  if (_settingsPort) {
    if (Registry::instance().tryFind<FleetSettingsPort>() == _settingsPort) Registry::instance().remove<FleetSettingsPort>();
    _settingsPort.reset();
  }
  _autoScanTimer.cancel();
  _diagHeartbeatTimer.cancel();
  DiagLog::resetHeartbeat();
  _monitorLog.close();
  // The LED pollers end as a closing page ends them.
  _changeIp.close();
  // An upgrade under way goes on (the width switch closes the controller
  // too); it asks nothing more of this controller.
  _upgrade->ownerClosed();
  // The session's cancel reaches the worker before the waits are cut short.
  _scan.close();
  _life.cancel();
}

Task<void> PcHomeController::_initData() {
  auto counted = _loadCount(_searchInput.get());
  co_await std::move(counted);
  auto unit = backend::getInt("tempUnitKey");
  // No stored value, or 1, gives Celsius; any other number, such as 0 or 2, gives Fahrenheit.
  _tempUnitText = (unit && *unit != 1) ? " °F " : " °C ";
  _regions.update({"pc_home", "data_table", "data_pager", "segment_button"});
}

// ---------------------------------------------------------------------------
// What the scan session asks of the page

void PcHomeController::scanSetupStarted() {
  if (!_searchInput.get().empty()) _searchInput.set(std::string());
  _activeGridFilter = {};
  _draftGridFilter = {};
  // The emptied filter is also stored for the current place, so the next restore does not bring
  // back the one in use before the scan.
  _cacheActiveGridFilter();
  _clearSelection();
  // _clearSelection empties only the id set; this call takes the ticks off the grid to match.
  reSelectGridRows();
  _regions.update({"segment_button", "grid_filter", "home_search"});
}

void PcHomeController::scanRecordsDeleted() {
  _currentPage = 1;
  _dataSource.cleanData();
  // The zero takes a fresh number so that a count still under way cannot overwrite it. If that
  // count was issued as 7, the zero is applied as 8, and the late result is dropped because 7 <=
  // 8.
  _applyCount(++_countIssued, 0);
  _clearSelection();
  // Without a grid, the next load that brings rows redraws the table region instead of filling the
  // old grid, and onGridLoaded then hands in the new one.
  _gridStateManager.reset();
  _regions.update({"data_table", "data_pager"});
}

Task<void> PcHomeController::scanGridLoadPage(std::chrono::milliseconds limit, std::string timeoutMessage) {
  auto life = _life;
  _currentPage = 1;
  // Started as a completion so that it can be awaited twice: here with the limit, and again in
  // _showLatePageLoad if the limit passes.
  auto load = startTask(
      _dataSource.loadPage(1, _rowsPerPage, _searchInput.get(), _sortDir, _sortField, _activeGridFilter));
  // Read before the first wait, since any load issued during the wait would move this number on.
  const auto issued = _dataSource.lastIssuedLoad();
  try {
    co_await load.until(life, limit, std::move(timeoutMessage));
  } catch (const TimeoutError&) {
    // The time limit ends only the wait, not the load. The caller still gets the timeout, while
    // the detached task shows the rows if they arrive later.
    detach(_showLatePageLoad(load, issued), "late scan grid load");
    throw;
  }
}

Task<void> PcHomeController::_showLatePageLoad(Completion<void> load, std::uint64_t issued) {
  auto life = _life;
  // No limit this time: the wait ends with the load or with the controller. If load 5 timed out
  // and load 6 has been applied since, the test below finds 6 instead of 5 and leaves the grid
  // alone.
  co_await load.until(life);
  if (_dataSource.lastAppliedLoad() != issued) co_return;  // a newer load's rows are shown
  auto counted = _loadCount(_searchInput.get());
  co_await std::move(counted);
  _syncGridAfterLoadPage();
}

Task<void> PcHomeController::scanGridCount(std::chrono::milliseconds limit, std::string timeoutMessage) {
  return _loadCount(_searchInput.get(), limit, std::move(timeoutMessage));
}

Task<void> PcHomeController::_loadCount(std::string searchText,
                                        std::optional<std::chrono::milliseconds> limit,
                                        std::string timeoutMessage) {
  auto life = _life;
  // Numbered before the wait, so the order of issue decides, not the order of finishing. A count
  // that fails or times out uses up its number without applying it, so gaps are normal.
  const auto seq = ++_countIssued;
  auto count =
      _backend->selectCount(_activeGridFilter, searchText).until(life, limit, std::move(timeoutMessage));
  // A cancelled wait throws here, before the next line can touch a controller that is gone.
  const auto n = co_await count;
  _applyCount(seq, n);
}

Task<void> PcHomeController::createDirectoryIfNotExists(std::string path) {
  auto life = _life;
  // The disk work runs on the database thread and uses only its own copy of the path, never the
  // controller.
  auto folderCreated = guarded(DbThread::shared().post([path]() {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return false;
    // exists reports false when the check itself fails, so creation is still tried; this overload
    // throws if it cannot create the folder.
    std::filesystem::create_directories(path);
    return true;
  }),
                    life);
  auto created = co_await folderCreated;
  logger().info((created ? "创建了文件夹: " : "文件夹已存在: ") + path);
}

// ---------------------------------------------------------------------------
// Grid state

void PcHomeController::_syncGridAfterLoadPage(std::vector<std::string> regionIds) {
  std::vector<std::string> all{"data_pager"};
  all.insert(all.end(), regionIds.begin(), regionIds.end());
  if (!_dataSource.rows().empty()) {
    // Taken before the refresh, so the choice below rests on what the refresh found. Without a
    // grid, the refresh has already updated the table and pager, and only the caller's regions
    // remain.
    const bool hadGrid = static_cast<bool>(_gridStateManager);
    refreshGridAfterDataLoad();
    if (!hadGrid) {
      if (!regionIds.empty()) _regions.update(regionIds);
      return;
    }
    _regions.update(all);
    return;
  }
  // An empty page drops the grid and redraws the table region. With "grid_filter" passed in, the
  // update covers data_pager, grid_filter and data_table.
  _gridStateManager.reset();
  all.push_back("data_table");
  _regions.update(all);
}

void PcHomeController::refreshGridAfterDataLoad() {
  if (!_gridStateManager) {
    _regions.update({"data_table", "data_pager"});
    return;
  }
  try {
    // The local copy keeps the grid alive even if a listener called below replaces
    // _gridStateManager.
    auto grid = _gridStateManager;
    _replaceGridRows(*grid);
    _applyGridColumnSortIndicators(*grid);
    grid->notifyListeners();
    // Must follow the replacement of the rows: the check marks of the new rows are set from
    // _selectedRows.
    reSelectGridRows();
  } catch (const std::exception& e) {
    logger().error(std::string("刷新表格数据失败: ") + e.what());
    _regions.update({"data_table", "data_pager"});
  }
}

void PcHomeController::onGridLoaded(std::shared_ptr<LiveGrid> grid) {
  _gridStateManager = grid;
  reSelectGridRows();
  // Held weakly so that the waiting callback does not keep a replaced grid alive; the callback
  // acts only if this grid is still the current one.
  std::weak_ptr<LiveGrid> loaded = grid;
  runAfterNextFrame([this, life = _life, loaded] {
    if (life.isCancelled()) return;
    auto current = loaded.lock();
    if (!current || current != _gridStateManager) return;
    try {
      // Caught on its own so that a failure here does not prevent the width fit below.
      current->clearCurrentCell();
    } catch (...) {
      logCaughtError("onGridLoaded");
    }
    scheduleGridColumnWidthFit();
  });
}

void PcHomeController::_replaceGridRows(LiveGrid& grid) {
  grid.removeAllRows();
  if (!_dataSource.rows().empty()) grid.insertRows(0, _dataSource.rows());
}

void PcHomeController::_applyGridColumnSortIndicators(LiveGrid& grid) {
  for (const auto& col : grid.columns()) {
    // Every column gets a mark, which clears the one from an earlier sort. With field "ip" and
    // direction "desc", a sortable ip column shows descending and the others none; any direction
    // other than "desc" counts as ascending.
    SortMark mark = SortMark::none;
    if (col.sortable && _sortField && col.field == *_sortField)
      mark = _sortDir == "desc" ? SortMark::descending : SortMark::ascending;
    grid.setSortMark(col.field, mark);
  }
}

void PcHomeController::reSelectGridRows() {
  if (!_gridStateManager) return;
  try {
    auto& grid = *_gridStateManager;
    bool changed = false;
    for (std::size_t i = 0; i < grid.rowCount(); ++i) {
      const auto& row = grid.rowAt(i);
      auto it = row.find("id");
      // A row without an integer id cannot be matched to the selection, so its mark stays as it
      // is.
      if (it == row.end() || !it->is_number_integer()) continue;
      const bool want = _selectedRows.contains(it->get<std::int64_t>());
      // Only rows that differ are touched, with one notification for all of them. With 7 selected,
      // row 5 ticked and row 7 not, both flip and the grid is told once.
      if (grid.isRowChecked(i) != want) {
        grid.setRowChecked(i, want);
        changed = true;
      }
    }
    if (changed) grid.notifyRowCheckChanged();
  } catch (...) {
    // The check marks stay as the grid has them; the next page load sets them again.
    logCaughtError("reSelectGridRows");
  }
}

void PcHomeController::_clearSelection() {
  _selectedRows.clear();
  // The anchor goes with the selection, or a later Shift range would start from a row that is no
  // longer ticked.
  _selectionAnchorId.reset();
}

std::string PcHomeController::_currentFilterCacheKey() const {
  // The place is read on each call, so the same code stores and restores a separate filter per
  // place: id "p1" uses "pc_home_grid_filter_p1".
  return "pc_home_grid_filter_" + _backend->currentPlaceId();
}

void PcHomeController::_cacheActiveGridFilter() {
  backend::setString(_currentFilterCacheKey(), _activeGridFilter.toJson().dump());
}

void PcHomeController::_restoreGridFilter() {
  auto text = backend::getString(_currentFilterCacheKey());
  if (!text || text->empty()) {
    _activeGridFilter = {};
    _draftGridFilter = {};
    return;
  }
  try {
    auto j = parseBoundedOrderedJson(*text);
    if (!j.is_object()) throw std::runtime_error("the stored filter is not a JSON object");
    _activeGridFilter = MachineGridFilterModel::fromJson(j);
    // Statuses are never carried over from storage. The stored copy is rewritten without them, so
    // it matches the active filter.
    if (!_activeGridFilter.statuses.empty()) {
      _activeGridFilter.statuses.clear();
      _cacheActiveGridFilter();
    }
    _draftGridFilter = _activeGridFilter;
    logger().info("恢复筛选配置成功: " + _activeGridFilter.toJson().dump());
  } catch (const std::exception& e) {
    logger().info(std::string("恢复筛选配置失败: ") + e.what());
    // Text that cannot be read leaves both filters empty, even if the failure came after the
    // active one was set.
    _activeGridFilter = {};
    _draftGridFilter = {};
  }
}

Task<void> PcHomeController::_onPlaceChanged(std::optional<std::string> placeId,
                                             std::optional<std::string> placeName) {
  auto life = _life;
  logger().info("[place-changed] 首页联动: place=" + nullable(placeName) + "(" + nullable(placeId) +
                ") scanning=" + (_scan.isScanning().get() ? "true" : "false"));
  if (_scan.isScanning().get()) {
    // The running scan is stopped, and waited for, before any state is switched to the new place.
    auto scanStopped = guarded(_scan.stopScan(), life);
    co_await scanStopped;
    _toast("已停止当前扫描");
  }
  // The new place starts on its first page with its own stored filter and a
  // fresh count, so the pager and the chips belong to the place shown.
  _currentPage = 1;
  _clearSelection();
  // Has to come before the count and the reload, which both use the active filter. The search text
  // is kept and still narrows the new place's rows.
  _restoreGridFilter();
  auto counted = _loadCount(_searchInput.get());
  co_await std::move(counted);
  auto newPlaceLoaded = guarded(refreshDataSource(), life);
  co_await newPlaceLoaded;
  _regions.update({"data_pager", "segment_button", "grid_filter"});
}

// ---------------------------------------------------------------------------
// Scan session

void PcHomeController::startScanTimer() {
  const std::int64_t minutes = _backend->autoScanMinutes();
  // Leaves a running timer untouched; stopScanTimer or the timer's own next tick ends it.
  if (!_backend->enableScanLoop()) return;
  // A stored interval below one minute would fire without pause.
  const std::int64_t period = std::max<std::int64_t>(1, minutes);
  logger().info(fmt::format("定时调度间隔: {} 秒", period * 60));
  // Starting again replaces the running timer instead of adding a second one.
  _autoScanTimer.startPeriodic(std::chrono::minutes(period), [this, life = _life] {
    if (!life.isCancelled()) _autoScanTick();
  });
}

void PcHomeController::stopScanTimer() {
  logger().info("销毁扫描定时器");
  _autoScanTimer.cancel();
}

void PcHomeController::_autoScanTick() {
  // The switch may have been turned off without a call to stopScanTimer, so the timer also ends
  // itself here. The two skips below only pass over this tick and leave it running.
  if (!_backend->enableScanLoop()) {
    logger().info("自动扫描开关没有开启, 停止");
    _autoScanTimer.cancel();
    return;
  }
  // The bracket before the place is left open; each message below closes it.
  const std::string head = "[" + twelveHourStamp() + "] 当前场地: [" + _backend->currentPlaceText();
  if (_backend->enabledSegmentTexts().empty()) {
    logger().info(head + "] 没有配置网段, 停止扫描");
    return;
  }
  if (_scan.isScanning().get()) {
    logger().info(head + "] 上次扫描尚未完成，跳过本次调度");
    return;
  }
  logger().info(head + "] 开始重复调用扫描函数");
  _scan.reScan(ScanDiagSource::auto_);
}

// ---------------------------------------------------------------------------
// Diagnostics heartbeat

void PcHomeController::_startDiagHeartbeat() {
  _diagHeartbeatTimer.cancel();
  // Everything the previous run left is cleared, so the first line written is marked "start" and
  // its ingest figure counts from now.
  DiagLog::resetHeartbeat();
  _heartbeatEmitted = false;
  _lastHeartbeatSnapshot.reset();
  _lastHeartbeatTick.reset();
  (void)_scan.takeIngestSinceLastLog();
  _diagHeartbeatTimer.startPeriodic(1000ms, [this, life = _life] {
    if (!life.isCancelled()) _diagHeartbeatTick();
  });
}

void PcHomeController::_diagHeartbeatTick() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::int64_t> lag;
  if (_lastHeartbeatTick) {
    // The full time between two ticks, not the delay beyond the timer's second: a tick that comes
    // 800 ms late gives 1800. The first tick has no value.
    lag = std::chrono::duration_cast<std::chrono::milliseconds>(now - *_lastHeartbeatTick).count();
    if (*lag > DiagLog::kEventLoopLagThresholdMs) DiagLog::eventLoopLag(*lag);
  }
  // Set before the early return below, so ticks that write no line are still measured.
  _lastHeartbeatTick = now;
  DiagHeartbeatSnapshot snap;
  snap.isScanning = _scan.isScanning().get();
  snap.monitorActive = _monitorLog.monitorActive();
  snap.monitorRunning = _monitorLog.monitorRunning();
  snap.scanGen = _scan.scanGen();
  snap.parseSavePending = _scan.parseSavePending();
  snap.scanIsolateReady = _scan.workerReady();
  snap.reScanQueueDepth = _scan.reScanQueueDepth();
  if (!DiagLog::shouldEmitHeartbeat(snap)) return;
  DiagHeartbeatLine line;
  // Decided before the two fields below are overwritten: the first line is "start", one with an
  // unchanged snapshot "periodic", any other "change".
  line.emit = !_heartbeatEmitted ? "start" : (_lastHeartbeatSnapshot == snap ? "periodic" : "change");
  _heartbeatEmitted = true;
  _lastHeartbeatSnapshot = snap;
  line.snapshot = snap;
  line.eventLoopLagMs = lag;
  // Taken only when a line is written, so ticks that return early leave their ingest to be
  // reported in the next line.
  line.ingestSinceLastLog = _scan.takeIngestSinceLastLog();
  if (snap.isScanning) {
    line.scanCounter = _scan.scanCounter();
    line.allScanCount = _scan.allScanCount();
  }
  DiagLog::heartbeat(line);
}

}  // namespace quelt
