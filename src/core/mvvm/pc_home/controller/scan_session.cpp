/*
 * Runs scans one after another: each rescan ends the session before it, works out the target
 * addresses, deletes the place's stored records and hands the targets to a worker that lives on
 * between sessions. The worker's messages come back through one handler, which buffers results,
 * saves them in batches and has the grid refreshed after the saves. The generation number ties
 * this together: it rises whenever a session is dropped, and work that has been suspended compares
 * its own number with the current one before it goes on. Rescan setups and batch saves each run on
 * their own serial chain, and the closing of the controller cuts their waits short.
 */
#include "core/mvvm/pc_home/controller/scan_session.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/mvvm/pc_home/controller/answer_json.h"
#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/clock.h"
#include "core/platform/registry.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/utils/isolate/scan_isolate.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

using namespace std::chrono_literals;

namespace {

// An already ended completion serves as the head of a chain, so that the first step linked to it
// has nothing to wait for.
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
  // Checked again because the catch above also swallows a failure of the previous step that
  // arrives once the controller has closed.
  if (life.isCancelled()) co_return;
  try {
    // `start()` is called inside the try, so an exception thrown while the work is being made
    // reaches `onError` just like one thrown by the work itself.
    auto work = guarded(start(), life);
    co_await work;
  } catch (const CancelledError&) {
  } catch (const std::exception& e) {
    if (!life.isCancelled()) onError(e);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Summaries

ScanWorkerSummary ScanWorkerSummary::fromMessage(const Message& m) {
  // Reads leniently: entries of "misses" that are not objects are skipped, and a member that is
  // absent or of the wrong type keeps its default. An entry with only an ip therefore still counts
  // as a miss, with an empty reason and 0 retries.
  ScanWorkerSummary s;
  // The cast assigns the counter base alone and leaves `misses` to the loop below.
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

// Adds to what is there instead of replacing it. The target total, worker count and machine types
// were set when the run began and stay as they are.
void ScanRunSummary::merge(const ScanWorkerSummary& s) {
  addScanCounters(*this, s);
  misses.insert(misses.end(), s.misses.begin(), s.misses.end());
}

// Joins the normalized types with a plus sign: if normalizing gives orvane and antminer, the label
// is "orvane+antminer". No types give an empty text.
std::string ScanRunSummary::machineTypesLabel() const {
  auto types = backend::normalizeScanMachineTypes(machineTypes);
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) out += (i ? "+" : "") + types[i];
  return out;
}


// ---------------------------------------------------------------------------
// Construction and end

ScanSession::ScanSession(ScanSessionOwner& owner, CancelToken life, std::shared_ptr<PcHomeBackend> backend)
    : _owner(owner),
      _life(std::move(life)),
      _backend(std::move(backend)),
      _reScanChain(completed()),
      _scanSaveChain(completed()) {}

// close() may already have run. A second pass finds no worker to dispose and merely cancels idle
// timers and raises the generation once more.
ScanSession::~ScanSession() { close(); }

void ScanSession::close() {
  _scanGridRefreshTimer.cancel();
  _scanSaveFlushTimer.cancel();
  // The cancel reaches the worker before the owner's waits are cut short.
  _dropActiveSession();
  if (_scanIsolateHost) {
    // The member is emptied before dispose() runs, so nothing called from there can reach the host
    // through this session.
    auto host = std::move(_scanIsolateHost);
    host->dispose();
  }
}

// Both copies of the number have to change together: the main loop compares `_scanGen`, a batch
// save on another thread reads the shared one. Relaxed order is enough because the number stands
// for itself and no other data is published through it.
void ScanSession::_raiseGeneration() {
  ++_scanGen;
  _sharedGen->store(_scanGen, std::memory_order_relaxed);
}

bool ScanSession::workerReady() { return _host().isReady(); }

// ---------------------------------------------------------------------------
// Sessions

Completion<void> ScanSession::reScan(ScanDiagSource source) {
  // The depth counts setups still waiting for their turn. `start` lowers it when the turn comes,
  // so the setup that is running is not included.
  ++_reScanQueueDepth;
  auto start = [this, source] {
    --_reScanQueueDepth;
    return _reScanImpl(source);
  };
  auto onError = [](const std::exception& e) {
    logger().error(std::string("reScan 串行链异常: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("rescan-serial-error", DiagFields{{"error", e.what()}});
  };
  auto step = chainedStep(_reScanChain, _life, std::move(start), std::move(onError));
  // The new step becomes the tail of the chain, and the next rescan waits for it. It ends when the
  // setup has handed its run to the worker, not when the scan is over, which is why a later rescan
  // can interrupt a scan in progress.
  _reScanChain = startTask(std::move(step));
  return _reScanChain;
}

// The compact settings page's scan and this one never run together. The
// lookup creates the compact settings view model when it is registered but
// does not exist yet (its start step runs then).
bool ScanSession::_compactScanRuns() {
  if (!Registry::instance().isRegistered<CompactScanState>()) return false;
  auto compact = Registry::instance().tryFind<CompactScanState>();
  if (!compact || !compact->compactIsScanning().get()) return false;
  logger().info("[scan] 设置页正在扫描，跳过本次 reScan");
  return true;
}

Task<void> ScanSession::_reScanImpl(ScanDiagSource source) {
  // A copy in the coroutine's own frame can still be asked after a wait, even if the session
  // object has gone by then.
  auto life = _life;
  if (_compactScanRuns()) co_return;
  auto previousSessionEnded = guarded(stopActiveSession(), life);
  co_await previousSessionEnded;
  // A compact scan may have begun while the previous session was ending.
  if (_compactScanRuns()) co_return;
  // Taken after the previous session has ended, since ending it raises the generation. A number
  // read earlier would make this setup stale from the start.
  const std::int64_t g = _scanGen;
  auto stale = [this, g] { return g != _scanGen; };

  // Fixed for the whole session: the deletion, the target lookup and the parsed records all use
  // this place, even if the page's current place changes meanwhile.
  _scanPlaceId = _backend->currentPlaceId();
  // When a rescan replaces a scan that still runs, the flag is already on and this call changes
  // nothing, so observers see no off and on in between.
  _setIsScanning(true, "start", source);
  _scanCounter = 0;

  _owner.scanSetupStarted();

  try {
    auto segments = _backend->enabledSegmentTexts();
    if (segments.empty()) {
      _owner.scanAlert("注意", "无IP Segment数据");
      _setIsScanning(false, "empty_segment");
      co_return;
    }
    auto targetsResolved = guarded(_resolveScanIpTargets(segments, g), life);
    auto targets = co_await targetsResolved;
    // Staleness is tested before emptiness because the lookup returns an empty list for a stale
    // session too. In the other order a stopped scan would raise the alert about missing
    // addresses.
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    if (targets.empty()) {
      _owner.scanAlert("", "无IP数据");
      _setIsScanning(false, "empty_ip");
      co_return;
    }
    auto distinct = backend::removeDuplicates(targets);
    // The progress total counts distinct targets, as those are the ones handed on to the run.
    _allScanCount = static_cast<std::int64_t>(distinct.size());
    _owner.scanProgressChanged();

    auto placeRecordsDeleted = guarded(_backend->delMachineLogByPlaceId(_scanPlaceId), life, _dbWaitLimit,
                      "delMachineLogByPlaceId timed out after 15s");
    // The deletion has to be over before the worker starts, or it could remove records this scan
    // has just saved.
    co_await placeRecordsDeleted;
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    _owner.scanRecordsDeleted();

    // At least one worker, even with a thread count set to 0.
    const std::int64_t threads = std::max<std::int64_t>(1, _backend->defaultScanThreadCount());
    // No more workers than targets: 5 targets with a thread count of 16 give 5 workers, 300
    // targets with 16 give 16. The list is not empty here, so the result is at least 1.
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
    // A cancel caused by the closing controller has to leave here, before the lines below use
    // members of a session that may be gone.
    passCancellation(life);
    // An error that reaches an outdated setup is a consequence of its end, so it is closed as
    // aborted and not logged as a scan failure.
    if (stale()) {
      _abortRescanIfStale(g);
      co_return;
    }
    logger().error(std::string("reScan 异常: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("rescan-error", DiagFields{{"error", e.what()}});
    _endScanProgress("error");
  }
}

// Prefers the stored target list. If that is empty or cannot be read, the segments are expanded,
// freed of duplicates and written back, so that a later scan can find them stored. A failed
// write-back is logged and the expanded list is used all the same.
Task<std::vector<ScanIpModel>> ScanSession::_resolveScanIpTargets(std::vector<std::string> segments,
                                                                       std::int64_t gen) {
  auto life = _life;
  try {
    auto storedTargets = guarded(_backend->getScanIpList(segments, _scanPlaceId), life);
    auto stored = co_await storedTargets;
    if (gen != _scanGen) co_return std::vector<ScanIpModel>{};
    if (!stored.empty()) co_return stored;
    logger().info("_resolveScanIpTargets: tb_ip_parse 无匹配数据，改从网段解析");
  } catch (const std::exception& e) {
    passCancellation(life);
    logger().info(std::string("_resolveScanIpTargets: 查询 tb_ip_parse 失败，改从网段解析: ") + e.what() +
                  "\n" + stackTraceText());
  }
  std::vector<ScanIpModel> expanded;
  for (const auto& segment : segments) {
    auto part = backend::parseIpSegment(segment, _scanPlaceId);
    expanded.insert(expanded.end(), part.begin(), part.end());
  }
  expanded = backend::removeDuplicates(expanded);
  // A session that has ended meanwhile writes nothing back. The caller notices the old generation
  // itself.
  if (!expanded.empty() && gen == _scanGen) {
    try {
      auto targetsStored =
          guarded(_backend->saveBatchScanIp(expanded), life, _dbWaitLimit, "saveBatchScanIp timed out after 15s");
      co_await targetsStored;
    } catch (const std::exception& e) {
      passCancellation(life);
      logger().info(std::string("_resolveScanIpTargets: 回写 tb_ip_parse 失败（不影响本次扫描）: ") +
                    e.what());
    }
  }
  co_return expanded;
}

// Prepares the session's state and hands the run to the worker. It returns once the start has been
// sent; results and the end of the run arrive later in _onScanIsolateMessage.
Task<void> ScanSession::_multiPingAction(std::vector<ScanIpModel> distinct, int workers) {
  auto life = _life;
  const std::int64_t g = _scanGen;
  _scanSaveChain = completed();
  // The reset also clears the buffer's generation, so the new one must be set after it. Without a
  // matching generation every result would be turned away.
  _resetScanSaveBuffer();
  _scanSaveBufferGen = g;
  // With no earlier refresh on record, the first save of the session is shown after the short
  // delay instead of waiting out the gap left by the previous session.
  _lastScanGridRefreshAt.reset();
  _refreshWantedSince.reset();

  ScanTuning tuning;
  tuning.connectTimeoutMs = static_cast<int>(
      backend::getInt("scanConnectTimeoutKey").value_or(_backend->defaultScanConnectTimeout()));
  // The timeout in use is written back as the default, so a later start without a stored setting
  // uses the same value.
  _backend->setDefaultScanConnectTimeout(tuning.connectTimeoutMs);
  auto machineTypes = backend::normalizeScanMachineTypes(backend::getStringList("scanMachineTypeKey"));

  // Set before the worker is asked to start: messages are accepted only while their number equals
  // this one.
  _activeGen = g;
  _scanStartMs = Clock::current().nowMs();
  ScanRunSummary summary;
  summary.totalTargets = static_cast<std::int64_t>(distinct.size());
  summary.workers = workers;
  summary.machineTypes = machineTypes;
  _scanRunSummary = summary;
  logger().info(fmt::format(
      "[scan-summary] phase=start gen={} totalTargets={} workers={} innerMode=pool connectTimeoutMs={} "
      "responseTimeoutMs={} retryTimes={} retryDelayMs={} machineTypes={}",
      g, summary.totalTargets, workers, tuning.connectTimeoutMs, tuning.responseTimeoutMs, tuning.retryTimes,
      tuning.retryDelayMs, summary.machineTypesLabel()));
  if (g != _scanGen) {
    _abortRescanIfStale(g);
    co_return;
  }
  std::vector<Message> targets;
  targets.reserve(distinct.size());
  for (const auto& t : distinct) {
    // A target without an address cannot be contacted and is left out of the payload. One without
    // a port is sent with 4028.
    if (!t.ip || t.ip->empty()) continue;
    targets.push_back(scanTargetToPayload(*t.ip, static_cast<int>(t.port.value_or(4028))));
  }
  auto& host = _host();
  auto workerStarted = guarded(host.ensureStarted(), life);
  co_await workerStarted;
  if (g != _scanGen) {
    _abortRescanIfStale(g);
    co_return;
  }
  auto startSent = guarded(
      host.startScan(tuning, machineTypes, g, std::move(targets), workers), life);
  co_await startSent;
  if (g != _scanGen) _abortRescanIfStale(g);
}

// Makes the host on first use and keeps it until close(), so one worker serves many sessions. The
// callback holds a plain `this`, which is why it asks the cancel token before it touches the
// session.
ScanIsolateHost& ScanSession::_host() {
  if (!_scanIsolateHost) {
    auto callback = [this, life = _life](const Message& m) {
      if (life.isCancelled()) return;
      _onScanIsolateMessage(m);
    };
    _scanIsolateHost = _workerEntry ? std::make_shared<ScanIsolateHost>(callback, _workerEntry)
                                         : std::make_shared<ScanIsolateHost>(callback);
  }
  return *_scanIsolateHost;
}


void ScanSession::_onScanIsolateMessage(const Message& message) {
  std::optional<std::string> type;
  if (auto it = message.find("type"); it != message.end() && it->is_string()) type = it->get<std::string>();
  std::optional<std::int64_t> gen;
  if (auto it = message.find("gen"); it != message.end() && it->is_number_integer())
    gen = it->get<std::int64_t>();
  if (type == "host-ready") return;
  // The number must match both the active run and the current generation. An empty `_activeGen`
  // equals no number, so whatever arrives after "done", "error" or a stop is dropped, including a
  // second "done".
  if (!gen || gen != _activeGen || *gen != _scanGen) return;
  if (type == "started") return;
  if (type == "result") {
    auto it = message.find("payloadJson");
    if (it != message.end() && it->is_string()) _ingestScanResult({it->get<std::string>()}, *gen);
    return;
  }
  if (type == "done") {
    auto it = message.find("summary");
    if (it != message.end() && it->is_object() && _scanRunSummary)
      _scanRunSummary->merge(ScanWorkerSummary::fromMessage(*it));
    // Copied because _finishScanSession clears the member at its start, while its closing log line
    // still needs the totals.
    ScanRunSummary summary = _scanRunSummary ? *_scanRunSummary : ScanRunSummary{};
    detachTask(_finishScanSession(std::move(summary), *gen, _scanStartMs), "_finishScanSession");
    return;
  }
  if (type == "error") {
    std::string error;
    if (auto it = message.find("error"); it != message.end())
      error = it->is_string() ? it->get<std::string>() : it->dump();
    logger().error(fmt::format("ScanIsolate error gen={}: {}", *gen, error));
    DiagLog::scan("scan-isolate-error", DiagFields{{"gen", *gen}, {"error", error}});
    if (_isScanning.get()) {
      _endScanProgress("error");
    }
    // The generation is not raised here, so results received before the error are still saved by
    // their pending flush and shown by the refresh after it.
    _activeGen.reset();
    _scanRunSummary.reset();
  }
}

// Ends a run in a fixed order: save what is left, wait for the saves, reload the grid, log the
// totals and then switch the flag off. Each wait is followed by a generation check, because a stop
// or a rescan may have taken over in the meantime.
Task<void> ScanSession::_finishScanSession(ScanRunSummary summary, std::int64_t g,
                                                std::int64_t startMs) {
  auto life = _life;
  if (g != _scanGen) co_return;
  _activeGen.reset();
  _scanRunSummary.reset();
  _scanSaveFlushTimer.cancel();
  // Fewer than 100 records may still be waiting for the timer that was just cancelled. They are
  // queued now, before the wait and the reset below, or they would be lost.
  _chainSaveFlush(g);
  auto saved = _awaitScanSaveChain("finish-wait-save-chain");
  co_await std::move(saved);
  _resetScanSaveBuffer();
  if (g != _scanGen) co_return;
  _scanGridRefreshTimer.cancel();
  _refreshWantedSince.reset();
  // Called directly instead of through the timer, so that the row count in the log line below is
  // read after the last reload.
  auto lastRefreshDone = guarded(_doScanGridRefresh(g), life);
  co_await lastRefreshDone;
  if (g != _scanGen) co_return;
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
      summary.unreachable, summary.socketErrors, summary.unknownFailures, _owner.scanDataCount(),
      Clock::current().nowMs() - startMs));
  _endScanProgress("finish");
}

Task<void> ScanSession::stopActiveSession() {
  _scanGridRefreshTimer.cancel();
  _refreshWantedSince.reset();
  // Dropping comes before the wait: with the generation raised and the buffer emptied, queued
  // flushes find nothing to do and a save under way can stop at its next slice, which keeps the
  // wait short.
  _dropActiveSession();
  auto saved = _awaitScanSaveChain("stop-session-wait-save-chain");
  co_await std::move(saved);
  // The wait may have ended by its time limit with a save still running. A fresh chain keeps the
  // next session from queuing behind it.
  _scanSaveChain = completed();
  _resetScanSaveBuffer();
}

void ScanSession::_dropActiveSession() {
  // Remembered first, since the worker must be told the number of the run it is working on and the
  // member is cleared before that call.
  auto toCancel = _activeGen;
  _activeGen.reset();
  _scanRunSummary.reset();
  _resetScanSaveBuffer();
  _raiseGeneration();
  if (toCancel && _scanIsolateHost) _scanIsolateHost->cancelScan(*toCancel);
}

// Errors and time-outs end here as a diagnostic entry, so both callers carry on with their
// cleanup. Only the closing of the controller goes further up.
Task<void> ScanSession::_awaitScanSaveChain(const char* diagPhase) {
  auto life = _life;
  try {
    co_await _scanSaveChain.until(life, _dbWaitLimit, "scan save chain timed out after 15s");
  } catch (const std::exception& e) {
    passCancellation(life);
    DiagLog::scan(diagPhase, DiagFields{{"error", e.what()}});
  }
}

Task<void> ScanSession::stopScan() {
  auto life = _life;
  // A second stop while the first is still waiting does nothing.
  if (!_isScanning.get() || _stoppingScan) co_return;
  _stoppingScan = true;
  std::int64_t ended = 0;
  try {
    auto sessionEnded = guarded(stopActiveSession(), life);
    co_await sessionEnded;
    // The generation after the drop identifies the idle state this stop has produced. The refresh
    // runs under it and shows the records saved before the stop.
    ended = _scanGen;
    auto refreshDone = guarded(_doScanGridRefresh(ended), life);
    co_await refreshDone;
  } catch (...) {
    // After a close the session may be gone, so the member is left alone then.
    if (!life.isCancelled()) _stoppingScan = false;
    throw;
  }
  // A rescan queued meanwhile may have begun its own session: the flag is
  // then that session's.
  if (_scanGen == ended) _endScanProgress("stop");
  _stoppingScan = false;
}

// Called from setup code, and setups run one at a time, so no newer setup can own the flag here.
// It does nothing while the generation is still the current one.
void ScanSession::_abortRescanIfStale(std::int64_t g) {
  if (g == _scanGen) return;
  // An operator stop in progress owns the flag: it switches it off with its
  // own reason once its refresh is done.
  if (_isScanning.get() && !_stoppingScan) {
    _endScanProgress("aborted");
  }
}

void ScanSession::_endScanProgress(const std::string& reason) {
  _setIsScanning(false, reason);
  _scanCounter = 0;
  _allScanCount = 0;
  _owner.scanProgressChanged();
}

void ScanSession::_setIsScanning(bool value, const std::string& reason,
                                      std::optional<ScanDiagSource> source) {
  if (_isScanning.get() == value) return;
  const bool old = _isScanning.get();
  _isScanning.set(value);
  DiagLog::state(old, value, reason, _scanGen, source);
}


void ScanSession::_ingestScanResult(const std::vector<std::string>& payloads, std::int64_t g) {
  if (g != _scanGen || payloads.empty() || _scanSaveBufferGen != g) return;
  // Every payload counts towards the progress, including unanswered and unreadable ones. Otherwise
  // the counter could not reach the total in a range with silent addresses.
  _scanCounter += static_cast<std::int64_t>(payloads.size());
  _ingestSinceLastLog += static_cast<std::int64_t>(payloads.size());
  for (const auto& payload : payloads) {
    // Declared outside the try so that the log line in the catch can name the address, if it was
    // read before the failure.
    std::optional<std::string> ip;
    try {
      const auto result = decodeScanResultPayload(payload, ip);
      const auto& values = result.values;
      // Unanswered targets are counted above but produce no record.
      if (!values.empty() && values[0] == "未响应") continue;
      // The lists are read for every record: an edit of the triggers or the
      // pools counts from the next result on.
      const AlertRules rules{_backend->triggerList(), _backend->poolList()};
      // The family is the fifth value; shorter lists are treated as unknown. Everything except
      // antminer goes through the orvane parser, whose records are kept only if they carry a
      // `dna`.
      const std::string family = values.size() >= 5 ? values[4] : "unknown";
      if (family == "antminer") {
        _scanSaveBuffer.push_back(parseAntminerData(values, result.ip, _scanPlaceId, rules));
      } else {
        auto record = parseOrvaneData(values, result.ip, _scanPlaceId, rules);
        if (!record.dna || record.dna->empty()) continue;
        _scanSaveBuffer.push_back(std::move(record));
      }
    } catch (const std::exception& e) {
      logger().info("ip:" + nullable(ip) + ", 解析单条日志失败: " + e.what());
    }
  }
  _owner.scanProgressChanged();
  if (!_scanSaveBuffer.empty()) _scheduleScanSaveBufferFlush(g);
}

// Collects results into batches: up to 99 records wait for the 200 ms timer, and the 100th sends
// the buffer off at once. The timer makes sure a slow trickle of results is saved too.
void ScanSession::_scheduleScanSaveBufferFlush(std::int64_t g) {
  if (_scanSaveBuffer.empty() || _scanSaveBufferGen != g) return;
  if (_scanSaveBuffer.size() < 100) {
    _scanSaveFlushTimer.startOnce(200ms, [this, g, life = _life] {
      if (life.isCancelled()) return;
      _scanSaveFlushTimer.cancel();
      if (g == _scanGen && _scanSaveBufferGen == g) _chainSaveFlush(g);
    });
    return;
  }
  _scanSaveFlushTimer.cancel();
  _chainSaveFlush(g);
}

// One save runs at a time, in order. If several flushes are queued, the first takes the whole
// buffer, and a later one that finds it empty returns at once.
void ScanSession::_chainSaveFlush(std::int64_t g) {
  auto start = [this, g] { return _flushScanSaveBuffer(g); };
  // Failures are logged by the flush; the chain goes on.
  auto onError = [](const std::exception&) {};
  auto step = chainedStep(_scanSaveChain, _life, std::move(start), std::move(onError));
  _scanSaveChain = startTask(std::move(step));
}

Task<void> ScanSession::_flushScanSaveBuffer(std::int64_t g) {
  auto life = _life;
  if (_scanSaveBuffer.empty() || _scanSaveBufferGen != g) co_return;
  std::vector<MachineLogModel> batch;
  // The swap leaves an empty buffer behind, so results that arrive during the save form the next
  // batch and are not mixed into this one.
  batch.swap(_scanSaveBuffer);
  const std::size_t count = batch.size();
  logger().info(fmt::format("准备批量入库 {}", count));
  ++_parseSavePending;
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
    --_parseSavePending;
    co_return;
  }
  // A save abandoned because its session ended also returns without an error, so the generation
  // decides whether the grid has anything new to show.
  if (g == _scanGen) _scheduleScanGridRefreshAfterSave(g);
  --_parseSavePending;
}

// Tries the save twice, 50 ms apart. A stale session returns quietly as if saved; the error of the
// second attempt goes to the caller, which logs it.
Task<void> ScanSession::_saveScanBatchWithRetry(std::vector<MachineLogModel> batch, std::int64_t g) {
  auto life = _life;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (g != _scanGen) co_return;
    try {
      // The table stops between its slices once the session has ended.
      auto isStale = [seen = _sharedGen, g] { return seen->load(std::memory_order_relaxed) != g; };
      auto saveTried = guarded(_batchSave ? _batchSave(batch, isStale) : _backend->saveBatchMachineLog(batch, isStale), life);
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

// A save normally leads to a refresh after 300 ms. During a scan the time since the last refresh
// stretches this: 1000 ms after it the wait is 3300 - 1000 = 2300 ms, and from 3000 ms on it is
// 300 ms again. The time since the refresh was first wanted caps it: if that was 3200 ms ago, at
// most 100 ms remain.
std::chrono::milliseconds ScanSession::_scanGridRefreshDelay(std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  milliseconds delay = 300ms;
  if (_isScanning.get() && _lastScanGridRefreshAt) {
    auto passed = duration_cast<milliseconds>(now - *_lastScanGridRefreshAt);
    if (passed < 3000ms) delay = kScanRefreshMaxGap - passed;
  }
  // Saves that keep coming closer than the delay would otherwise push the
  // refresh back for as long as the scan runs.
  if (_isScanning.get()) {
    if (!_refreshWantedSince) _refreshWantedSince = now;
    auto latest = duration_cast<milliseconds>(*_refreshWantedSince + kScanRefreshMaxGap - now);
    delay = std::min(delay, std::max(latest, 0ms));
  }
  return delay;
}

void ScanSession::_scheduleScanGridRefreshAfterSave(std::int64_t g) {
  if (g != _scanGen) return;
  // Each save replaces the pending refresh. `_refreshWantedSince` is deliberately left standing,
  // as it carries the first request across these restarts; it is cleared when the timer fires.
  _scanGridRefreshTimer.cancel();
  auto delay = _scanGridRefreshDelay(std::chrono::steady_clock::now());
  _scanGridRefreshTimer.startOnce(delay, [this, g, life = _life] {
    if (life.isCancelled()) return;
    _scanGridRefreshTimer.cancel();
    _refreshWantedSince.reset();
    if (g == _scanGen) detachTask(_doScanGridRefresh(g), "_doScanGridRefresh");
  });
}

// Loads the page and the count first and shows them together. A failure is logged and not passed
// on, so a stop or the end of a run still completes; the grid is not shown anew and the time of
// the last refresh stays as it was.
Task<void> ScanSession::_doScanGridRefresh(std::int64_t g) {
  auto life = _life;
  if (g != _scanGen) {
    logger().info(fmt::format("_doScanGridRefresh: 忽略过期会话 gen={} current={}", g, _scanGen));
    co_return;
  }
  try {
    auto pageLoaded = guarded(_owner.scanGridLoadPage(_dbWaitLimit, "scan grid loadPage timed out after 15s"), life);
    co_await pageLoaded;
    if (g != _scanGen) co_return;
    auto counted = guarded(_owner.scanGridCount(_dbWaitLimit, "scan grid selectCount timed out after 15s"), life);
    co_await counted;
    _owner.scanGridShow();
    _lastScanGridRefreshAt = std::chrono::steady_clock::now();
  } catch (const std::exception& e) {
    passCancellation(life);
    const auto err = std::current_exception();
    logger().error(std::string("_doScanGridRefresh DB 失败: ") + e.what() + "\n" + stackTraceText());
    DiagLog::scan("grid-refresh-error", DiagFields{{"gen", g}, {"error", e.what()}});
    if (isTimeout(err)) DiagLog::db(fmt::format("gen={} {}", g, e.what()), "scanGridRefresh");
  }
}

// Clearing the generation along with the records makes a flush that is still queued return without
// saving, until the next run sets a new one.
void ScanSession::_resetScanSaveBuffer() {
  _scanSaveFlushTimer.cancel();
  _scanSaveBuffer.clear();
  _scanSaveBufferGen.reset();
}


}  // namespace quelt
