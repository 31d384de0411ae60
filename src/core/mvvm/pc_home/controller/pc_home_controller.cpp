// State, life cycle, scan sessions, ingest, batched saves and the scan's grid
// refresh of the fleet controller. Columns, the grid query and the conversion
// of answers live in the sibling files.

#include "core/mvvm/pc_home/controller/pc_home_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/answer_json.h"
#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/bounded_json.h"
#include "core/platform/clock.h"
#include "core/utils/isolate/scan_isolate.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

using namespace std::chrono_literals;

namespace {

Completion<void> completed() {
  Completion<void> c;
  c.complete();
  return c;
}

std::string nullable(const std::optional<std::string>& v) { return v ? *v : "null"; }

// One step of a chain of serial steps: it starts once the previous step has
// ended, failed or not, and ends quietly once the controller closed. `start`
// makes the step's work when it is its turn; what that work throws reaches
// `onError` unless the controller closed meanwhile.
Task<void> chainedStep(Completion<void> prev, CancelToken life, std::function<Task<void>()> start,
                       std::function<void(const std::exception&)> onError) {
  try {
    co_await prev.until(life);
  } catch (const CancelledError&) {
    co_return;
  } catch (...) {
    // A failed step does not stop the chain.
  }
  if (life.isCancelled()) co_return;
  try {
    auto work = guarded(start(), life);
    co_await work;
  } catch (const CancelledError&) {
  } catch (const std::exception& e) {
    if (!life.isCancelled()) onError(e);
  }
}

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
// Summaries

ScanWorkerSummary ScanWorkerSummary::fromMessage(const Message& m) {
  ScanWorkerSummary s;
  static_cast<ScanCounters&>(s) = readScanCounters(m);
  if (auto it = m.find("misses"); it != m.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      ScanMissEntry miss;
      if (auto v = e.find("ip"); v != e.end() && v->is_string()) miss.ip = v->get<std::string>();
      if (auto v = e.find("reason"); v != e.end() && v->is_string()) miss.reason = v->get<std::string>();
      if (auto v = e.find("retries"); v != e.end() && v->is_number()) miss.retries = v->get<std::int64_t>();
      s.misses.push_back(std::move(miss));
    }
  }
  return s;
}

void ScanRunSummary::merge(const ScanWorkerSummary& s) {
  addScanCounters(*this, s);
  misses.insert(misses.end(), s.misses.begin(), s.misses.end());
}

std::string ScanRunSummary::machineTypesLabel() const {
  auto types = backend::normalizeScanMachineTypes(machineTypes);
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) out += (i ? "+" : "") + types[i];
  return out;
}

// ---------------------------------------------------------------------------
// Construction and life cycle

PcHomeController::PcHomeController(std::shared_ptr<PcHomeScreen> screen)
    : _screen(std::move(screen)), _reScanChain(completed()), _scanSaveChain(completed()) {
  const std::vector<std::tuple<const char*, bool, double>> table = {
      {"id", false, 50},       {"sequence", false, 50},    {"ip", true, 135},      {"elapsed", true, 160},
      {"ghsspd", true, 130},   {"ghsavg", true, 130},      {"temp", true, 110},    {"tmax", true, 110},
      {"tavg", true, 110},     {"worker", true, 130},      {"pool", true, 100},    {"protocol", true, 64},
      {"workmode", true, 96},  {"dna", false, 100},        {"type", true, 68},     {"updateAt", true, 190},
      {"workState", true, 96}, {"softoff", true, 80},      {"fanr", false, 100},   {"fanstatus", false, 100},
      {"ps", false, 160},      {"ver", true, 72},          {"mtmax", false, 160},  {"mtavg", false, 160},
      {"bootby", true, 72},    {"mask", false, 86},        {"gateway", false, 86}, {"mac", true, 140},
      {"cpu", false, 100},     {"machineType", true, 140}, {"adj", true, 80},      {"bar", false, 80}};
  for (const auto& [key, sort, width] : table) {
    ColumnPropertiesModel p;
    p.allowSorting = sort;
    p.minWidth = width;
    columnProperties[key] = p;
  }
}

PcHomeController::~PcHomeController() {
  _life.cancel();
  for (auto& c : _connections) c.disconnect();
}

void PcHomeController::_alert(const std::string& title, const std::string& message) {
  if (_screen) _screen->showAlert(lookupText(title), lookupText(message));
}

void PcHomeController::_toast(const std::string& text) {
  if (_screen) _screen->showToast(lookupText(text));
}

void PcHomeController::detach(Task<void> task, const char* name) {
  [](Task<void> t, std::string n) -> detail::Detached {
    try {
      co_await std::move(t);
    } catch (const CancelledError&) {
      // The controller closed while the task waited: nothing to report.
    } catch (...) {
      logCaughtError(n);
    }
  }(std::move(task), name);
}

bool PcHomeScheduledCommands::isScanning() const { return !_life.isCancelled() && _c->isScanning.get(); }

Task<void> PcHomeScheduledCommands::multiCommonAction(std::vector<ScanIpModel> machines,
                                                      std::vector<std::string> cmdList, bool showSnackBar) {
  // The command batch of the fleet page is not part of this controller yet:
  // the request is logged and dropped.
  (void)showSnackBar;
  std::string commands;
  for (const auto& c : cmdList) commands += (commands.empty() ? "" : ",") + c;
  logger().warning(
      fmt::format("multiCommonAction: command batch unavailable, {} machines, commands [{}] not sent",
                  machines.size(), commands));
  co_return;
}

void PcHomeController::onInit() {
  if (!Registry::instance().isRegistered<ScheduledCommandSink>()) {
    _scheduledCommands = std::make_shared<PcHomeScheduledCommands>(this, _life);
    Registry::instance().put<ScheduledCommandSink>(_scheduledCommands);
  }
  _connections.push_back(backend::listenCurrentPlace(
      [this, life = _life](std::optional<std::string> id, std::optional<std::string> name) {
        if (life.isCancelled()) return;
        detach(_onPlaceChanged(std::move(id), std::move(name)), "place change");
      }));
  _loadColumnState();
  _restoreGridFilter();
  detach(dataSource.fetchInitialData(currentPage, rowsPerPage, activeGridFilter, searchInput.get(), sortDir,
                                     sortField),
         "first page load");
  _loadCustomColumns();
  detach(
      createDirectoryIfNotExists(std::filesystem::current_path().string() + "/" + "Documents/machine_logs"),
      "monitor-log folder");
  _autoScanTimer.cancel();
  startScanTimer();
  _startDiagHeartbeat();
}

void PcHomeController::onReady() { detach(_initData(), "_initData"); }

void PcHomeController::onClose() {
  // Everything connected to the controller goes first, then every waiting
  // task is told to give up; nothing that resumes afterwards touches it.
  for (auto& c : _connections) c.disconnect();
  _connections.clear();
  if (_scheduledCommands) {
    if (Registry::instance().tryFind<ScheduledCommandSink>() == _scheduledCommands)
      Registry::instance().remove<ScheduledCommandSink>();
    _scheduledCommands.reset();
  }
  _autoScanTimer.cancel();
  _scanGridRefreshTimer.cancel();
  _scanSaveFlushTimer.cancel();
  _diagHeartbeatTimer.cancel();
  DiagLog::resetHeartbeat();
  monitorActive = false;
  // The session's cancel is sent to the worker before the wait is cut short.
  _dropActiveSession();
  _life.cancel();
  if (_scanIsolateHost) {
    auto host = std::move(_scanIsolateHost);
    host->dispose();
  }
}

Task<void> PcHomeController::_initData() {
  auto counted = _loadCount(searchInput.get());
  co_await std::move(counted);
  auto unit = backend::getInt("tempUnitKey");
  tempUnitText = (unit && *unit != 1) ? " °F " : " °C ";
  regions.update({"pc_home", "data_table", "data_pager", "segment_button"});
}

Task<void> PcHomeController::_loadCount(std::string searchText,
                                        std::optional<std::chrono::milliseconds> limit,
                                        std::string timeoutMessage) {
  auto life = _life;
  const auto seq = ++_countIssued;
  auto count =
      backend::selectCount(activeGridFilter, searchText).until(life, limit, std::move(timeoutMessage));
  const auto n = co_await count;
  _applyCount(seq, n);
}

Task<void> PcHomeController::createDirectoryIfNotExists(std::string path) {
  auto life = _life;
  auto folderCreated = guarded(DbThread::shared().post([path]() {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return false;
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
  if (!dataSource.rows().empty()) {
    const bool hadGrid = static_cast<bool>(gridStateManager);
    refreshGridAfterDataLoad();
    if (!hadGrid) {
      if (!regionIds.empty()) regions.update(regionIds);
      return;
    }
    regions.update(all);
    return;
  }
  gridStateManager.reset();
  all.push_back("data_table");
  regions.update(all);
}

void PcHomeController::refreshGridAfterDataLoad() {
  if (!gridStateManager) {
    regions.update({"data_table", "data_pager"});
    return;
  }
  try {
    auto grid = gridStateManager;
    _replaceGridRows(*grid);
    _applyGridColumnSortIndicators(*grid);
    grid->notifyListeners();
    reSelectGridRows();
  } catch (const std::exception& e) {
    logger().error(std::string("刷新表格数据失败: ") + e.what());
    regions.update({"data_table", "data_pager"});
  }
}

void PcHomeController::_replaceGridRows(LiveGrid& grid) {
  grid.removeAllRows();
  if (!dataSource.rows().empty()) grid.insertRows(0, dataSource.rows());
}

void PcHomeController::_applyGridColumnSortIndicators(LiveGrid& grid) {
  for (const auto& col : grid.columns()) {
    SortMark mark = SortMark::none;
    if (col.sortable && sortField && col.field == *sortField)
      mark = sortDir == "desc" ? SortMark::descending : SortMark::ascending;
    grid.setSortMark(col.field, mark);
  }
}

void PcHomeController::reSelectGridRows() {
  if (!gridStateManager) return;
  try {
    auto& grid = *gridStateManager;
    bool changed = false;
    for (std::size_t i = 0; i < grid.rowCount(); ++i) {
      auto row = grid.rowAt(i);
      auto it = row.find("id");
      if (it == row.end() || !it->is_number_integer()) continue;
      const bool want = selectedRows.count(it->get<std::int64_t>()) > 0;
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
  selectedRows.clear();
  selectionAnchorId.reset();
}

std::string PcHomeController::_currentFilterCacheKey() const {
  return "pc_home_grid_filter_" + backend::currentPlaceId();
}

void PcHomeController::_cacheActiveGridFilter() {
  backend::setString(_currentFilterCacheKey(), activeGridFilter.toJson().dump());
}

void PcHomeController::_restoreGridFilter() {
  auto text = backend::getString(_currentFilterCacheKey());
  if (!text || text->empty()) {
    activeGridFilter = {};
    draftGridFilter = {};
    return;
  }
  try {
    auto j = parseBoundedOrderedJson(*text);
    if (!j.is_object()) throw std::runtime_error("the stored filter is not a JSON object");
    activeGridFilter = MachineGridFilterModel::fromJson(j);
    if (!activeGridFilter.statuses.empty()) {
      activeGridFilter.statuses.clear();
      _cacheActiveGridFilter();
    }
    draftGridFilter = activeGridFilter;
    logger().info("恢复筛选配置成功: " + activeGridFilter.toJson().dump());
  } catch (const std::exception& e) {
    logger().info(std::string("恢复筛选配置失败: ") + e.what());
    activeGridFilter = {};
    draftGridFilter = {};
  }
}

Task<void> PcHomeController::_onPlaceChanged(std::optional<std::string> placeId,
                                             std::optional<std::string> placeName) {
  auto life = _life;
  logger().info("[place-changed] 首页联动: place=" + nullable(placeName) + "(" + nullable(placeId) +
                ") scanning=" + (isScanning.get() ? "true" : "false"));
  if (isScanning.get()) {
    auto scanStopped = guarded(stopScan(), life);
    co_await scanStopped;
    _toast("已停止当前扫描");
  }
  // The new place starts on its first page with its own stored filter and a
  // fresh count, so the pager and the chips belong to the place shown.
  currentPage = 1;
  _clearSelection();
  _restoreGridFilter();
  auto counted = _loadCount(searchInput.get());
  co_await std::move(counted);
  auto newPlaceLoaded = guarded(refreshDataSource(), life);
  co_await newPlaceLoaded;
  regions.update({"data_pager", "segment_button", "grid_filter"});
}

// ---------------------------------------------------------------------------
// Scan session

Completion<void> PcHomeController::reScan(ScanDiagSource source) {
  ++reScanQueueDepth;
  auto start = [this, source] {
    --reScanQueueDepth;
    return _reScanImpl(source);
  };
  auto onError = [](const std::exception& e) {
    logger().error(std::string("reScan 串行链异常: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("rescan-serial-error", DiagFields{{"error", e.what()}});
  };
  auto step = chainedStep(_reScanChain, _life, std::move(start), std::move(onError));
  _reScanChain = startTask(std::move(step));
  return _reScanChain;
}

Task<void> PcHomeController::_reScanImpl(ScanDiagSource source) {
  auto life = _life;
  if (Registry::instance().isCreated<CompactScanState>()) {
    auto compact = Registry::instance().tryFind<CompactScanState>();
    if (compact && compact->compactIsScanning().get()) {
      logger().info("[scan] 设置页正在扫描，跳过本次 reScan");
      co_return;
    }
  }
  auto previousSessionEnded = guarded(_stopActiveScanSession(), life);
  co_await previousSessionEnded;
  const std::int64_t g = scanGen;
  auto stale = [this, g] { return g != scanGen; };

  scanPlaceId = backend::currentPlaceId();
  _setIsScanning(true, "start", source);
  scanCounter = 0;

  if (!searchInput.get().empty()) searchInput.set(std::string());
  activeGridFilter = {};
  draftGridFilter = {};
  _cacheActiveGridFilter();
  _clearSelection();
  reSelectGridRows();
  regions.update({"segment_button", "grid_filter", "home_search"});

  try {
    auto segments = backend::enabledSegmentTexts();
    if (segments.empty()) {
      _alert("注意", "无IP Segment数据");
      _setIsScanning(false, "empty_segment");
      co_return;
    }
    auto targetsResolved = guarded(_resolveScanIpTargets(segments, g), life);
    auto targets = co_await targetsResolved;
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    if (targets.empty()) {
      _alert("", "无IP数据");
      _setIsScanning(false, "empty_ip");
      co_return;
    }
    auto distinct = backend::removeDuplicates(targets);
    allScanCount = static_cast<std::int64_t>(distinct.size());
    regions.update({"scan_progress_indicator"});

    auto placeRecordsDeleted = guarded(backend::delMachineLogByPlaceId(scanPlaceId), life, 15s,
                      "delMachineLogByPlaceId timed out after 15s");
    co_await placeRecordsDeleted;
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    currentPage = 1;
    dataSource.cleanData();
    _applyCount(++_countIssued, 0);
    _clearSelection();
    gridStateManager.reset();
    regions.update({"data_table", "data_pager"});

    // At least one worker, even with a thread count set to 0.
    const std::int64_t threads = std::max<std::int64_t>(1, backend::defaultScanThreadCount());
    const int workers =
        static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(distinct.size()), threads));
    std::string line = fmt::format("[scan-targets] count={} workers={}", distinct.size(), workers);
    if (distinct.size() != targets.size())
      line += fmt::format(" deduped={}→{}", targets.size(), distinct.size());
    logger().info(line);

    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    auto runStarted = guarded(_multiPingAction(std::move(distinct), workers), life);
    co_await runStarted;
    if (stale()) _abortRescanIfStale(g);
  } catch (const std::exception& e) {
    passCancellation(life);
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    logger().error(std::string("reScan 异常: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("rescan-error", DiagFields{{"error", e.what()}});
    _endScanProgress("error");
  }
}

Task<std::vector<ScanIpModel>> PcHomeController::_resolveScanIpTargets(std::vector<std::string> segments,
                                                                       std::int64_t gen) {
  auto life = _life;
  try {
    auto storedTargets = guarded(backend::getScanIpList(segments, scanPlaceId), life);
    auto stored = co_await storedTargets;
    if (gen != scanGen) co_return std::vector<ScanIpModel>{};
    if (!stored.empty()) co_return stored;
    logger().info("_resolveScanIpTargets: tb_ip_parse 无匹配数据，改从网段解析");
  } catch (const std::exception& e) {
    passCancellation(life);
    logger().info(std::string("_resolveScanIpTargets: 查询 tb_ip_parse 失败，改从网段解析: ") + e.what() +
                  "\n" + stackTraceText());
  }
  std::vector<ScanIpModel> expanded;
  for (const auto& segment : segments) {
    auto part = backend::parseIpSegment(segment, scanPlaceId);
    expanded.insert(expanded.end(), part.begin(), part.end());
  }
  expanded = backend::removeDuplicates(expanded);
  if (!expanded.empty() && gen == scanGen) {
    try {
      auto targetsStored =
          guarded(backend::saveBatchScanIp(expanded), life, 15s, "saveBatchScanIp timed out after 15s");
      co_await targetsStored;
    } catch (const std::exception& e) {
      passCancellation(life);
      logger().info(std::string("_resolveScanIpTargets: 回写 tb_ip_parse 失败（不影响本次扫描）: ") +
                    e.what());
    }
  }
  co_return expanded;
}

Task<void> PcHomeController::_multiPingAction(std::vector<ScanIpModel> distinct, int workers) {
  auto life = _life;
  const std::int64_t g = scanGen;
  _scanSaveChain = completed();
  _resetScanSaveBuffer();
  scanSaveBufferGen = g;
  lastScanGridRefreshAt.reset();
  _refreshWantedSince.reset();

  ScanTuning tuning;
  tuning.connectTimeoutMs = static_cast<int>(
      backend::getInt("scanConnectTimeoutKey").value_or(backend::defaultScanConnectTimeout()));
  backend::setDefaultScanConnectTimeout(tuning.connectTimeoutMs);
  auto machineTypes = backend::normalizeScanMachineTypes(backend::getStringList("scanMachineTypeKey"));

  activeGen = g;
  scanStartMs = Clock::current().nowMs();
  ScanRunSummary summary;
  summary.totalTargets = static_cast<std::int64_t>(distinct.size());
  summary.workers = workers;
  summary.machineTypes = machineTypes;
  scanRunSummary = summary;
  logger().info(fmt::format(
      "[scan-summary] phase=start gen={} totalTargets={} workers={} innerMode=pool connectTimeoutMs={} "
      "responseTimeoutMs={} retryTimes={} retryDelayMs={} machineTypes={}",
      g, summary.totalTargets, workers, tuning.connectTimeoutMs, tuning.responseTimeoutMs, tuning.retryTimes,
      tuning.retryDelayMs, summary.machineTypesLabel()));
  if (g != scanGen) {
    _abortRescanIfStale(g);
    co_return;
  }
  std::vector<Message> targets;
  targets.reserve(distinct.size());
  for (const auto& t : distinct) {
    if (!t.ip || t.ip->empty()) continue;
    targets.push_back(scanTargetToPayload(*t.ip, static_cast<int>(t.port.value_or(4028))));
  }
  auto& host = scanIsolateHost();
  auto workerStarted = guarded(host.ensureStarted(), life);
  co_await workerStarted;
  if (g != scanGen) {
    _abortRescanIfStale(g);
    co_return;
  }
  auto startSent = guarded(
      host.startScan(tuning, machineTypes, g, std::move(targets), workers), life);
  co_await startSent;
  if (g != scanGen) _abortRescanIfStale(g);
}

ScanIsolateHost& PcHomeController::scanIsolateHost() {
  if (!_scanIsolateHost) {
    auto callback = [this, life = _life](const Message& m) {
      if (life.isCancelled()) return;
      _onScanIsolateMessage(m);
    };
    _scanIsolateHost = _scanIsolateEntry ? std::make_shared<ScanIsolateHost>(callback, _scanIsolateEntry)
                                         : std::make_shared<ScanIsolateHost>(callback);
  }
  return *_scanIsolateHost;
}

bool PcHomeController::scanIsolateReady() { return scanIsolateHost().isReady(); }

void PcHomeController::_onScanIsolateMessage(const Message& message) {
  std::optional<std::string> type;
  if (auto it = message.find("type"); it != message.end() && it->is_string()) type = it->get<std::string>();
  std::optional<std::int64_t> gen;
  if (auto it = message.find("gen"); it != message.end() && it->is_number_integer())
    gen = it->get<std::int64_t>();
  if (type == "host-ready") return;
  if (!gen || gen != activeGen || *gen != scanGen) return;
  if (type == "started") return;
  if (type == "result") {
    auto it = message.find("payloadJson");
    if (it != message.end() && it->is_string()) _ingestScanResult({it->get<std::string>()}, *gen);
    return;
  }
  if (type == "done") {
    auto it = message.find("summary");
    if (it != message.end() && it->is_object() && scanRunSummary)
      scanRunSummary->merge(ScanWorkerSummary::fromMessage(*it));
    ScanRunSummary summary = scanRunSummary ? *scanRunSummary : ScanRunSummary{};
    detach(_finishScanSession(std::move(summary), *gen, scanStartMs), "_finishScanSession");
    return;
  }
  if (type == "error") {
    std::string error;
    if (auto it = message.find("error"); it != message.end())
      error = it->is_string() ? it->get<std::string>() : it->dump();
    logger().error(fmt::format("ScanIsolate error gen={}: {}", *gen, error));
    DiagLog::scan("scan-isolate-error", DiagFields{{"gen", *gen}, {"error", error}});
    if (isScanning.get()) {
      _endScanProgress("error");
    }
    activeGen.reset();
    scanRunSummary.reset();
  }
}

Task<void> PcHomeController::_finishScanSession(ScanRunSummary summary, std::int64_t g,
                                                std::int64_t startMs) {
  auto life = _life;
  if (g != scanGen) co_return;
  activeGen.reset();
  scanRunSummary.reset();
  _scanSaveFlushTimer.cancel();
  _chainSaveFlush(g);
  auto saved = _awaitScanSaveChain("finish-wait-save-chain");
  co_await std::move(saved);
  _resetScanSaveBuffer();
  if (g != scanGen) co_return;
  _scanGridRefreshTimer.cancel();
  _refreshWantedSince.reset();
  auto lastRefreshDone = guarded(_doScanGridRefresh(g), life);
  co_await lastRefreshDone;
  if (g != scanGen) co_return;
  logger().info(fmt::format(
      "[scan-summary] phase=end gen={} totalTargets={} workers={} innerMode=pool completedTargets={} "
      "successTargets={} noResponseTargets={} orvaneTargets={} antminerTargets={} unknownTargets={} "
      "retries={} "
      "connectTimeouts={} readTimeouts={} connectionRefused={} unreachable={} socketErrors={} "
      "unknownFailures={} "
      "dbMachineCount={} elapsedMs={}",
      g, summary.totalTargets, summary.workers, summary.completedTargets, summary.successTargets,
      summary.noResponseTargets, summary.orvaneTargets, summary.antminerTargets, summary.unknownTargets,
      summary.retries, summary.connectTimeouts, summary.readTimeouts, summary.connectionRefused,
      summary.unreachable, summary.socketErrors, summary.unknownFailures, dataCount,
      Clock::current().nowMs() - startMs));
  _endScanProgress("finish");
}

Task<void> PcHomeController::_stopActiveScanSession() {
  _scanGridRefreshTimer.cancel();
  _refreshWantedSince.reset();
  _dropActiveSession();
  auto saved = _awaitScanSaveChain("stop-session-wait-save-chain");
  co_await std::move(saved);
  _scanSaveChain = completed();
  _resetScanSaveBuffer();
}

void PcHomeController::_dropActiveSession() {
  auto toCancel = activeGen;
  activeGen.reset();
  scanRunSummary.reset();
  _resetScanSaveBuffer();
  ++scanGen;
  if (toCancel && _scanIsolateHost) _scanIsolateHost->cancelScan(*toCancel);
}

Task<void> PcHomeController::_awaitScanSaveChain(const char* diagPhase) {
  auto life = _life;
  try {
    co_await _scanSaveChain.until(life, 15s, "scan save chain timed out after 15s");
  } catch (const std::exception& e) {
    passCancellation(life);
    DiagLog::scan(diagPhase, DiagFields{{"error", e.what()}});
  }
}

Task<void> PcHomeController::stopScan() {
  auto life = _life;
  if (!isScanning.get() || stoppingScan) co_return;
  stoppingScan = true;
  try {
    auto sessionEnded = guarded(_stopActiveScanSession(), life);
    co_await sessionEnded;
    auto refreshDone = guarded(_doScanGridRefresh(scanGen), life);
    co_await refreshDone;
  } catch (...) {
    if (!life.isCancelled()) stoppingScan = false;
    throw;
  }
  _endScanProgress("stop");
  stoppingScan = false;
}

void PcHomeController::_abortRescanIfStale(std::int64_t g) {
  if (g == scanGen) return;
  // An operator stop in progress owns the flag: it switches it off with its
  // own reason once its refresh is done.
  if (isScanning.get() && !stoppingScan) {
    _endScanProgress("aborted");
  }
}

void PcHomeController::_endScanProgress(const std::string& reason) {
  _setIsScanning(false, reason);
  scanCounter = 0;
  allScanCount = 0;
  regions.update({"scan_progress_indicator"});
}

void PcHomeController::_setIsScanning(bool value, const std::string& reason,
                                      std::optional<ScanDiagSource> source) {
  if (isScanning.get() == value) return;
  const bool old = isScanning.get();
  isScanning.set(value);
  DiagLog::state(old, value, reason, scanGen, source);
}

void PcHomeController::startScanTimer() {
  const std::int64_t minutes = backend::autoScanMinutes();
  if (!backend::enableScanLoop()) return;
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
  if (!backend::enableScanLoop()) {
    logger().info("自动扫描开关没有开启, 停止");
    _autoScanTimer.cancel();
    return;
  }
  const std::string head = "[" + twelveHourStamp() + "] 当前场地: [" + backend::currentPlaceText();
  if (backend::enabledSegmentTexts().empty()) {
    logger().info(head + "] 没有配置网段, 停止扫描");
    return;
  }
  if (isScanning.get()) {
    logger().info(head + "] 上次扫描尚未完成，跳过本次调度");
    return;
  }
  logger().info(head + "] 开始重复调用扫描函数");
  reScan(ScanDiagSource::auto_);
}

// ---------------------------------------------------------------------------
// Ingest, batched save, grid refresh

void PcHomeController::_ingestScanResult(const std::vector<std::string>& payloads, std::int64_t g) {
  if (g != scanGen || payloads.empty() || scanSaveBufferGen != g) return;
  scanCounter += static_cast<std::int64_t>(payloads.size());
  ingestSinceLastLog += static_cast<std::int64_t>(payloads.size());
  for (const auto& payload : payloads) {
    std::optional<std::string> ip;
    try {
      const auto result = decodeScanResultPayload(payload, ip);
      const auto& values = result.values;
      if (!values.empty() && values[0] == "未响应") continue;
      // The lists are read for every record: an edit of the triggers or the
      // pools counts from the next result on.
      const AlertRules rules{backend::triggerList(), backend::poolList()};
      const std::string family = values.size() >= 5 ? values[4] : "unknown";
      if (family == "antminer") {
        scanSaveBuffer.push_back(parseAntminerData(values, result.ip, scanPlaceId, rules));
      } else {
        auto record = parseOrvaneData(values, result.ip, scanPlaceId, rules);
        if (!record.dna || record.dna->empty()) continue;
        scanSaveBuffer.push_back(std::move(record));
      }
    } catch (const std::exception& e) {
      logger().info("ip:" + nullable(ip) + ", 解析单条日志失败: " + e.what());
    }
  }
  regions.update({"scan_progress_indicator"});
  if (!scanSaveBuffer.empty()) _scheduleScanSaveBufferFlush(g);
}

void PcHomeController::_scheduleScanSaveBufferFlush(std::int64_t g) {
  if (scanSaveBuffer.empty() || scanSaveBufferGen != g) return;
  if (scanSaveBuffer.size() < 100) {
    _scanSaveFlushTimer.startOnce(200ms, [this, g, life = _life] {
      if (life.isCancelled()) return;
      _scanSaveFlushTimer.cancel();
      if (g == scanGen && scanSaveBufferGen == g) _chainSaveFlush(g);
    });
    return;
  }
  _scanSaveFlushTimer.cancel();
  _chainSaveFlush(g);
}

void PcHomeController::_chainSaveFlush(std::int64_t g) {
  auto start = [this, g] { return _flushScanSaveBuffer(g); };
  // Failures are logged by the flush; the chain goes on.
  auto onError = [](const std::exception&) {};
  auto step = chainedStep(_scanSaveChain, _life, std::move(start), std::move(onError));
  _scanSaveChain = startTask(std::move(step));
}

Task<void> PcHomeController::_flushScanSaveBuffer(std::int64_t g) {
  auto life = _life;
  if (scanSaveBuffer.empty() || scanSaveBufferGen != g) co_return;
  std::vector<MachineLogModel> batch;
  batch.swap(scanSaveBuffer);
  const std::size_t count = batch.size();
  logger().info(fmt::format("准备批量入库 {}", count));
  ++parseSavePending;
  try {
    auto batchSaved = guarded(_saveScanBatchWithRetry(std::move(batch), g), life);
    co_await batchSaved;
  } catch (const std::exception& e) {
    passCancellation(life);
    const auto err = std::current_exception();
    logger().error(
        fmt::format("入库失败（已重试一次）count={} error={}\n{}", count, e.what(), stackTraceText()));
    DiagLog::scan("parse-save-error", DiagFields{{"gen", g}, {"error", e.what()}});
    if (isTimeout(err))
      DiagLog::db(fmt::format("gen={} count={} {}", g, count, e.what()), "saveBatchMachineLog");
    --parseSavePending;
    co_return;
  }
  if (g == scanGen) _scheduleScanGridRefreshAfterSave(g);
  --parseSavePending;
}

Task<void> PcHomeController::_saveScanBatchWithRetry(std::vector<MachineLogModel> batch, std::int64_t g) {
  auto life = _life;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (g != scanGen) co_return;
    try {
      auto saveTried = guarded(_batchSave ? _batchSave(batch) : backend::saveBatchMachineLog(batch), life);
      co_await saveTried;
      co_return;
    } catch (const std::exception& e) {
      passCancellation(life);
      if (attempt == 2) throw;
      logger().info(fmt::format("入库失败，重试一次: gen={} count={} error={}", g, batch.size(), e.what()));
      DiagLog::scan("parse-save-retry",
                    DiagFields{{"gen", g}, {"batchSize", batch.size()}, {"error", e.what()}});
    }
    co_await sleepFor(50ms, life);
  }
}

std::chrono::milliseconds PcHomeController::_scanGridRefreshDelay(std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  milliseconds delay = 300ms;
  if (isScanning.get() && lastScanGridRefreshAt) {
    auto passed = duration_cast<milliseconds>(now - *lastScanGridRefreshAt);
    if (passed < 3000ms) delay = kScanRefreshMaxGap - passed;
  }
  // Saves that keep coming closer than the delay would otherwise push the
  // refresh back for as long as the scan runs.
  if (isScanning.get()) {
    if (!_refreshWantedSince) _refreshWantedSince = now;
    auto latest = duration_cast<milliseconds>(*_refreshWantedSince + kScanRefreshMaxGap - now);
    delay = std::min(delay, std::max(latest, 0ms));
  }
  return delay;
}

void PcHomeController::_scheduleScanGridRefreshAfterSave(std::int64_t g) {
  if (g != scanGen) return;
  _scanGridRefreshTimer.cancel();
  auto delay = _scanGridRefreshDelay(std::chrono::steady_clock::now());
  _scanGridRefreshTimer.startOnce(delay, [this, g, life = _life] {
    if (life.isCancelled()) return;
    _scanGridRefreshTimer.cancel();
    _refreshWantedSince.reset();
    if (g == scanGen) detach(_doScanGridRefresh(g), "_doScanGridRefresh");
  });
}

Task<void> PcHomeController::_doScanGridRefresh(std::int64_t g) {
  auto life = _life;
  if (g != scanGen) {
    logger().info(fmt::format("_doScanGridRefresh: 忽略过期会话 gen={} current={}", g, scanGen));
    co_return;
  }
  currentPage = 1;
  try {
    auto pageLoaded =
        guarded(dataSource.loadPage(1, rowsPerPage, searchInput.get(), sortDir, sortField, activeGridFilter),
                life, 15s, "scan grid loadPage timed out after 15s");
    co_await pageLoaded;
    if (g != scanGen) co_return;
    auto counted = _loadCount(searchInput.get(), 15s, "scan grid selectCount timed out after 15s");
    co_await std::move(counted);
    _syncGridAfterLoadPage();
    lastScanGridRefreshAt = std::chrono::steady_clock::now();
  } catch (const std::exception& e) {
    passCancellation(life);
    const auto err = std::current_exception();
    logger().error(std::string("_doScanGridRefresh DB 失败: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("grid-refresh-error", DiagFields{{"gen", g}, {"error", e.what()}});
    if (isTimeout(err)) DiagLog::db(fmt::format("gen={} {}", g, e.what()), "scanGridRefresh");
  }
}

void PcHomeController::_resetScanSaveBuffer() {
  _scanSaveFlushTimer.cancel();
  scanSaveBuffer.clear();
  scanSaveBufferGen.reset();
}

// ---------------------------------------------------------------------------
// Diagnostics heartbeat

void PcHomeController::_startDiagHeartbeat() {
  _diagHeartbeatTimer.cancel();
  DiagLog::resetHeartbeat();
  _heartbeatEmitted = false;
  _lastHeartbeatSnapshot.reset();
  _lastHeartbeatTick.reset();
  ingestSinceLastLog = 0;
  _diagHeartbeatTimer.startPeriodic(1000ms, [this, life = _life] {
    if (!life.isCancelled()) _diagHeartbeatTick();
  });
}

void PcHomeController::_diagHeartbeatTick() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::int64_t> lag;
  if (_lastHeartbeatTick) {
    lag = std::chrono::duration_cast<std::chrono::milliseconds>(now - *_lastHeartbeatTick).count();
    if (*lag > DiagLog::kEventLoopLagThresholdMs) DiagLog::eventLoopLag(*lag);
  }
  _lastHeartbeatTick = now;
  DiagHeartbeatSnapshot snap;
  snap.isScanning = isScanning.get();
  snap.monitorActive = monitorActive;
  snap.monitorRunning = monitorRunning;
  snap.scanGen = scanGen;
  snap.parseSavePending = parseSavePending;
  snap.scanIsolateReady = scanIsolateReady();
  snap.reScanQueueDepth = reScanQueueDepth;
  if (!DiagLog::shouldEmitHeartbeat(snap)) return;
  DiagHeartbeatLine line;
  line.emit = !_heartbeatEmitted ? "start" : (_lastHeartbeatSnapshot == snap ? "periodic" : "change");
  _heartbeatEmitted = true;
  _lastHeartbeatSnapshot = snap;
  line.snapshot = snap;
  line.eventLoopLagMs = lag;
  line.ingestSinceLastLog = ingestSinceLastLog;
  ingestSinceLastLog = 0;
  if (snap.isScanning) {
    line.scanCounter = scanCounter;
    line.allScanCount = allScanCount;
  }
  DiagLog::heartbeat(line);
}

}  // namespace quelt
