/*
 * Sends a firmware file to the selected machines and follows each one's state until the run ends.
 * A chosen file is read on a separate thread into a shared command list; starting a run splits the
 * machines into an HTTP and a TCP group and passes both to a worker session. Its messages update
 * the status, progress and throughput, and at the end they may set off one automatic retry of
 * failed machines. Messages carry a generation, so those of a cancelled or replaced run are
 * ignored. The object can outlive its page: while a run exists it holds a reference to itself, and
 * calls to the page are skipped once that has closed.
 */
#include "core/mvvm/pc_home/controller/upgrade_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "core/model/key_value_model.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/clock.h"
#include "core/platform/errors.h"
#include "core/platform/file_job_thread.h"
#include "core/utils/loading/loading.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"

namespace quelt {

namespace {

// Redrawn when a run starts and when a machine begins or reports its result. Progress messages
// redraw a shorter list, without the response region.
const std::vector<std::string> kSessionRegions{"upgrade_response", "upgrade_progress", "upgrade_sheet_page"};
const std::vector<std::string> kFileRegions{"upgrade_upload_button", "upgrade_send_to_input"};

// Takes what follows the last dot, in lower case: "image.v2.AUP" gives "aup", and a name without a
// dot gives an empty text. The cast to unsigned char is needed because tolower is undefined for
// negative values.
std::string lowerExtension(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string joinIps(const std::vector<ScanIpModel>& machines) {
  std::string out;
  for (const auto& m : machines) out += (out.empty() ? "" : ",") + m.ip.value_or("");
  return out;
}

std::vector<Message> machineMaps(const std::vector<ScanIpModel>& machines) {
  std::vector<Message> out;
  out.reserve(machines.size());
  for (const auto& m : machines) out.push_back(m.toJson());
  return out;
}

// A missing member, a text and a number with a fraction all give nullopt, so callers choose their
// own fallback.
std::optional<std::int64_t> intMember(const Message& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A value that is not a text comes back as its JSON, so the number 5 gives "5". A missing member
// gives an empty text.
std::string textMember(const Message& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Sessions told to cancel, held until their worker has ended or been killed
// (5 s at most). Process-wide and never destroyed: a draining session may
// outlive whoever cancelled it.
std::vector<std::unique_ptr<UpgradeIsolateSession>>& drainingSessions() {
  static auto* sessions = new std::vector<std::unique_ptr<UpgradeIsolateSession>>();
  return *sessions;
}

void pruneDrainingSessions() {
  auto& all = drainingSessions();
  std::erase_if(all, [](const auto& s) { return s->isDisposed(); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Status map

void UpgradeStatusMap::set(const std::string& ip, std::string status) {
  // A known address is changed in place, so entries keep the order in which the addresses first
  // appeared.
  if (auto it = _index.find(ip); it != _index.end()) {
    _entries[it->second].second = std::move(status);
    return;
  }
  // The index is taken before the entry is appended, when the size equals the position the new
  // entry will get: the third address is stored under 2. Swapping the two lines would point one
  // past it.
  _index.emplace(ip, _entries.size());
  _entries.emplace_back(ip, std::move(status));
}

// Returns a pointer into the entries, or null for an unknown address. clear() ends its validity,
// so it should be used at once and not kept.
const std::string* UpgradeStatusMap::find(const std::string& ip) const {
  auto it = _index.find(ip);
  return it == _index.end() ? nullptr : &_entries[it->second].second;
}

void UpgradeStatusMap::clear() {
  _entries.clear();
  _index.clear();
}

std::size_t UpgradeStatusMap::count(const std::string& status) const {
  return static_cast<std::size_t>(
      std::count_if(_entries.begin(), _entries.end(), [&](const auto& e) { return e.second == status; }));
}

// ---------------------------------------------------------------------------
// Life

UpgradeSession::UpgradeSession(UpgradeSessionOwner& owner, CancelToken life) : _owner(&owner), _life(std::move(life)) {}

UpgradeSession::~UpgradeSession() {
  if (_session) _drain(std::move(_session));
}

// A running upgrade goes on without its page. The owner is forgotten first, so later redraws and
// alerts are skipped, and then the session takes hold of itself if it still has work.
void UpgradeSession::ownerClosed() {
  _owner = nullptr;
  _holdWhileRunning();
}

void UpgradeSession::_holdWhileRunning() {
  // A start that is still being awaited counts as well, because a cancel may already have taken
  // `_session` away while that coroutine still uses this object.
  if (_session || _starting > 0) {
    if (!_keepAlive) _keepAlive = shared_from_this();
    return;
  }
  // The caller holds its own reference while it runs; this may be the last.
  _keepAlive.reset();
}

void UpgradeSession::_update(const std::vector<std::string>& regions) {
  if (_ownerAlive()) _owner->upgradeUpdate(regions);
}

void UpgradeSession::_alert(const std::string& title, const std::string& message, bool lookUp) {
  if (_ownerAlive()) _owner->upgradeAlert(title, message, lookUp);
}

// Adds finished machines and the fractions of those under way. With 4 machines, 1 done and two at
// 0.5 and 0.25, the result is 1.75 / 4 = 0.4375. A machine's fraction is erased when its result
// arrives, so it is not counted twice.
double UpgradeSession::overallProgress() const {
  if (_total <= 0) return 0.0;
  double sum = static_cast<double>(_done);
  for (const auto& [ip, fraction] : _progressByIp) sum += fraction;
  return std::clamp(sum / static_cast<double>(_total), 0.0, 1.0);
}

// ---------------------------------------------------------------------------
// The firmware file

Task<void> UpgradeSession::uploadFile() {
  // Keeps the object alive across the waits below, even if the page lets go of it meanwhile.
  auto self = shared_from_this();
  auto life = _life;
  if (!_ownerAlive()) co_return;
  auto picking = guarded(_owner->upgradePickFile({"aup", "bmu"}), life);
  auto picked = co_await picking;
  if (!picked) {
    logger().info("用户取消选择文件");
    co_return;
  }
  const std::string name = std::filesystem::path(*picked).filename().string();
  auto reading = _readChosenFile(*picked, name);
  co_await std::move(reading);
}

Task<void> UpgradeSession::dragUploadFile(std::string path, std::string name) {
  auto self = shared_from_this();
  // A dropped file has not passed through the picker and its type filter, so the extension is
  // tested here.
  const auto ext = lowerExtension(name);
  if (ext != "aup" && ext != "bmu") {
    _alert("错误", "升级文件类型有误");
    co_return;
  }
  try {
    auto reading = _readChosenFile(std::move(path), std::move(name));
    co_await std::move(reading);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger().info(std::string("拖拽上传文件出现异常: ") + e.what());
  }
}

Task<void> UpgradeSession::_readChosenFile(std::string path, std::string name) {
  Loading::show();
  // The earlier image goes before the new read begins. If that read fails, no commands of the
  // previous file are left that could be sent by mistake.
  _chunks.reset();
  _tcpRefusal.reset();
  std::exception_ptr failure;
  try {
    if (!path.empty()) {
      auto reading = uploadUpgrade(std::move(path), std::move(name));
      co_await std::move(reading);
    }
  } catch (...) {
    // Kept for later because a catch block cannot contain co_await, and the overlay has to be
    // dismissed before the error goes on to the caller.
    failure = std::current_exception();
  }
  // The overlay goes whatever the read gave, also when the page has gone.
  auto dismissed = Loading::dismiss();
  co_await std::move(dismissed);
  if (failure) std::rethrow_exception(failure);
}

// Reads the file into upgrade commands and publishes them once the read has succeeded. A read
// error is logged and ends the call normally, so callers do not see it as an exception.
Task<void> UpgradeSession::uploadUpgrade(std::string path, std::string name) {
  auto life = _life;
  _chosenFile = std::filesystem::path(path);
  std::random_device random;
  const std::uint32_t uid = static_cast<std::uint32_t>(random());
  struct Read {
    UpgradeChunkCommands chunks;
    std::optional<std::string> tcpRefusal;
  };
  // Some 108 MB of hex for a 50 MiB image: built on the file-job thread
  // into one list that everything afterwards shares.
  auto job = FileJobThread::shared().post([file = std::filesystem::path(path), uid]() -> Read {
    try {
      return Read{readUpgradeChunkCommands(file, uid), std::nullopt};
    } catch (const UpgradeFileTooLargeForTcp& e) {
      // Too large for TCP is not a failed read: the reason travels back as text with no chunks,
      // and the file can still go to HTTP machines.
      return Read{nullptr, std::string(e.what())};
    }
  });
  Read read;
  try {
    auto reading = guarded(job, life);
    read = co_await reading;
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger().info(std::string("解析文件失败: ") + e.what());
    co_return;
  }
  logger().info("文件读取完毕: \nfile path : " + path + "\nfile name : " + name + ",  ");
  if (read.tcpRefusal) logger().info("[upgrade] " + *read.tcpRefusal + "; only HTTP uploads can take it");
  _fileName = name;
  _chunks = std::move(read.chunks);
  _tcpRefusal = std::move(read.tcpRefusal);
  Loading::success();
  _update(kFileRegions);
}

void UpgradeSession::removeUploadFile() {
  logger().info("移除上传的文件");
  _fileName.clear();
  _chunks.reset();
  _tcpRefusal.reset();
  _update(kFileRegions);
}

// ---------------------------------------------------------------------------
// Starting

Task<void> UpgradeSession::doUpgrade() {
  // The checks run from the confirmation to the machine selection and the size limit, and each
  // ends the call before any state of an earlier run is cleared. Status and progress of that run
  // therefore stay visible when nothing is sent.
  auto self = shared_from_this();
  auto life = _life;
  if (!_ownerAlive()) co_return;
  auto asked = guarded(_owner->upgradeConfirm(ConfirmRequest{"确认升级吗", "成功升级后机器会自动进行重启", "确定", "取消", true}), life);
  if (!co_await asked) co_return;
  logger().info(fmt::format("开始升级 命令长度 : {}", chunkCount()));
  // Asked again because the page may have closed while the question was open, and the selection
  // below is read from it.
  if (!_ownerAlive()) co_return;
  // Without a read image the list would be the reboot alone: the machines
  // would restart and nothing would be upgraded.
  if (!canUpgrade()) {
    logger().info("[upgrade] no firmware file read, nothing sent");
    co_return;
  }
  auto machines = _owner->upgradeSelectedMachines();
  if (machines.empty()) {
    _alert("错误", "请选择机器");
    co_return;
  }
  auto groups = splitUpgradeGroups(machines);
  // One TCP machine in the selection is enough to refuse the whole upgrade; the HTTP machines are
  // not started either.
  if (_tcpRefusal && !groups.tcp.empty()) {
    // Past 65,534 chunks the 16-bit chunk number would wrap and the machine
    // would put together a corrupt image.
    logger().info(fmt::format("[upgrade] refused: {} ({} machines take TCP chunks)", *_tcpRefusal, groups.tcp.size()));
    _alert("错误", lookupText("升级文件过大无法TCP升级", {{"max", std::to_string(kMaxTcpUpgradeFileBytes)}}), false);
    co_return;
  }
  std::vector<std::string> ips;
  for (const auto& m : machines)
    if (m.ip && !m.ip->empty()) ips.push_back(*m.ip);
  OperationLog::record("UPGRADE", ips);

  _statusByIp.clear();
  _progressByIp.clear();
  _resetUpgradeThroughputStats();
  _total = static_cast<std::int64_t>(machines.size());
  _done = 0;
  // Set before the redraw so that the page shows a running upgrade at once, ahead of the worker's
  // start.
  _inProgress = true;
  _update(kSessionRegions);

  logger().info(fmt::format("[upgrade] 分组: http(Z83/蚂蚁)={}台, tcp(Z81)={}台", groups.http.size(), groups.tcp.size()));
  auto cmdList = UpgradeCommandList::withReboot(_chunks);
  // The machines are kept by address because results name only the address, while a retry needs
  // the full record again.
  _machinesByIp.clear();
  for (const auto& m : machines)
    if (m.ip && !m.ip->empty()) _machinesByIp[*m.ip] = m;
  // The automatic retry may come after the file has been removed from the page and `_chunks`
  // reset, so it has its own copy of the command list.
  _retryCmdList = cmdList;
  _retried = false;
  auto started = _startUpgradeSession(std::move(groups.http), std::move(groups.tcp), std::move(cmdList));
  co_await std::move(started);
}

// Serves the first start and the automatic retry alike. It replaces whatever run exists, and
// counts and statuses are left to the caller, since a retry continues those of its first run.
Task<void> UpgradeSession::_startUpgradeSession(std::vector<ScanIpModel> http, std::vector<ScanIpModel> tcp,
                                                UpgradeCommandList cmdList) {
  // The session goes on without its page: it holds itself, not the page.
  auto self = shared_from_this();
  if (cmdList.empty()) {
    _alert("错误", "指令为空", false);
    logger().info("错误: 指令为空 cmdList = []");
    _inProgress = false;
    _update({"upgrade_progress", "upgrade_sheet_page"});
    co_return;
  }
  cancelUpgrade();
  // Set again because cancelUpgrade() has just switched it off. The generation may rise twice on
  // this path, from 4 to 5 by the cancel and to 6 here; messages are only tested for equality, so
  // gaps do not matter.
  _inProgress = true;
  const std::int64_t g = ++_generation;

  UpgradeIsolatePayload payload;
  payload.gen = g;
  payload.httpMachines = machineMaps(http);
  payload.tcpMachines = machineMaps(tcp);
  payload.cmdList = std::move(cmdList);
  payload.firmwareFilePath = _chosenFile ? _chosenFile->string() : std::string();
  // HTTP uploads begin with 3 workers and have a maximum of 15; the number can be changed during
  // the run by _applyAdaptiveWorkers. Without a policy, which depends on the number of HTTP
  // machines, no change is sent.
  payload.httpWorkerCount = 3;
  payload.tcpWorkerCount = 20;
  payload.httpWorkerMax = 15;

  if (UpgradeAdaptivePolicy::appliesTo(http.size()))
    _policy.emplace();
  else
    _policy.reset();

  // The worker session belongs to this object, so a strong reference in its callback would keep
  // both alive in a circle. Messages that arrive after the object has gone are dropped.
  std::weak_ptr<UpgradeSession> weak = self;
  _session = std::make_unique<UpgradeIsolateSession>(
      [weak](const Message& m) {
        if (auto s = weak.lock()) s->_onUpgradeIsolateMessage(m);
      },
      _workerOptions);
  UpgradeIsolateSession* session = _session.get();
  // Raised before the hold is evaluated and lowered after the wait, so the object cannot be
  // released while the start is under way.
  ++_starting;
  _holdWhileRunning();
  try {
    auto starting = session->start(std::move(payload));
    co_await std::move(starting);
  } catch (...) {
    logger().error(fmt::format("[upgrade] 启动升级 isolate 失败 gen={}: {}", g, exceptionText(std::current_exception())));
    // A start that fails after it was cancelled or replaced must leave the state alone, as it now
    // belongs to the newer run.
    if (g == _generation) {
      _session.reset();
      _policy.reset();
      _inProgress = false;
      _update({"upgrade_progress", "upgrade_sheet_page"});
    }
  }
  --_starting;
  _holdWhileRunning();
}

// ---------------------------------------------------------------------------
// Messages

void UpgradeSession::_onUpgradeIsolateMessage(const Message& m) {
  if (!m.is_object()) return;
  auto gen = intMember(m, "gen");
  if (!gen || *gen != _generation) return;  // a cancelled or replaced session
  const std::string type = textMember(m, "type");
  if (type == "begin") {
    _upgradeBegin(m);
  } else if (type == "progress") {
    _handleUploadProgress(m);
  } else if (type == "result") {
    _parseUpgradeResult(m);
  } else if (type == "done") {
    _finishUpgradeSession(m);
  } else if (type == "error") {
    logger().error(fmt::format("[upgrade] isolate error gen={}: {}\n{}", *gen, textMember(m, "error"),
                               textMember(m, "stack")));
    // An error ends the run just like "done", but its type keeps the automatic retry from
    // starting.
    _finishUpgradeSession(m);
  } else {
    logger().info("无效的消息类型: " + m.dump());
  }
}

void UpgradeSession::_upgradeBegin(const Message& m) {
  const std::string ip = textMember(m, "ip");
  _statusByIp.set(ip, kUpgradeStatusUpgrading);
  logger().info("升级开始: " + ip);
  _update(kSessionRegions);
}

void UpgradeSession::_handleUploadProgress(const Message& m) {
  const std::string ip = textMember(m, "ip");
  const auto sent = intMember(m, "sent").value_or(0);
  const auto total = intMember(m, "total").value_or(0);
  // A total of 0 or a missing one would mean a division by zero, so such a message changes no
  // fraction. With 512 of 2048 sent the fraction is 0.25, and values outside 0 to 1 are clamped.
  if (total > 0) {
    _progressByIp[ip] = std::clamp(static_cast<double>(sent) / static_cast<double>(total), 0.0, 1.0);
    _recordUpgradeThroughput(ip, sent, total);
  }
  _update({"upgrade_progress", "upgrade_sheet_page"});
}

void UpgradeSession::_recordUpgradeThroughput(const std::string& ip, std::int64_t sent, std::int64_t total) {
  auto window = _throughput.record(ip, sent, total, Clock::current().nowMs());
  // No value means that the sample completed no measuring window, so there is no rate yet to log
  // or to judge the worker count by.
  if (!window) return;
  logger().info(fmt::format("[upgrade] 聚合上传速率={:.2f}Mbps windowBytes={} windowMs={} 在途上传={}台", window->mbps,
                            window->bytes, window->elapsedMs, window->inFlight));
  _applyAdaptiveWorkers(window->inFlight, window->mbps);
}

void UpgradeSession::_applyAdaptiveWorkers(int inFlight, double mbps) {
  // Without a policy, or once it has locked its choice, the number of workers stays as it is.
  if (!_policy || _policy->locked()) return;
  const int before = _policy->current();
  // Compared with the number in force before this window: the fall-back
  // after a raise that brought too little must reach the worker too.
  auto changed = _policy->onWindowChange(inFlight, mbps);
  if (!changed) return;
  if (_session) _session->setHttpWorkers(_generation, *changed);
  logger().info(fmt::format("[upgrade] 自适应并发 {} → {} (rate={:.2f}Mbps, locked={})", before, *changed, mbps,
                            _policy->locked()));
}

void UpgradeSession::_parseUpgradeResult(const Message& m) {
  auto it = m.find("results");
  // A missing or malformed list is treated as empty, which leaves the statuses and the count of
  // finished machines untouched.
  const Message results = it != m.end() && it->is_array() ? *it : Message::array();
  logger().info("发送指令, 收到返回值 " + results.dump());
  for (const auto& entry : results) {
    try {
      if (!entry.is_string()) throw std::runtime_error("a result entry is not a text");
      auto pair = KeyValueModel<std::string>::fromJson(nlohmann::json::parse(entry.get<std::string>()));
      logger().info("解析更改后的返回值 " + pair.toString());
      _statusByIp.set(pair.key, _normalizeUpgradeStatus(pair.value));
      // The machine's fraction goes because it is counted in `_done` below. Leaving it would push
      // the overall progress too high.
      _progressByIp.erase(pair.key);
      _throughput.release(pair.key);
    } catch (const std::exception& e) {
      logger().info(std::string("[upgrade] result not read: ") + e.what());
      break;
    }
  }
  if (!results.empty()) {
    _done += static_cast<std::int64_t>(results.size());
    // Capped at the total, so the count shown cannot exceed the number of machines.
    if (_total > 0) _done = std::min(_done, _total);
  }
  _update(kSessionRegions);
}

// The exact success text and the no-answer text are decided first, then the words that mark a
// failure: "upload failed" gives failed. The search is case-sensitive, and a text with none of
// these words counts as success, so a new failure wording has to be added here.
std::string UpgradeSession::_normalizeUpgradeStatus(const std::string& text) {
  if (text == "Success") return kUpgradeStatusSuccess;
  if (text == kUpgradeNoAnswer) return kUpgradeStatusFailed;
  for (const char* word : {"failed", "error", "invalid"})
    if (text.find(word) != std::string::npos) return kUpgradeStatusFailed;
  return kUpgradeStatusSuccess;
}

void UpgradeSession::_finishUpgradeSession(const Message& m) {
  // The last line may release the object's hold on itself, so a local reference keeps it alive
  // until the method returns.
  auto self = shared_from_this();
  _session.reset();  // disposes the worker
  _policy.reset();
  _inProgress = false;
  auto elapsed = m.find("elapsedMs");
  auto cancelled = m.find("cancelled");
  logger().info(fmt::format("[upgrade] 会话结束 type={} done={} total={} elapsedMs={} cancelled={}", textMember(m, "type"),
                            _done, _total, elapsed != m.end() ? elapsed->dump() : "-",
                            cancelled != m.end() ? cancelled->dump() : "false"));
  _update({"upgrade_progress", "upgrade_response", "upgrade_sheet_page"});
  // Comes before the hold is evaluated, so that a run begun by the retry counts as work still to
  // be done.
  _maybeStartAutoRetry(m);
  _holdWhileRunning();
}

// Runs at most once for each upgrade, after a "done" that was not cancelled. The new run goes
// through the same start as the first, with the same commands.
void UpgradeSession::_maybeStartAutoRetry(const Message& m) {
  if (textMember(m, "type") != "done") return;
  if (auto c = m.find("cancelled"); c != m.end() && c->is_boolean() && c->get<bool>()) return;
  if (_retried) return;  // a second failure is final
  auto machines = selectAutoRetryMachines(_machinesByIp, _statusByIp.entries());
  if (machines.empty()) return;
  _retried = true;
  // The machines to be repeated no longer count as finished: after 10 of 10 with 3 to repeat, the
  // count goes back to 7, and their new results bring it up again.
  _done = std::max<std::int64_t>(0, _done - static_cast<std::int64_t>(machines.size()));
  logger().info(fmt::format("[upgrade] 自动补跑失败机器 {} 台: {}", machines.size(), joinIps(machines)));
  auto groups = splitUpgradeGroups(machines);
  detachTask(_startUpgradeSession(std::move(groups.http), std::move(groups.tcp), _retryCmdList), "upgrade retry");
}

// ---------------------------------------------------------------------------
// Cancelling and closing

void UpgradeSession::cancelUpgrade() {
  if (!_session && !_inProgress) return;
  // Releasing the hold at the end may drop the last reference, so one is kept for the duration of
  // the call.
  auto self = shared_from_this();
  // Raised first, so that whatever the old worker still sends while it drains is ignored.
  ++_generation;
  if (_session) {
    auto session = std::move(_session);
    // The worker is addressed by the number its own run was started with, as `_generation` has
    // already moved on.
    session->cancelAndDrain(session->generation());
    _drain(std::move(session));
  }
  _policy.reset();
  _inProgress = false;
  logger().info(fmt::format("[upgrade] cancelled sessionGen={}", _generation));
  _holdWhileRunning();
}

// Passes ownership to the process-wide list, so the worker can finish even after this object has
// been destroyed. One that is already disposed is not added and is destroyed on return.
void UpgradeSession::_drain(std::unique_ptr<UpgradeIsolateSession> session) {
  pruneDrainingSessions();
  if (session->isDisposed()) return;
  drainingSessions().push_back(std::move(session));
  // The drain ends within its 5 s; the keeper forgets it then.
  runAfter(std::chrono::seconds(6), [] { pruneDrainingSessions(); });
}

Task<bool> UpgradeSession::confirmClose() {
  auto self = shared_from_this();
  auto life = _life;
  // With no upgrade running the page may close without a question. Otherwise the operator's answer
  // is returned as it is; nothing is cancelled here, which remains the caller's task.
  if (!_inProgress) co_return true;
  if (!_ownerAlive()) co_return false;
  auto asked = guarded(
      _owner->upgradeConfirm(ConfirmRequest{"确认关闭升级", "确认关闭升级说明", "关闭窗口", "取消", true}), life);
  co_return co_await asked;
}

void UpgradeSession::clearUpgradeUiState() {
  // Clears what the page shows and what a retry would need, but does not end a running upgrade;
  // cancelUpgrade() does that.
  auto self = shared_from_this();
  _fileName.clear();
  _statusByIp.clear();
  _chunks.reset();
  _tcpRefusal.reset();
  _chosenFile.reset();
  _total = 0;
  _done = 0;
  _progressByIp.clear();
  _resetUpgradeThroughputStats();
  _machinesByIp.clear();
  _retryCmdList = UpgradeCommandList();
  _retried = false;
  _holdWhileRunning();
}

void UpgradeSession::_resetUpgradeThroughputStats() { _throughput.reset(); }

}  // namespace quelt
