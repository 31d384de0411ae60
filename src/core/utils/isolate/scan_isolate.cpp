#include "core/utils/isolate/scan_isolate.h"

#include "core/platform/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <set>

#include "core/model/key_value_model.h"
#include "core/utils/hi_constant.h"
#include "core/utils/isolate/scan_cancel_gate.h"
#include "core/utils/log/logger.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

Message scanTargetToPayload(const std::string& ip, int port) { return Message{{"ip", ip}, {"port", port}}; }

namespace {
// Appends s as a JSON string, escaped as the JSON encoder escapes it. The
// texts are known to be UTF-8 (answers are decoded strictly).
void appendJsonText(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the stretch that needs no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}
}  // namespace

std::string scanResultPayloadJson(const std::string& ip, const std::vector<std::string>& value) {
  std::size_t size = ip.size() + 24;
  for (const auto& v : value) size += v.size() + 3;
  std::string out;
  out.reserve(size + size / 32);
  out += "{\"key\":";
  appendJsonText(out, ip);
  out += ",\"value\":[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i) out.push_back(',');
    appendJsonText(out, value[i]);
  }
  out += "]}";
  return out;
}

WorkerHandle::Options scanIsolateOptions() {
  // A few threads share the probe loops: at hundreds of loops one thread's
  // share of the kernel's socket work is what bounds a scan.
  unsigned n = std::thread::hardware_concurrency();
  return WorkerHandle::Options{.loopThreads = static_cast<int>(std::clamp(n / 2, 1u, 8u))};
}

namespace {

constexpr const char* kNoAnswer = "未响应";
// Loops per loop thread before a run takes another thread: a thread with a
// few dozen loops still finds several of them ready at each wake-up, while
// spreading a small run thinner only buys wake-ups.
constexpr long long kLoopsPerThread = 32;
const std::string kEstats = "estats";
const std::string kOrvaneVersion = R"({"command":"version"})";
const std::string kOrvanePools = R"({"command":"pools"})";
const std::string kOrvaneIp = "ascset|0,ip";
const std::string kAntminerStats = R"({"command":"stats","new_api":true})";
const std::string kAntminerPools = R"({"command":"pools","new_api":true})";

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string jsonText(const Message& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

bool looksOrvane(const std::string& answer) {
  std::string lowerCase(answer);
  for (auto& c : lowerCase)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowerCase.find("dna") != std::string::npos || lowerCase.find("orvane") != std::string::npos;
}

enum class Family { orvane, antminer, unknown };

struct Outcome {
  std::string ip;
  std::vector<std::string> value;  // the five texts
  Family family = Family::unknown;
  TcpFailureType failure = TcpFailureType::unknown;
  int retries = 0;
};

Outcome noAnswer(std::string ip, TcpFailureType failure, int retries) {
  return Outcome{std::move(ip), {kNoAnswer, "", "", "", "unknown"}, Family::unknown, failure, retries};
}

struct Summary : ScanCounters {
  Message misses = Message::array();

  void record(const Outcome& o) {
    ++completedTargets;
    retries += o.retries;
    switch (o.family) {
      case Family::orvane:
        ++successTargets;
        ++orvaneTargets;
        return;
      case Family::antminer:
        ++successTargets;
        ++antminerTargets;
        return;
      case Family::unknown: break;
    }
    ++noResponseTargets;
    ++unknownTargets;
    if (!o.ip.empty())
      misses.push_back(Message{{"ip", o.ip}, {"reason", std::string(tcpFailureName(o.failure))}, {"retries", o.retries}});
    switch (o.failure) {
      case TcpFailureType::connectTimeout: ++connectTimeouts; break;
      case TcpFailureType::readTimeout: ++readTimeouts; break;
      case TcpFailureType::connectionRefused: ++connectionRefused; break;
      case TcpFailureType::unreachable: ++unreachable; break;
      case TcpFailureType::socketError: ++socketErrors; break;
      case TcpFailureType::unknown:
      case TcpFailureType::none: ++unknownFailures; break;
    }
  }

  Message toJson() const {
    Message out = Message::object();
    writeScanCounters(*this, out);
    out["misses"] = misses;
    return out;
  }
};

// The worker's memory: the cancelled generations and the queued runs. The
// queue and the chain flag live on the worker's own context (one thread,
// where messages arrive in the order sent); the probe loops run on the loop
// contexts and meet the rest only through the gate.
struct Runtime {
  explicit Runtime(WorkerContext& c) : ctx(c) {}
  WorkerContext& ctx;
  std::deque<Message> queue;
  bool chainRunning = false;
  ScanCancelGate gate;
};

struct Run {
  std::int64_t gen = 0;
  Message targets = Message::array();
  long long workerCount = 1;
  std::vector<std::string> machineTypes;
  ScanTuning tuning;
  Summary summary;
};

// What the loops of one run share across threads; the summary is written
// under the gate's lock.
struct RunShared {
  std::atomic<std::size_t> next{0};
};

// What one loop keeps from target to target.
struct LoopScratch {
  TcpExchangeBuffers tcp;
};

// Reads a start message with its defaults; throws for a malformed one.
Run readStart(const Message& m) {
  Run run;
  auto gen = m.find("gen");
  if (gen == m.end() || !gen->is_number_integer()) throw std::invalid_argument("start message without an integer gen");
  run.gen = gen->get<std::int64_t>();
  if (auto t = m.find("targets"); t != m.end() && !t->is_null()) {
    if (!t->is_array()) throw std::invalid_argument("targets is not a list");
    for (const auto& target : *t)
      if (!target.is_object()) throw std::invalid_argument("a target is not a map: " + target.dump());
    run.targets = *t;
  }
  auto intOr = [&](const char* key, auto fallback) {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return static_cast<decltype(fallback)>(fallback);
    if (!it->is_number_integer()) throw std::invalid_argument(fmt::format("{} is not an integer", key));
    return it->template get<decltype(fallback)>();
  };
  run.workerCount = intOr("workerCount", 1LL);
  for (const auto& [key, field] : kScanTuningFields) run.tuning.*field = intOr(key, run.tuning.*field);
  std::optional<std::vector<std::string>> types;
  if (auto t = m.find("scanMachineTypes"); t != m.end() && t->is_array()) {
    types.emplace();
    for (const auto& v : *t) types->push_back(jsonText(v));
  }
  run.machineTypes = HiConstant::normalizeScanMachineTypes(types);
  return run;
}

struct Probe {
  TcpRequestResult result;
  int retries = 0;
};

asio::awaitable<void> pause(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::milliseconds(std::max(0, ms)));
  co_await t.async_wait(asio::use_awaitable);
}

// The first probe of a family: retried on time-outs alone.
asio::awaitable<Probe> _sendScanProbeWithRetry(const std::string& ip, int port, const std::string& command,
                                               const Run& run, LoopScratch& scratch) {
  Probe p;
  for (int i = 0;; ++i) {
    p.result = co_await TcpUtils::sendTcpRequestDetailed(ip, port, command, run.tuning.responseTimeoutMs,
                                                         run.tuning.connectTimeoutMs, false,
                                                         TcpExchangeOptions{.buffers = &scratch.tcp});
    p.retries = i;
    if (p.result.response && !p.result.response->empty()) break;
    if (p.result.failureType != TcpFailureType::connectTimeout && p.result.failureType != TcpFailureType::readTimeout)
      break;
    if (i >= run.tuning.retryTimes) break;
    co_await pause(run.tuning.retryDelayMs);
  }
  co_return p;
}

asio::awaitable<std::string> followUp(const std::string& ip, int port, const std::string& command, const Run& run,
                                      LoopScratch& scratch, const char* failureLine) {
  try {
    auto answer = co_await TcpUtils::sendTcpRequest(ip, port, command, run.tuning.responseTimeoutMs,
                                                    run.tuning.connectTimeoutMs, false,
                                                    TcpExchangeOptions{.buffers = &scratch.tcp});
    co_return answer.value_or("");
  } catch (const std::exception& e) {
    logger().info(std::string(failureLine) + e.what());
  }
  co_return "";
}

asio::awaitable<Outcome> _unifiedMinerScan(const std::string& ip, int port, const Run& run, LoopScratch& scratch) {
  const auto& types = run.machineTypes;
  const bool tryOrvane = std::find(types.begin(), types.end(), "orvane") != types.end();
  const bool tryAntminer = std::find(types.begin(), types.end(), "antminer") != types.end();
  int retries = 0;
  TcpFailureType failure = TcpFailureType::unknown;

  if (tryOrvane) {
    try {
      auto probe = co_await _sendScanProbeWithRetry(ip, port, kEstats, run, scratch);
      retries = probe.retries;
      failure = probe.result.failureType;
      const auto& estats = probe.result.response;
      if (estats && !estats->empty() && looksOrvane(*estats)) {
        auto version = co_await followUp(ip, port, kOrvaneVersion, run, scratch, "获取奥尔万版本数据异常: ");
        auto pools = co_await followUp(ip, port, kOrvanePools, run, scratch, "获取奥尔万矿池数据异常: ");
        auto network = co_await followUp(ip, port, kOrvaneIp, run, scratch, "获取奥尔万IP数据异常: ");
        co_return Outcome{ip, {*estats, version, pools, network, "orvane"}, Family::orvane, TcpFailureType::none,
                          retries};
      }
    } catch (const std::exception& e) {
      logger().info(fmt::format("奥尔万矿机扫描失败{}: {}", tryAntminer ? "，尝试蚂蚁矿机" : "", e.what()));
    }
  }

  if (tryAntminer) {
    try {
      auto probe = co_await _sendScanProbeWithRetry(ip, port, kAntminerStats, run, scratch);
      retries += probe.retries;
      failure = probe.result.failureType;
      const auto& stats = probe.result.response;
      if (stats && !stats->empty()) {
        // An Orvane machine answers the stats command too; it is not an
        // Antminer, and an Orvane scan was not asked for (or failed).
        if (looksOrvane(*stats)) co_return noAnswer(ip, failure, retries);
        auto pools = co_await followUp(ip, port, kAntminerPools, run, scratch, "获取蚂蚁矿机矿池数据异常: ");
        co_return Outcome{ip, {*stats, "", pools, "", "antminer"}, Family::antminer, TcpFailureType::none, retries};
      }
    } catch (const std::exception& e) {
      logger().info(std::string("蚂蚁矿机扫描失败: ") + e.what());
    }
  }
  co_return noAnswer(ip, failure, retries);
}

asio::awaitable<void> workerLoop(Runtime& rt, Run& run, RunShared& shared) {
  const std::size_t total = run.targets.size();
  LoopScratch scratch;
  for (;;) {
    if (rt.gate.isCancelled(run.gen)) co_return;
    std::size_t index = shared.next++;
    if (index >= total) co_return;
    const Message& target = run.targets[index];
    auto ipIt = target.find("ip");
    if (ipIt == target.end() || ipIt->is_null()) continue;
    std::string ip = jsonText(*ipIt);
    if (ip.empty()) continue;
    int port = 4028;
    if (auto p = target.find("port"); p != target.end() && !p->is_null()) port = p->get<int>();

    Outcome outcome;
    try {
      outcome = co_await _unifiedMinerScan(ip, port, run, scratch);
    } catch (const std::exception& e) {
      logger().info(std::string("扫描机器出现异常: ") + e.what());
      outcome = noAnswer(ip, TcpFailureType::unknown, 0);
    }
    Message result{{"type", "result"}, {"gen", run.gen}, {"payloadJson", scanResultPayloadJson(outcome.ip, outcome.value)}};
    // A result that arrives after a cancel belongs to a session that is gone.
    bool sent = rt.gate.unlessCancelled(run.gen, [&] {
      run.summary.record(outcome);
      rt.ctx.send(std::move(result));
    });
    if (!sent) co_return;
  }
}

void sendDone(Runtime& rt, const Run& run, long long elapsedMs, long long workers) {
  rt.ctx.send(Message{{"type", "done"},
                      {"gen", run.gen},
                      {"summary", run.summary.toJson()},
                      {"elapsedMs", elapsedMs},
                      {"workers", workers}});
}

asio::awaitable<void> _runScan(Runtime& rt, const Message& start) {
  Run run = readStart(start);
  // A run whose session was cancelled while it waited behind another run has
  // nobody left to report to: it ends at once instead of probing a whole site.
  if (rt.gate.isCancelled(run.gen)) {
    rt.gate.forget(run.gen);
    sendDone(rt, run, 0, 0);
    co_return;
  }
  const auto startMs = nowMs();
  const std::size_t total = run.targets.size();
  if (total == 0) {
    sendDone(rt, run, 0, 0);
    co_return;
  }
  std::exception_ptr failure;
  long long loops = std::clamp<long long>(run.workerCount, 1, static_cast<long long>(total));
  try {
    rt.ctx.send(Message{{"type", "started"}, {"gen", run.gen}, {"total", total}, {"workers", loops}});
    // This coroutine runs on the worker's own context. The loops are dealt
    // out over the loop contexts, each run by its one thread, so every
    // handler of a loop (and of its exchanges) runs on that thread alone.
    // Their endings come back here, where the timer and the count live.
    asio::steady_timer allEnded(rt.ctx.io(), asio::steady_timer::time_point::max());
    long long remaining = loops;
    std::exception_ptr loopError;
    RunShared shared;
    auto control = rt.ctx.io().get_executor();
    const std::size_t contexts = std::min<std::size_t>(
        rt.ctx.loopContextCount(), static_cast<std::size_t>((loops + kLoopsPerThread - 1) / kLoopsPerThread));
    for (long long i = 0; i < loops; ++i) {
      auto& loopIo = rt.ctx.loopContext(static_cast<std::size_t>(i) % contexts);
      asio::co_spawn(loopIo, workerLoop(rt, run, shared), [&, control](std::exception_ptr e) {
        asio::post(control, [&, e] {
          if (e && !loopError) loopError = e;
          if (--remaining == 0) allEnded.cancel();
        });
      });
    }
    std::error_code ec;
    co_await allEnded.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (loopError) std::rethrow_exception(loopError);
    rt.gate.forget(run.gen);
    sendDone(rt, run, nowMs() - startMs, loops);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    rt.gate.forget(run.gen);
    auto text = exceptionText(failure);
    // C++ exceptions carry no stack trace; the text names the failing step.
    logger().info("ScanIsolate runScan 异常: " + text + "\n");
    rt.ctx.send(Message{{"type", "error"}, {"gen", run.gen}, {"error", text}, {"stack", ""}});
  }
}

// Runs the queued start commands one after another.
asio::awaitable<void> runChain(Runtime& rt) {
  rt.chainRunning = true;
  while (!rt.queue.empty()) {
    Message start = std::move(rt.queue.front());
    rt.queue.pop_front();
    try {
      co_await _runScan(rt, start);
    } catch (const std::exception& e) {
      logger().info(std::string("ScanIsolate _runChain recovered from unexpected error: ") + e.what() + "\n");
    }
  }
  rt.chainRunning = false;
}

}  // namespace

asio::awaitable<void> scanIsolateEntry(WorkerContext& ctx) {
  Runtime rt(ctx);
  ctx.setInboxHandler([&rt](Message m) {
    if (!m.is_object()) return;
    auto type = m.find("type");
    if (type == m.end() || !type->is_string()) return;
    if (*type == "cancel") {
      // At once, not behind the running run: its loops see it at their next
      // step.
      auto gen = m.find("gen");
      if (gen != m.end() && gen->is_number_integer()) rt.gate.cancel(gen->get<std::int64_t>());
    } else if (*type == "start") {
      // The inbox runs on the worker's own thread in the order the messages
      // were sent, so the queue keeps that order.
      rt.queue.push_back(std::move(m));
      if (!rt.chainRunning) {
        rt.chainRunning = true;
        asio::co_spawn(rt.ctx.io(), runChain(rt), asio::detached);
      }
    }
  });
  ctx.send(Message{{"type", "ready"}, {"cmdPort", ctx.name()}});
  // The worker lives until it is stopped; stopping its context ends this wait.
  asio::steady_timer forever(ctx.io(), asio::steady_timer::time_point::max());
  std::error_code ec;
  while (!ctx.stopRequested()) co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// ---------------------------------------------------------------------------
// Host

struct ScanIsolateHost::State : std::enable_shared_from_this<ScanIsolateHost::State> {
  Callback callback;
  WorkerHandle::Entry entry;
  std::chrono::milliseconds readyTimeout;
  std::shared_ptr<WorkerHandle> handle;
  bool ready = false;  // the worker's command side is known
  std::optional<Completion<void>> starting;
  std::optional<Completion<void>> readySignal;
  std::int64_t latestGen = 0;
  bool disposed = false;
  std::optional<std::string> lastError;

  void deliver(const Message& m) {
    if (callback) {
      auto cb = callback;  // the callback may dispose the host
      cb(m);
    }
  }

  void onMessage(const Message& m) {
    if (!m.is_object()) return;
    auto type = m.find("type");
    std::string t = type != m.end() && type->is_string() ? type->get<std::string>() : std::string();
    if (t == "ready" && m.contains("cmdPort")) {
      if (readySignal) readySignal->complete();
      return;
    }
    if (t == "error" && !m.contains("gen")) {
      // The worker's entry failed.
      if (m.contains("error") && m["error"].is_string()) lastError = m["error"].get<std::string>();
      if (!disposed) onDeath();
      return;
    }
    deliver(m);
  }

  // The worker lives until it is disposed: any end is a death.
  void onExit(const std::optional<std::string>& error) {
    if (error) lastError = *error;
    if (!disposed) onDeath();
  }

  void onDeath() {
    std::string text = lastError.value_or("ScanIsolate exited unexpectedly");
    logger().info("ScanIsolate died unexpectedly: " + text);
    if (readySignal && !readySignal->isDone())
      readySignal->fail(std::make_exception_ptr(std::logic_error("ScanIsolate died during startup: " + text)));
    if (handle) handle->dispose();
    handle.reset();
    ready = false;
    deliver(Message{{"type", "error"}, {"gen", latestGen}, {"error", text}});
  }

  void dispose() {
    disposed = true;
    if (handle) handle->dispose();
    handle.reset();
    ready = false;
  }
};

ScanIsolateHost::ScanIsolateHost(Callback callback, WorkerHandle::Entry entry, std::chrono::milliseconds readyTimeout)
    : _s(std::make_shared<State>()) {
  _s->callback = std::move(callback);
  _s->entry = std::move(entry);
  _s->readyTimeout = readyTimeout;
}

ScanIsolateHost::~ScanIsolateHost() {
  _s->callback = nullptr;
  _s->dispose();
}

Task<void> ScanIsolateHost::ensureStarted() {
  auto s = _s;
  if (s->ready) co_return;
  if (s->starting) {
    auto pending = *s->starting;
    co_await pending;
    co_return;
  }
  Completion<void> starting;
  Completion<void> readySignal;
  s->starting = starting;
  s->readySignal = readySignal;
  s->disposed = false;
  s->lastError.reset();
  std::exception_ptr failure;
  try {
    std::weak_ptr<State> weak = s;
    auto options = scanIsolateOptions();
    options.onExit = [weak](const std::optional<std::string>& error) {
      if (auto st = weak.lock()) st->onExit(error);
    };
    s->handle = WorkerHandle::start(
        "ScanIsolate", s->entry,
        [weak](const Message& m) {
          if (auto st = weak.lock()) st->onMessage(m);
        },
        std::move(options));
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(s->readyTimeout).count();
    co_await readySignal.within(s->readyTimeout, fmt::format("ScanIsolate ready timed out after {}s", secs));
    s->ready = true;
    s->deliver(Message{{"type", "host-ready"}, {"gen", 0}});
    starting.complete();
  } catch (...) {
    failure = std::current_exception();
  }
  s->starting.reset();
  s->readySignal.reset();
  if (failure) {
    starting.fail(failure);
    s->dispose();
    std::rethrow_exception(failure);
  }
}

Task<void> ScanIsolateHost::startScan(ScanTuning tuning, std::vector<std::string> machineTypes,
                                      std::int64_t generation, std::vector<Message> targets, int workerCount) {
  auto s = _s;
  s->latestGen = generation;
  co_await ensureStarted();
  Message types = Message::array();
  for (auto& t : machineTypes) types.push_back(t);
  Message list = Message::array();
  for (auto& t : targets) list.push_back(std::move(t));
  if (!s->handle) co_return;
  Message start{{"type", "start"},
                {"gen", generation},
                {"targets", std::move(list)},
                {"workerCount", workerCount},
                {"scanMachineTypes", std::move(types)}};
  for (const auto& [key, field] : kScanTuningFields) start[key] = tuning.*field;
  s->handle->send(std::move(start));
}

void ScanIsolateHost::cancelScan(std::int64_t generation) {
  if (_s->ready && _s->handle) _s->handle->send(Message{{"type", "cancel"}, {"gen", generation}});
}

void ScanIsolateHost::dispose() { _s->dispose(); }

bool ScanIsolateHost::isReady() const { return _s->ready; }
std::int64_t ScanIsolateHost::latestGeneration() const { return _s->latestGen; }

}  // namespace quelt
