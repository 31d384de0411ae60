/*
 * Runs one firmware upgrade of many machines on a background worker and lets its owner start,
 * watch and cancel it. The session starts the worker and waits for "ready"; the entry then runs
 * two pools of loops, one for each machine list, which send begin, progress and result messages
 * and close with "done" or "error". Orders travel the other way as messages stamped with the run's
 * gen, and the worker ignores those of another gen. After a cancel, loops take no more machines,
 * and a timer in the session disposes of a worker that has not ended in time.
 */
#include "core/utils/isolate/upgrade_isolate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <random>

#include "core/model/key_value_model.h"
#include "core/model/record.h"
#include "core/platform/errors.h"
#include "core/utils/hi_constant.h"
#include "core/utils/isolate/upgrade_http.h"
#include "core/utils/log/logger.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

// ---------------------------------------------------------------------------
// Payload

Message UpgradeIsolatePayload::toJson() const {
  // Writes chunks and tail as one flat array, copying every command. fromJson() puts them all back
  // as chunks with an empty tail, so size, order and contains() survive the round trip but
  // chunkCount() then includes the tail.
  Message cmds = Message::array();
  for (std::size_t i = 0; i < cmdList.size(); ++i) cmds.push_back(cmdList[i]);
  return Message{{"gen", gen},
                 {"httpMachines", httpMachines},
                 {"tcpMachines", tcpMachines},
                 {"cmdList", std::move(cmds)},
                 {"firmwareFilePath", firmwareFilePath},
                 {"httpWorkerCount", httpWorkerCount},
                 {"tcpWorkerCount", tcpWorkerCount},
                 {"httpWorkerMax", httpWorkerMax}};
}

namespace {

// An explicit null counts as absent, so callers fall back to their defaults for both.
const Message* member(const Message& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

template <class T>
T intMember(const Message& map, const char* key, T fallback) {
  const Message* v = member(map, key);
  if (!v) return fallback;
  if (!v->is_number_integer()) record::typeError(std::string("UpgradeIsolatePayload.") + key, "integer", v->type());
  return v->get<T>();
}

// An absent list is an empty one; a list holding anything but maps is a type error, reported under
// the key with "[]" added.
std::vector<Message> machineList(const Message& map, const char* key) {
  std::vector<Message> out;
  const Message* v = member(map, key);
  if (!v) return out;
  if (!v->is_array()) record::typeError(std::string("UpgradeIsolatePayload.") + key, "list", v->type());
  for (const auto& m : *v) {
    if (!m.is_object()) record::typeError(std::string("UpgradeIsolatePayload.") + key + "[]", "map", m.type());
    out.push_back(m);
  }
  return out;
}

}  // namespace

UpgradeIsolatePayload UpgradeIsolatePayload::fromJson(const Message& map) {
  if (!map.is_object()) record::typeError("UpgradeIsolatePayload", "map", map.type());
  UpgradeIsolatePayload p;
  p.gen = intMember<std::int64_t>(map, "gen", 0);
  p.httpMachines = machineList(map, "httpMachines");
  p.tcpMachines = machineList(map, "tcpMachines");
  if (const Message* cmds = member(map, "cmdList")) {
    if (!cmds->is_array()) record::typeError("UpgradeIsolatePayload.cmdList", "list", cmds->type());
    std::vector<std::string> list;
    list.reserve(cmds->size());
    for (const auto& c : *cmds) list.push_back(record::readValue<std::string>(c, "UpgradeIsolatePayload.cmdList[]"));
    p.cmdList = UpgradeCommandList(std::make_shared<const std::vector<std::string>>(std::move(list)), {});
  }
  if (const Message* path = member(map, "firmwareFilePath"))
    p.firmwareFilePath = record::readValue<std::string>(*path, "UpgradeIsolatePayload.firmwareFilePath");
  p.httpWorkerCount = intMember<int>(map, "httpWorkerCount", 3);
  p.tcpWorkerCount = intMember<int>(map, "tcpWorkerCount", 20);
  p.httpWorkerMax = intMember<int>(map, "httpWorkerMax", 15);
  return p;
}

// ---------------------------------------------------------------------------
// Worker

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // A negative duration is raised to zero. Errors of the wait go to ec and are dropped.
  t.expires_after(std::max(d, std::chrono::milliseconds(0)));
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// What the worker needs of a machine map.
struct Target {
  std::string ip;
  // Used when the machine map has no port, and only for TCP; uploads take their port from the
  // options.
  int port = 4028;
  std::optional<std::string> cpuType;
  std::optional<std::string> machineType;
};

std::optional<std::string> optionalText(const Message& map, const char* key) {
  const Message* v = member(map, key);
  if (!v) return std::nullopt;
  return record::readValue<std::string>(*v, std::string("machine.") + key);
}

Target targetOf(const Message& map) {
  Target t;
  // A missing address becomes an empty string, which poolLoop() takes as a machine to skip.
  t.ip = optionalText(map, "ip").value_or("");
  if (const Message* p = member(map, "port")) {
    if (!p->is_number_integer()) record::typeError("machine.port", "integer", p->type());
    t.port = p->get<int>();
  }
  t.cpuType = optionalText(map, "cpuType");
  t.machineType = optionalText(map, "machineType");
  return t;
}

// The worker's memory. The HTTP loops, the command handler and the pools'
// bookkeeping run on the worker's own context; the TCP loops run on the loop
// contexts, one thread each. What both sides read is atomic; the in-flight
// uploads are the HTTP side's alone.
struct Runtime {
  // The starting permit is kept between 1 and httpWorkerMax: with a maximum of 15, asking for 3
  // gives 3 and asking for 40 gives 15. The inner max keeps the clamp's upper bound from falling
  // below its lower one when the maximum is 0 or negative.
  Runtime(WorkerContext& c, const UpgradeIsolatePayload& p, const UpgradeIsolateOptions& o)
      : ctx(c), payload(p), options(o), permitted(std::clamp(p.httpWorkerCount, 1, std::max(1, p.httpWorkerMax))) {}

  WorkerContext& ctx;
  // References into the frame of upgradeIsolateEntry(), which waits for every loop before it
  // returns; a loop that outlived it would read freed memory.
  const UpgradeIsolatePayload& payload;
  const UpgradeIsolateOptions& options;
  std::atomic<bool> cancelled{false};
  std::atomic<int> permitted;
  std::map<std::string, std::shared_ptr<UploadCancelHandle>> inFlight;
  std::int64_t startMs = 0;  // set before any loop starts

  void send(Message m) { ctx.send(std::move(m)); }

  // The flag goes up first so that loops stop taking machines. The map is emptied before the
  // handles are cancelled, because an upload that ends calls releaseToken(), which would otherwise
  // erase entries during the iteration.
  void cancel() {
    cancelled = true;
    logger().info(fmt::format("[upgrade-isolate] 收到取消, 中止在途上传 {} 台", inFlight.size()));
    auto handles = std::move(inFlight);
    inFlight.clear();
    for (auto& [ip, handle] : handles)
      if (!handle->isCancelled()) handle->cancel("upgrade cancelled");
  }

  // Lowering the number does not stop uploads under way; a loop above the new limit waits once its
  // current machine is done.
  void setHttpPermitted(int count) {
    const int next = std::clamp(count, 1, std::max(1, payload.httpWorkerMax));
    const int old = permitted;
    if (next == old) return;
    logger().info(fmt::format("[upgrade-isolate] HTTP 许可并发 {} → {}", old, next));
    permitted = next;
  }

  // A second upload to the same address replaces the entry, so cancel() reaches only the latest
  // handle.
  std::shared_ptr<UploadCancelHandle> registerToken(const std::string& ip) {
    auto handle = std::make_shared<UploadCancelHandle>();
    inFlight[ip] = handle;
    return handle;
  }
  void releaseToken(const std::string& ip, const std::shared_ptr<UploadCancelHandle>& handle) {
    // Only its own: a later upload of the same IP may have replaced it.
    if (auto it = inFlight.find(ip); it != inFlight.end() && it->second == handle) inFlight.erase(it);
  }
};

asio::awaitable<void> applyRebootStagger(const Runtime& rt, std::size_t machineCount) {
  // A configured stagger applies whatever the machine count or the commands. Without it, 11
  // machines or more with a reboot in the list wait 10 to 30 seconds, and 10 or fewer start at
  // once. A cancel does not shorten the wait; the loops see the flag when they start.
  if (rt.options.rebootStagger) {
    co_await pause(*rt.options.rebootStagger);
    co_return;
  }
  if (machineCount <= 10 || !rt.payload.cmdList.contains(kUpgradeRebootCommand)) co_return;
  static thread_local std::mt19937 random{std::random_device{}()};
  const int seconds = std::uniform_int_distribution<int>(10, 30)(random);
  logger().info(fmt::format("[指令] - 批量设备超过10台({})且含重启指令, 任务开始前延时{}秒", machineCount, seconds));
  co_await pause(std::chrono::seconds(seconds));
}

// The outcome of a Z81 machine: the final chunk's reply, or "未响应"; none
// when the session was cancelled on the way.
asio::awaitable<std::optional<std::string>> _upgradeZ81OverTcp(Runtime& rt, const Target& t) {
  const UpgradeCommandList& cmds = rt.payload.cmdList;
  const std::size_t n = cmds.size();
  std::optional<std::string> outcome;
  // One set of read buffers for all of this machine's exchanges, and each
  // chunk sent straight from the shared list.
  TcpExchangeBuffers buffers;
  TcpExchangeOptions exchangeOptions;
  exchangeOptions.buffers = &buffers;
  for (std::size_t i = 1; i <= n; ++i) {
    // Tested between commands only: an exchange already begun runs to its reply or timeout before
    // the cancel takes effect.
    if (rt.cancelled) co_return std::nullopt;
    const std::string& command = cmds[i - 1];
    // i counts from 1 and the last command is taken to be the reboot, so the final chunk is the
    // one before it: with 4 chunks and a reboot, n is 5 and the final chunk is i = 4. Its reply
    // becomes the outcome.
    const bool finalChunk = i + 1 == n;
    if (i == n && command == kUpgradeRebootCommand) {
      logger().info("[升级指令] - 最后一条指令是重启, 延时100毫秒: " + command);
      co_await pause(std::chrono::milliseconds(100));
    }
    if (finalChunk) logger().info(fmt::format("[升级指令] -------------    文件发送完毕 耗时: [{}]", nowMs() - rt.startMs));
    const auto responseTimeout = finalChunk ? rt.options.finalChunkResponseTimeout : rt.options.chunkResponseTimeout;
    auto reply = co_await TcpUtils::retryTcpRequestOf(t.ip, t.port, command, static_cast<int>(responseTimeout.count()),
                                                      static_cast<int>(rt.options.chunkConnectTimeout.count()),
                                                      exchangeOptions);
    // No reply or an empty one ends this machine. If only the reboot went unanswered, the outcome
    // already holds the final chunk's reply and is kept.
    if (!reply || reply->empty()) {
      logger().info("[升级指令] 失败 break - 返回值: " + reply.value_or("null"));
      if (!outcome) outcome = kUpgradeNoAnswer;
      break;
    }
    // The reboot counts too, so progress reaches its total only once the reboot has been answered.
    rt.send(Message{{"type", "progress"}, {"gen", rt.payload.gen}, {"ip", t.ip}, {"sent", i}, {"total", n}});
    if (finalChunk) {
      outcome = *reply;
      // Leaving the loop here keeps a machine that reported a failure from being rebooted; the
      // reply itself stays as the outcome.
      if (reply->find("failed") != std::string::npos) {
        logger().info("[升级指令] 升级失败, 跳过重启指令 - 返回值: " + *reply);
        break;
      }
    }
    logger().info(fmt::format("[升级指令] [{} / {}] 成功 continue - 返回值: {}", i, n, *reply));
  }
  // Reached without an outcome when no command was the final chunk, as with an empty list or one
  // holding a single command.
  if (!outcome) outcome = kUpgradeNoAnswer;
  co_return outcome;
}

// The outcome of an HTTP upload; none when it was cancelled.
asio::awaitable<std::optional<std::string>> _httpUpgradeCommon(Runtime& rt, const Target& t, std::string url,
                                                              const char* successText, bool antminer) {
  // Registered before the request is built, so a cancel that comes during the transfer finds the
  // handle.
  auto handle = rt.registerToken(t.ip);
  std::optional<std::string> outcome;
  try {
    UpgradeUploadRequest request;
    request.url = url;
    request.file = rt.payload.firmwareFilePath;
    // Progress reports come many times a second per transfer; one per machine
    // per interval is plenty for a progress bar, and the last always goes.
    std::int64_t lastReportMs = 0;
    const auto gen = rt.payload.gen;
    const auto interval = rt.options.progressInterval.count();
    // Holds lastReportMs by reference, which is sound because this frame stays alive until the
    // upload has ended. The address is copied.
    request.onProgress = [&rt, &lastReportMs, gen, interval, ip = t.ip](std::int64_t sent, std::int64_t total) {
      if (total <= 0) return;
      const auto now = nowMs();
      // With an interval of 200 ms, after a report at 1000 one at 1150 is dropped and one at 1200
      // goes out. The first always passes, since lastReportMs starts at 0.
      if (sent < total && now - lastReportMs < interval) return;
      lastReportMs = now;
      rt.send(Message{{"type", "progress"}, {"gen", gen}, {"ip", ip}, {"sent", sent}, {"total", total}});
    };
    const UpgradeHttpClient& client = rt.options.httpClient;
    auto response = co_await client.upload(std::move(request), handle);
    // Statuses outside 200 to 299 never get here, as upload() throws for them; the else branch is
    // for the rest, such as 204. A 200 counts as success only if the body holds the expected text.
    if (response.status == 200) {
      std::string text = antminer ? antminerResponseText(response) : response.body;
      if (text.find(successText) != std::string::npos)
        outcome = "Success";
      else
        outcome = "HTTP upgrade response invalid: " + text;
    } else {
      outcome = "HTTP upgrade failed: " + std::to_string(response.status);
    }
  } catch (const UploadCancelledError&) {
    outcome.reset();
  } catch (const std::exception& e) {
    // An upload that fails with some other error after its handle was cancelled is still treated
    // as cancelled, so no failure is reported for it.
    if (handle->isCancelled())
      outcome.reset();
    else
      outcome = std::string("HTTP upgrade error: ") + e.what();
  }
  // Runs after success and after every caught error alike, so an ended upload leaves no handle for
  // cancel() to find.
  rt.releaseToken(t.ip, handle);
  co_return outcome;
}

asio::awaitable<void> _upgradeOneMachine(Runtime& rt, const Target& t) {
  rt.send(Message{{"type", "begin"}, {"gen", rt.payload.gen}, {"ip", t.ip}});
  std::optional<std::string> outcome;
  // Port 80 is left out of the address; 8080 would be added as ":8080".
  const std::string web =
      "http://" + t.ip + (rt.options.httpPort == 80 ? std::string() : ":" + std::to_string(rt.options.httpPort));
  // Uploads always run on the worker's own context, where their cancel
  // handles and the curl transfers live, whichever loop took the machine.
  const auto control = rt.ctx.io().get_executor();
  // The machine's own type picks the transport, not the pool it came from. Antminers are tested
  // first, then a cpuType containing "Z83"; all others, those without a cpuType included, go over
  // TCP.
  if (HiConstant::isAntminer(t.machineType)) {
    auto upload = _httpUpgradeCommon(rt, t, web + "/cgi-bin/upgrade.cgi", "Upload success", true);
    outcome = co_await asio::co_spawn(control, std::move(upload), asio::use_awaitable);
  } else if (t.cpuType && t.cpuType->find("Z83") != std::string::npos) {
    auto upload = _httpUpgradeCommon(rt, t, web + "/upload", "Upgrade ok(1)", false);
    outcome = co_await asio::co_spawn(control, std::move(upload), asio::use_awaitable);
  } else
    outcome = co_await _upgradeZ81OverTcp(rt, t);
  // A cancelled run sends no result, even for a machine that had just finished.
  if (!outcome || rt.cancelled) co_return;
  KeyValueModel<std::string> pair(t.ip, *outcome);
  // A response body is the machine's bytes: whatever is not UTF-8 in it is
  // replaced, never allowed to fail the message.
  const std::string entry = pair.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Each entry is JSON text inside the array, not a nested object, so a receiver has to parse it
  // once more.
  rt.send(Message{{"type", "result"}, {"gen", rt.payload.gen}, {"results", Message::array({entry})}});
}

// The loops of one pool, sharing one next-machine index. Loop k of a pool
// with a permit takes machines only while k is below the permitted number.
struct Pool {
  const std::vector<Message>& machines;
  bool permit = false;
  // Atomic because the TCP loops take indexes from several threads. It can run past the number of
  // machines, as each loop may increment it once more at the end.
  std::atomic<std::size_t> next{0};
};

asio::awaitable<void> poolLoop(Runtime& rt, Pool& pool, int k) {
  while (!rt.cancelled) {
    // Tested before the permit, so that loops waiting for one also end when no machine is left.
    if (pool.next >= pool.machines.size()) co_return;
    // With 15 loops and 3 permitted, loops 0 to 2 work and the others poll. Raising the number to
    // 5 lets loops 3 and 4 in at their next poll.
    if (pool.permit && k >= rt.permitted) {
      co_await pause(rt.options.permitPoll);
      continue;
    }
    // Another thread may take the last machine after the test above, so the index is claimed
    // atomically and checked again.
    const std::size_t index = pool.next++;
    if (index >= pool.machines.size()) co_return;
    // A malformed machine map throws out of this loop and ends it; the other loops carry on, and
    // the error surfaces once all have ended.
    Target t = targetOf(pool.machines[index]);
    // Skipped without any message, though "done" still counts it among its machines.
    if (t.ip.empty()) continue;
    co_await _upgradeOneMachine(rt, t);
  }
}

// Never more loops than machines and at least one if there are any: 20 asked for 3 machines gives
// 3, 0 asked gives 1. The 1 << 20 cap keeps the count within int.
int loopCount(int asked, std::size_t machines) {
  if (machines == 0) return 0;
  return std::clamp(asked, 1, static_cast<int>(std::min<std::size_t>(machines, 1 << 20)));
}

// Runs every loop of both pools and waits for all of them; rethrows the first
// error that escaped one (after the others have ended). The HTTP loops share
// the worker's own context (and its one curl multi handle); the TCP loops are
// dealt out over the loop contexts, since twenty machines taking chunk after
// chunk keep more than one thread busy. Every ending comes back here.
asio::awaitable<void> _buildWorkerPool(Runtime& rt, Pool& http, Pool& tcp) {
  auto control = rt.ctx.io().get_executor();
  // Never expires by itself; it serves as a signal that the last loop's ending sets off by
  // cancelling it.
  asio::steady_timer allEnded(control, asio::steady_timer::time_point::max());
  int remaining = 0;
  std::exception_ptr failure;
  auto spawn = [&](Pool& pool, int loops, bool onLoopContexts) {
    for (int k = 0; k < loops; ++k) {
      ++remaining;
      auto& io = onLoopContexts ? rt.ctx.loopContext(static_cast<std::size_t>(k)) : rt.ctx.io();
      asio::co_spawn(io, poolLoop(rt, pool, k), [&, control](std::exception_ptr e) {
        // Endings on loop threads are posted to the worker's own context, so remaining and failure
        // are touched by one thread and need no lock. The references stay valid because this
        // coroutine waits until remaining is 0.
        asio::post(control, [&, e] {
          if (e && !failure) failure = e;
          if (--remaining == 0) allEnded.cancel();
        });
      });
    }
  };
  // Starts loops for the maximum, not for the current permit, so setHttpPermitted() can raise the
  // number later without starting more.
  spawn(http, loopCount(rt.payload.httpWorkerMax, http.machines.size()), false);
  spawn(tcp, loopCount(rt.payload.tcpWorkerCount, tcp.machines.size()), true);
  // The condition is tested before every wait, so a cancel() of the timer that came while nobody
  // was waiting is not missed.
  std::error_code ec;
  while (remaining > 0) co_await allEnded.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> upgradeIsolateEntry(WorkerContext& ctx, UpgradeIsolatePayload payload,
                                          UpgradeIsolateOptions options) {
  Runtime rt(ctx, payload, options);
  // Captures the runtime by reference, hence the empty handler put in its place before this
  // function returns.
  ctx.setInboxHandler([&rt](Message m) {
    if (!m.is_object()) return;
    auto gen = m.find("gen");
    if (gen == m.end() || !gen->is_number_integer() || gen->get<std::int64_t>() != rt.payload.gen) return;
    auto type = m.find("type");
    if (type == m.end() || !type->is_string()) return;
    if (*type == "cancel") {
      rt.cancel();
    } else if (*type == "setWorkers") {
      auto count = m.find("count");
      // A missing or non-integer count goes back to the payload's starting number;
      // setHttpPermitted() clamps either.
      rt.setHttpPermitted(count != m.end() && count->is_number_integer() ? count->get<int>()
                                                                          : rt.payload.httpWorkerCount);
    }
  });
  rt.startMs = nowMs();
  // Sent only after the inbox handler is in place, since the session may send orders as soon as it
  // sees this message.
  ctx.send(Message{{"type", "ready"}, {"gen", payload.gen}, {"cmdPort", ctx.name()}});
  try {
    co_await applyRebootStagger(rt, payload.httpMachines.size() + payload.tcpMachines.size());
    Pool http{payload.httpMachines, true};
    Pool tcp{payload.tcpMachines, false};
    co_await _buildWorkerPool(rt, http, tcp);
    // Also sent after a cancel, with "cancelled" true. "tcpWorkers" is the number asked for, not
    // the loops started, while "httpWorkers" is the permit in force at the end.
    ctx.send(Message{{"type", "done"},
                     {"gen", payload.gen},
                     {"elapsedMs", nowMs() - rt.startMs},
                     {"machines", payload.httpMachines.size() + payload.tcpMachines.size()},
                     {"httpWorkers", rt.permitted.load()},
                     {"tcpWorkers", payload.tcpWorkerCount},
                     {"cancelled", rt.cancelled.load()}});
  } catch (...) {
    // C++ exceptions carry no stack trace; the text names the failing step.
    ctx.send(Message{
        {"type", "error"}, {"gen", payload.gen}, {"error", exceptionText(std::current_exception())}, {"stack", ""}});
  }
  // Messages that still arrive (a late cancel) find the runtime gone.
  ctx.setInboxHandler([](Message) {});
}

// Half the cores, from 1 to 8, and no more than there are TCP loops: 8 cores give 4 threads, 32
// give 8, and two machines at most 2. Without TCP machines the defaults apply.
// hardware_concurrency() may return 0, hence the outer max.
WorkerHandle::Options upgradeWorkerOptions(const UpgradeIsolatePayload& payload) {
  if (payload.tcpMachines.empty()) return {};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int threads = static_cast<int>(std::clamp(cores / 2, 1u, 8u));
  return WorkerHandle::Options{.loopThreads = std::min(threads, loopCount(payload.tcpWorkerCount, payload.tcpMachines.size()))};
}

// ---------------------------------------------------------------------------
// Session

namespace {
constexpr const char* kExitType = "__exit";  // the worker's entry ended (session-internal)
}

// Shared so that it can outlive the session while start() is suspended. The worker's messages and
// the drain timer hold it weakly and do nothing once it is gone.
struct UpgradeIsolateSession::State {
  Callback callback;
  Options options;
  std::shared_ptr<WorkerHandle> worker;
  // Set by "ready" and cleared on disposal; no order is sent to the worker while it is false.
  bool commandPortKnown = false;
  unsigned drainTimer = 0;
  bool disposed = false;
  bool finished = false;
  bool cancelRequested = false;
  std::int64_t cancelGeneration = 0;
  std::int64_t generation = 0;
  std::optional<std::string> lastError;
  std::optional<Completion<void>> ready;

  void forward(const Message& m) {
    if (disposed || !callback) return;
    auto cb = callback;  // the callback may drop the session
    cb(m);
  }

  // May be called repeatedly: the worker and timer are cleared as they are released. The flag is
  // set first, so later messages are dropped. A start() still waiting is woken with an error.
  void disposeNow() {
    disposed = true;
    if (drainTimer) cancelSource(drainTimer);
    drainTimer = 0;
    commandPortKnown = false;
    if (worker) worker->dispose();
    worker.reset();
    if (ready && !ready->isDone())
      ready->fail(std::make_exception_ptr(std::logic_error("UpgradeIsolate disposed during startup")));
  }

  void onMessage(const Message& m) {
    if (disposed || !m.is_object()) return;
    auto typeIt = m.find("type");
    const std::string type = typeIt != m.end() && typeIt->is_string() ? typeIt->get<std::string>() : std::string();
    if (type == kExitType) {
      if (auto e = m.find("error"); e != m.end() && e->is_string()) lastError = e->get<std::string>();
      _handleIsolateDeath();
      return;
    }
    if (type == "ready") {
      commandPortKnown = true;
      // A cancel asked for before the worker could take it goes now.
      if (cancelRequested && worker) worker->send(Message{{"type", "cancel"}, {"gen", cancelGeneration}});
      // Completes start()'s wait; "ready" itself is not forwarded to the callback.
      if (ready) ready->complete();
      return;
    }
    if (type == "done" || type == "error") {
      finished = true;
      if (drainTimer) cancelSource(drainTimer);
      drainTimer = 0;
      // After a cancel request the closing message is not forwarded: the callback hears nothing
      // more, and the worker goes at once instead of when the drain time runs out.
      if (cancelRequested) {
        disposeNow();
        return;
      }
    }
    forward(m);
  }

  void _handleIsolateDeath() {
    // The exit message follows a normal ending too; finished tells that case from a worker that
    // ended without "done" or "error".
    if (disposed || finished) return;
    const std::string text = lastError.value_or("UpgradeIsolate exited unexpectedly");
    logger().info("[upgrade] isolate died unexpectedly: " + text);
    // Copied because the callback may destroy the session, whose destructor clears the stored one.
    auto cb = callback;
    if (ready && !ready->isDone()) {
      // start() reports it to its caller.
      ready->fail(std::make_exception_ptr(std::logic_error("UpgradeIsolate died during startup: " + text)));
      // Must follow the failure above: disposeNow() leaves a completed wait alone, so start()
      // throws the real cause and not the generic disposal error.
      disposeNow();
      return;
    }
    // Disposed before the callback runs, so a callback that asks isDisposed() already gets true.
    disposeNow();
    if (cb) cb(Message{{"type", "error"}, {"gen", generation}, {"error", text}, {"stack", ""}});
  }
};

UpgradeIsolateSession::UpgradeIsolateSession(Callback callback) : UpgradeIsolateSession(std::move(callback), Options{}) {}

UpgradeIsolateSession::UpgradeIsolateSession(Callback callback, Options options) : _s(std::make_shared<State>()) {
  _s->callback = std::move(callback);
  _s->options = std::move(options);
  if (!_s->options.entry)
    _s->options.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) { return upgradeIsolateEntry(ctx, std::move(p)); };
}

UpgradeIsolateSession::~UpgradeIsolateSession() {
  // Cleared first, so nothing that happens from here on reaches an owner that may be going away.
  _s->callback = nullptr;
  _s->disposeNow();
}

Task<void> UpgradeIsolateSession::start(UpgradeIsolatePayload payload) {
  // This copy keeps the state alive across the wait below even if the session is destroyed
  // meanwhile.
  auto s = _s;
  if (s->disposed) throw std::logic_error("UpgradeIsolateSession is disposed");
  if (s->worker) throw std::logic_error("UpgradeIsolateSession already started");
  s->generation = payload.gen;
  // Has to be worked out before the payload is moved into the worker's function.
  const auto workerOptions = upgradeWorkerOptions(payload);
  Completion<void> ready;
  s->ready = ready;
  std::exception_ptr failure;
  try {
    // A strong pointer here would form a cycle, with the state owning the worker and the worker's
    // callback owning the state.
    std::weak_ptr<State> weak = s;
    auto entry = s->options.entry;
    s->worker = WorkerHandle::start(
        "UpgradeIsolate",
        [entry, payload = std::move(payload)](WorkerContext& ctx) mutable -> asio::awaitable<void> {
          // Whichever way the entry ends, the session hears of it, after
          // everything the entry sent.
          std::string error;
          try {
            co_await entry(ctx, std::move(payload));
          } catch (...) {
            error = exceptionText(std::current_exception());
          }
          Message exit{{"type", kExitType}};
          // Without an error text the session falls back to its own wording, should neither "done"
          // nor "error" have come before.
          if (!error.empty()) exit["error"] = error;
          ctx.send(std::move(exit));
        },
        [weak](const Message& m) {
          if (auto st = weak.lock()) st->onMessage(m);
        },
        workerOptions);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s->options.readyTimeout).count();
    co_await ready.within(s->options.readyTimeout, fmt::format("UpgradeIsolate ready timed out after {}s", secs));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before any disposal, as the wait is over and must not be failed again.
  s->ready.reset();
  if (failure) {
    // A failed or timed-out start leaves the session disposed, so another attempt needs a new
    // session.
    s->disposeNow();
    std::rethrow_exception(failure);
  }
}

void UpgradeIsolateSession::cancelAndDrain(std::int64_t generation) {
  auto s = _s;
  if (s->disposed) return;
  // Recorded even before "ready", when nothing can be sent yet; onMessage() then sends the cancel
  // as soon as the worker reports.
  s->cancelRequested = true;
  s->cancelGeneration = generation;
  if (s->commandPortKnown && s->worker) s->worker->send(Message{{"type", "cancel"}, {"gen", generation}});
  // A repeated call sends the cancel again but does not extend the time already running.
  if (s->drainTimer) return;
  std::weak_ptr<State> weak = s;
  s->drainTimer = runAfter(s->options.cancelDrain, [weak, generation] {
    auto st = weak.lock();
    if (!st) return;
    // Zeroed first, so disposeNow() does not try to cancel the timer that is just firing.
    st->drainTimer = 0;
    logger().info(fmt::format("[upgrade] 取消宽限超时, kill 兜底 gen={}", generation));
    st->disposeNow();
  });
}

void UpgradeIsolateSession::setHttpWorkers(std::int64_t generation, int count) {
  // Unlike a cancel, a change asked for before "ready" is dropped, not kept for later.
  if (_s->disposed || !_s->commandPortKnown || !_s->worker) return;
  _s->worker->send(Message{{"type", "setWorkers"}, {"gen", generation}, {"count", count}});
}

Task<void> UpgradeIsolateSession::dispose() {
  _s->disposeNow();
  co_return;
}

bool UpgradeIsolateSession::isDisposed() const { return _s->disposed; }
// True once the worker sent "done" or "error"; a worker that died or was disposed of by the drain
// timer leaves it false.
bool UpgradeIsolateSession::isFinished() const { return _s->finished; }
std::int64_t UpgradeIsolateSession::generation() const { return _s->generation; }

}  // namespace quelt
