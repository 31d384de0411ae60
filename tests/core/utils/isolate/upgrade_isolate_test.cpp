/*
 * Runs the firmware upgrade worker against fake miners on local addresses and checks both ends:
 * the messages the worker sends and what the machines received. Some tests start the worker
 * directly through UpgradeWorker; others go through UpgradeIsolateSession, which starts it,
 * withholds "ready", and deals with cancel, time-out and worker death. Messages arrive on the main
 * loop, so a test must pump that loop to see them. The generation number ties orders and messages
 * to one run. TCP machines get chunk commands and a reboot, HTTP machines one multipart upload.
 */
#include "core/utils/isolate/upgrade_isolate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include "core/model/key_value_model.h"
#include "support/fake_fleet.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// An image of 2601 bytes becomes four commands: three chunks and the reboot.
UpgradeCommandList commandsFor(const std::string& image, std::uint32_t uid = 0x01020304) {
  return UpgradeCommandList::withReboot(buildUpgradeChunkCommands(
      std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), uid));
}

// Without a cpuType the key stays in the map as null; it is not left out.
Message machineMap(const FakeMiner& m, std::optional<std::string> cpuType = "Z81") {
  Message map{{"ip", m.ip()}, {"port", m.port()}, {"cpuType", nullptr}, {"machineType", "orvane"}};
  if (cpuType) map["cpuType"] = *cpuType;
  return map;
}

// Short answer time-outs, so a silent machine costs a test seconds, not minutes.
UpgradeIsolateOptions fastOptions() {
  UpgradeIsolateOptions o;
  o.chunkResponseTimeout = 400ms;
  o.finalChunkResponseTimeout = 400ms;
  o.chunkConnectTimeout = 1000ms;
  return o;
}

// The worker on its own, its messages collected on the main loop.
struct UpgradeWorker {
  WorkerMessages log;
  std::shared_ptr<WorkerHandle> handle;

  explicit UpgradeWorker(UpgradeIsolatePayload payload, UpgradeIsolateOptions options = fastOptions()) {
    handle = WorkerHandle::start(
        "UpgradeIsolate",
        [payload, options](WorkerContext& ctx) { return upgradeIsolateEntry(ctx, payload, options); },
        [this](const Message& m) { log.add(m); }, upgradeWorkerOptions(payload));
  }
  ~UpgradeWorker() {
    handle->dispose();
    WorkerReaper::joinAll();
  }
  // Waiting also ends on "error", so a dead worker does not cost the full pump time. In that case,
  // or on a time-out, the returned message is empty.
  Message waitDone() {
    EXPECT_TRUE(pumpUntil([&] { return log.has("done") || log.has("error"); })) << "no done";
    return log.has("done") ? log.of("done").front() : Message();
  }
};

// Maps IP to outcome text and checks on the way that a result message carries one entry and that
// no machine reports twice. The entry is a JSON text inside the message, hence the second parse.
std::map<std::string, std::string> outcomes(const WorkerMessages& log) {
  std::map<std::string, std::string> out;
  for (const auto& r : log.of("result")) {
    EXPECT_EQ(r["results"].size(), 1u);
    auto kv = KeyValueModel<std::string>::fromJson(Message::parse(r["results"][0].get<std::string>()));
    EXPECT_FALSE(out.count(kv.key)) << "two results for " << kv.key;
    out[kv.key] = kv.value;
  }
  return out;
}

std::vector<std::int64_t> progressOf(const WorkerMessages& log, const std::string& ip) {
  std::vector<std::int64_t> out;
  for (const auto& p : log.of("progress", ip)) out.push_back(p["sent"].get<std::int64_t>());
  return out;
}

}  // namespace

TEST(UpgradeWorker, EveryZ81MachineGetsTheImageByteExactThenTheReboot) {
  FakeFleet fleet;
  std::vector<FakeMiner*> miners;
  for (int i = 0; i < 3; ++i) miners.push_back(&fleet.add(FakeFamily::orvaneZ81));
  const std::string image = randomBytes(50 * 1300 + 123, 3);
  UpgradeIsolatePayload p;
  p.gen = 4;
  p.cmdList = commandsFor(image);
  for (auto* m : miners) p.tcpMachines.push_back(machineMap(*m));
  p.tcpMachines.push_back(Message{{"ip", ""}, {"port", 4028}});  // no IP: passed over
  const std::size_t n = p.cmdList.size();  // 51 chunks and the reboot

  UpgradeWorker w(p);
  ASSERT_TRUE(pumpUntil([&] { return w.log.has("ready"); }));
  // Another generation's orders change nothing.
  w.handle->send(Message{{"type", "cancel"}, {"gen", 5}});
  w.handle->send(Message{{"type", "setWorkers"}, {"gen", 3}, {"count", 9}});
  auto done = w.waitDone();

  for (const auto& m : w.log.all) EXPECT_EQ(m["gen"], 4) << m.dump();
  // The machine without an IP is counted here, although only three machines begin and give a
  // result.
  EXPECT_EQ(done["machines"], 4);
  // The configured worker numbers are reported, not the number of machines: 20 TCP loops stand
  // against four entries.
  EXPECT_EQ(done["tcpWorkers"], 20);
  EXPECT_EQ(done["httpWorkers"], 3);
  EXPECT_EQ(done["cancelled"], false);
  auto results = outcomes(w.log);
  ASSERT_EQ(results.size(), 3u);
  const std::string sha = sha256Hex(image);
  for (auto* m : miners) {
    SCOPED_TRACE(m->ip());
    const auto got = m->upgradeImage();
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.uid, 0x01020304u);
    EXPECT_EQ(got.sha256, sha);
    EXPECT_EQ(m->commands().back(), "ascset|0,reboot,1");
    EXPECT_EQ(m->commandCount(), n);
    // Progress must be 1, 2, ... 52 without gaps or repeats; the reboot counts as the last step.
    std::vector<std::int64_t> all(n);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(progressOf(w.log, m->ip()), all);
    EXPECT_EQ(w.log.of("progress", m->ip()).front()["total"], n);
    // The outcome is the final chunk's reply, not the reboot's.
    EXPECT_NE(results[m->ip()].find("upgrade done"), std::string::npos) << results[m->ip()];
    EXPECT_EQ(w.log.count("begin"), 3u);
  }
}

TEST(UpgradeWorker, FailedFinalChunkAndSilentMachine) {
  FakeFleet fleet;
  auto& failing = fleet.add(FakeFamily::orvaneZ81);
  failing.setUpgradeBehaviour({.failFinalChunk = true});
  auto& silent = fleet.add(FakeFamily::orvaneZ81);
  silent.setUpgradeBehaviour({.silentFromChunk = 3});
  auto& refused = fleet.add(FakeFamily::orvaneZ81, AnswerMode::refuse);
  UpgradeIsolatePayload p;
  p.gen = 1;
  p.cmdList = commandsFor(randomBytes(2601, 5));  // 3 chunks and the reboot
  // The refused machine also lacks a cpuType. It is still tried and ends with the same outcome as
  // a silent one.
  p.tcpMachines = {machineMap(failing), machineMap(silent), machineMap(refused, std::nullopt)};

  UpgradeWorker w(p);
  w.waitDone();
  auto results = outcomes(w.log);

  // "failed" in the final chunk's reply: that reply is the outcome and the
  // machine is not rebooted onto a bad image.
  EXPECT_NE(results[failing.ip()].find("failed"), std::string::npos);
  EXPECT_EQ(failing.commandCount(), 3u);
  for (const auto& c : failing.commands()) EXPECT_NE(c, "ascset|0,reboot,1");
  EXPECT_EQ(progressOf(w.log, failing.ip()), (std::vector<std::int64_t>{1, 2, 3}));

  // Silent from the third chunk: progress for chunks 1 and 2, three tries of
  // the third, then no answer.
  EXPECT_EQ(results[silent.ip()], "未响应");
  EXPECT_EQ(progressOf(w.log, silent.ip()), (std::vector<std::int64_t>{1, 2}));
  // Chunks 1 and 2 once each plus three tries of chunk 3 make five commands, while the image holds
  // only the two chunks that were answered.
  EXPECT_EQ(silent.commandCount(), 5u);
  EXPECT_EQ(silent.upgradeImage().chunks, 2u);

  EXPECT_EQ(results[refused.ip()], "未响应");
  EXPECT_TRUE(progressOf(w.log, refused.ip()).empty());
}

// A chunk command is a few kilobytes: the fake machine reads it to its end
// however it is split, as the machine does.
TEST(FakeZ81, ReadsAChunkCommandSentInPieces) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  const auto cmds = commandsFor(randomBytes(1300, 9));
  const std::string& chunk = cmds[0];
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address(z81.ip()), 4028});
  // The cut at 100 falls inside the hex payload: the prefix takes 17 characters and the header 64,
  // so 19 payload digits are in the first piece. The pause makes it likely that the receiver sees
  // the two pieces separately.
  asio::write(sock, asio::buffer(chunk.data(), 100));
  std::this_thread::sleep_for(50ms);
  asio::write(sock, asio::buffer(chunk.data() + 100, chunk.size() - 100));
  std::string answer;
  std::error_code ec;
  char buf[512];
  // The answer is read until the machine closes the connection; read_some then returns 0 and sets
  // the error code, which ends the loop.
  for (std::size_t n; (n = sock.read_some(asio::buffer(buf), ec)) > 0 && !ec;) answer.append(buf, n);
  EXPECT_NE(answer.find("upgrade done"), std::string::npos) << answer;
  ASSERT_EQ(z81.commands().size(), 1u);
  EXPECT_EQ(z81.commands()[0], chunk);
  EXPECT_TRUE(z81.upgradeImage().complete);
  EXPECT_TRUE(z81.upgradeImage().errors.empty());
}

TEST(UpgradeIsolatePayload, MapFormInOrderWithDefaults) {
  UpgradeIsolatePayload p;
  p.gen = 9;
  p.tcpMachines = {Message{{"ip", "127.0.0.1"}}};
  p.cmdList = UpgradeCommandList(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"}),
                                 {"ascset|0,reboot,1"});
  p.firmwareFilePath = "/tmp/fw.bmu";
  const Message map = p.toJson();
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, which is why they are collected by iterating and
  // not looked up one by one.
  EXPECT_EQ(keys, (std::vector<std::string>{"gen", "httpMachines", "tcpMachines", "cmdList", "firmwareFilePath",
                                            "httpWorkerCount", "tcpWorkerCount", "httpWorkerMax"}));
  const auto back = UpgradeIsolatePayload::fromJson(map);
  EXPECT_EQ(back.toJson(), map);

  const auto empty = UpgradeIsolatePayload::fromJson(Message::object());
  EXPECT_EQ(empty.gen, 0);
  EXPECT_TRUE(empty.cmdList.empty());
  EXPECT_EQ(empty.httpWorkerCount, 3);
  EXPECT_EQ(empty.tcpWorkerCount, 20);
  EXPECT_EQ(empty.httpWorkerMax, 15);
  // Wrong element types are refused on reading: numbers where command texts belong, and below a
  // bare string where a machine map belongs.
  EXPECT_THROW(UpgradeIsolatePayload::fromJson(Message{{"cmdList", {1, 2}}}), RecordTypeError);
  EXPECT_THROW(UpgradeIsolatePayload::fromJson(Message{{"tcpMachines", {"127.0.0.1"}}}), RecordTypeError);
}

namespace {

constexpr int kWebPort = 18080;

// A random image on disk together with its bytes for comparison. The file lives in `dir`, so this
// object must outlast the worker that uploads it.
struct FirmwareFile {
  TempDir dir;
  std::filesystem::path path;
  std::string bytes;
  FirmwareFile(std::size_t size, const std::string& name = "fw_2026.bmu") {
    bytes = randomBytes(size, 17);
    path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

FakeMiner& addWebMiner(FakeFleet& fleet, FakeFamily family) {
  FakeMinerOptions o;
  o.family = family;
  o.httpPort = kWebPort;
  return fleet.add(o);
}

// Antminers go without a cpuType and orvanes as Z83. The port entry stays 4028; the web port comes
// from the worker's options instead.
Message httpMachineMap(const FakeMiner& m) {
  if (m.family() == FakeFamily::antminer)
    return Message{{"ip", m.ip()}, {"port", 4028}, {"cpuType", nullptr}, {"machineType", "antminer"}};
  return Message{{"ip", m.ip()}, {"port", 4028}, {"cpuType", "Z83"}, {"machineType", "orvane"}};
}

UpgradeIsolateOptions webOptions() {
  UpgradeIsolateOptions o = fastOptions();
  o.httpPort = kWebPort;
  // Short against the 300 ms the permit tests pump, so a waiting loop has time to notice a changed
  // number.
  o.permitPoll = 100ms;
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// The session handle

namespace {

// Owns a session and records what it forwards. The session is reset first and the workers joined
// after it, while `forwarded` still exists for late callbacks. Without an entry of its own, a test
// gets the real worker with short time-outs.
struct SessionRun {
  WorkerMessages forwarded;
  std::unique_ptr<UpgradeIsolateSession> session;

  explicit SessionRun(UpgradeIsolateSession::Options options = {}) {
    if (!options.entry)
      options.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) {
        return upgradeIsolateEntry(ctx, std::move(p), fastOptions());
      };
    session = std::make_unique<UpgradeIsolateSession>([this](const Message& m) { forwarded.add(m); }, options);
  }
  ~SessionRun() {
    session.reset();
    WorkerReaper::joinAll();
  }
  void start(UpgradeIsolatePayload p) { blockOn(session->start(std::move(p))); }
};

// Sends ready and then whatever the test asks, ignoring every order.
UpgradeIsolateSession::Entry scripted(std::function<asio::awaitable<void>(WorkerContext&)> after) {
  // A lambda coroutine reaches its captures through the closure object, not through its own frame.
  // The stored Entry must therefore outlive the running worker, or `after` would dangle.
  return [after](WorkerContext& ctx, UpgradeIsolatePayload p) -> asio::awaitable<void> {
    ctx.setInboxHandler([](Message) {});
    ctx.send(Message{{"type", "ready"}, {"gen", p.gen}, {"cmdPort", ctx.name()}});
    co_await after(ctx);
  };
}

asio::awaitable<void> forever(WorkerContext& ctx) {
  // The timer has no reachable expiry, so the wait ends only when it is cancelled or the context
  // is stopped. redirect_error turns a cancel into a plain return instead of an exception.
  asio::steady_timer t(ctx.io(), asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

TEST(UpgradeIsolateSession, ForwardsEverythingButReady) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  SessionRun run;
  UpgradeIsolatePayload p;
  p.gen = 2;
  p.cmdList = commandsFor(randomBytes(1300, 1));
  p.tcpMachines = {machineMap(z81)};
  run.start(p);
  ASSERT_TRUE(pumpUntil([&] { return run.forwarded.has("done"); }));
  // 1300 bytes are one chunk, so the two progress messages are the chunk and the reboot.
  EXPECT_EQ(run.forwarded.types(), (std::vector<std::string>{"begin", "progress", "progress", "result", "done"}));
  EXPECT_TRUE(run.session->isFinished());
  pumpFor(100ms);  // the worker's exit after "done" is no death
  EXPECT_FALSE(run.forwarded.has("error"));
}

TEST(UpgradeIsolateSession, CancelMidUpgradeEndsSilently) {
  FakeFleet fleet;
  std::vector<FakeMiner*> z81s, z83s;
  for (int i = 0; i < 3; ++i) {
    z81s.push_back(&fleet.add(FakeFamily::orvaneZ81));
    z81s.back()->setDelay(20ms);  // slow enough to be caught mid-image
  }
  for (int i = 0; i < 2; ++i) {
    z83s.push_back(&addWebMiner(fleet, FakeFamily::orvaneZ83));
    z83s.back()->setUploadBehaviour({.bytesPerSecond = 200'000});
  }
  // At 200 KB/s an upload of 16 MB would take about 80 s, so both are certain to be under way at
  // the cancel.
  FirmwareFile fw(16'000'000);
  UpgradeIsolateSession::Options o;
  o.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) { return upgradeIsolateEntry(ctx, std::move(p), webOptions()); };
  SessionRun run(o);
  UpgradeIsolatePayload p;
  p.gen = 3;
  p.cmdList = commandsFor(randomBytes(200 * 1300, 2));
  p.firmwareFilePath = fw.path.string();
  for (auto* m : z81s) p.tcpMachines.push_back(machineMap(*m));
  for (auto* m : z83s) p.httpMachines.push_back(httpMachineMap(*m));
  run.start(p);
  // Both uploads must have reported before the cancel; otherwise the log's count of aborted
  // uploads could be lower than 2.
  ASSERT_TRUE(pumpUntil([&] {
    return run.forwarded.count("progress") >= 6 && !run.forwarded.of("progress", z83s[0]->ip()).empty() &&
           !run.forwarded.of("progress", z83s[1]->ip()).empty();
  }));
  LogCapture logs;
  run.session->cancelAndDrain(3);
  const auto forwardedAtCancel = run.forwarded.all.size();
  ASSERT_TRUE(pumpUntil([&] { return run.session->isDisposed(); }));
  pumpFor(200ms);
  // The worker answered in time with "done": the session disposed itself on
  // it, forwarded neither it nor a result, and no kill was needed.
  EXPECT_FALSE(run.forwarded.has("done"));
  EXPECT_FALSE(run.forwarded.has("result"));
  EXPECT_FALSE(run.forwarded.has("error"));
  for (std::size_t i = forwardedAtCancel; i < run.forwarded.all.size(); ++i)
    EXPECT_EQ(run.forwarded.all[i]["type"], "progress") << "only progress already on its way";
  // The 2 counts HTTP uploads only; the three TCP machines are checked through their chunk counts
  // below.
  EXPECT_TRUE(logs.contains("[upgrade-isolate] 收到取消, 中止在途上传 2 台"));
  EXPECT_FALSE(logs.contains("kill 兜底"));
  for (auto* m : z81s) EXPECT_LT(m->upgradeImage().chunks, 200u);
  for (auto* m : z83s)
    for (const auto& u : m->uploads()) EXPECT_FALSE(u.complete);
}

TEST(UpgradeIsolateSession, UnansweredCancelIsKilledAfterTheGrace) {
  LogCapture logs;
  UpgradeIsolateSession::Options o;
  // This worker discards its orders and then waits without end, so only the session's own deadline
  // can stop it.
  o.entry = scripted(forever);
  o.cancelDrain = 300ms;
  SessionRun run(o);
  UpgradeIsolatePayload p;
  p.gen = 7;
  run.start(p);
  ASSERT_EQ(WorkerReaper::liveWorkers(), 1u);
  run.session->cancelAndDrain(7);
  // cancelAndDrain returns at once; disposal comes later from the loop, after the 300 ms grace.
  EXPECT_FALSE(run.session->isDisposed());
  ASSERT_TRUE(pumpUntil([&] { return run.session->isDisposed(); }));
  EXPECT_TRUE(logs.contains("[upgrade] 取消宽限超时, kill 兜底 gen=7"));
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; })) << "the worker was not stopped";
  EXPECT_TRUE(run.forwarded.all.empty());
  EXPECT_EQ(UpgradeIsolateSession::Options{}.cancelDrain, 5s);
}

TEST(UpgradeIsolateSession, ACancelAskedBeforeTheWorkerIsReadyStillReachesIt) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  UpgradeIsolateSession::Options o;
  // The worker takes a moment before it is ready, as a busy machine's would.
  o.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) -> asio::awaitable<void> {
    asio::steady_timer t(ctx.io(), 200ms);
    std::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await upgradeIsolateEntry(ctx, std::move(p), fastOptions());
  };
  o.cancelDrain = 3s;
  SessionRun run(o);
  UpgradeIsolatePayload p;
  p.gen = 4;
  p.cmdList = commandsFor(randomBytes(400 * 1300, 3));
  p.tcpMachines = {machineMap(z81)};
  // Started as a task and not through run.start, which would block until "ready" and leave no
  // chance to cancel before it.
  auto started = startTask(run.session->start(p));
  run.session->cancelAndDrain(4);
  LogCapture logs;
  ASSERT_TRUE(pumpUntil([&] { return run.session->isDisposed(); }));
  EXPECT_FALSE(logs.contains("kill 兜底"));
  EXPECT_FALSE(run.forwarded.has("result"));
  // Without the cancel the machine would have taken the whole image.
  EXPECT_LT(z81.upgradeImage().chunks, 400u);
  // Lets the start task finish while the session it runs on still exists.
  pumpUntil([&] { return started.isDone(); });
}

TEST(UpgradeIsolateSession, WorkerDeathGivesOneError) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(WorkerContext&)> after;
    std::string error;
  };
  std::vector<Case> cases{
      {"throws", [](WorkerContext&) -> asio::awaitable<void> {
         // The co_return after the throw is never reached, but it makes the lambda a coroutine.
         // Without it the exception would leave the call itself instead of the awaited task.
         throw std::runtime_error("boom");
         co_return;
       }, "boom"},
      {"returns", [](WorkerContext&) -> asio::awaitable<void> { co_return; }, "UpgradeIsolate exited unexpectedly"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    UpgradeIsolateSession::Options o;
    o.entry = scripted(c.after);
    SessionRun run(o);
    UpgradeIsolatePayload p;
    p.gen = 11;
    run.start(p);
    ASSERT_TRUE(pumpUntil([&] { return run.session->isDisposed(); }));
    pumpFor(100ms);
    // Exactly one message: the end of the worker after its exception must not add a second error,
    // and "ready" is not forwarded.
    ASSERT_EQ(run.forwarded.all.size(), 1u);
    EXPECT_EQ(run.forwarded.all[0],
              (Message{{"type", "error"}, {"gen", 11}, {"error", c.error}, {"stack", ""}}));
    EXPECT_TRUE(logs.contains("[upgrade] isolate died unexpectedly: " + c.error));
  }
}

TEST(UpgradeIsolateSession, StartFailsWhenTheWorkerIsNeverReady) {
  {
    UpgradeIsolateSession::Options o;
    o.entry = [](WorkerContext& ctx, UpgradeIsolatePayload) { return forever(ctx); };
    o.readyTimeout = 200ms;
    SessionRun run(o);
    // No "ready" within 200 ms makes start itself throw, and the session is already disposed when
    // the caller sees it.
    EXPECT_THROW(run.start(UpgradeIsolatePayload{}), TimeoutError);
    EXPECT_TRUE(run.session->isDisposed());
  }
  {
    UpgradeIsolateSession::Options o;
    o.entry = [](WorkerContext&, UpgradeIsolatePayload) -> asio::awaitable<void> {
      throw std::runtime_error("no memory for the image");
      co_return;
    };
    SessionRun run(o);
    try {
      run.start(UpgradeIsolatePayload{});
      FAIL() << "started";
    } catch (const std::logic_error& e) {
      // A death before "ready" reaches the caller as an exception with the worker's text. Nothing
      // is forwarded, so the failure is not reported twice.
      EXPECT_STREQ(e.what(), "UpgradeIsolate died during startup: no memory for the image");
    }
    EXPECT_TRUE(run.forwarded.all.empty());
  }
}

// ---------------------------------------------------------------------------
// HTTP uploads


TEST(UpgradeWorker, UploadsTheFileAsOneMultipartPartWithoutCredentials) {
  FakeFleet fleet;
  auto& z83 = addWebMiner(fleet, FakeFamily::orvaneZ83);
  auto& ant = addWebMiner(fleet, FakeFamily::antminer);
  FirmwareFile fw(300'000);
  UpgradeIsolatePayload p;
  p.gen = 6;
  p.firmwareFilePath = fw.path.string();
  p.httpMachines = {httpMachineMap(z83), httpMachineMap(ant)};
  UpgradeWorker w(p, webOptions());
  w.waitDone();

  auto results = outcomes(w.log);
  EXPECT_EQ(results[z83.ip()], "Success");
  EXPECT_EQ(results[ant.ip()], "Success");
  for (auto* m : {&z83, &ant}) {
    SCOPED_TRACE(m->ip());
    auto uploads = m->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& u = uploads[0];
    EXPECT_EQ(u.path, m == &z83 ? "/upload" : "/cgi-bin/upgrade.cgi");
    EXPECT_EQ(u.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << u.contentType;
    EXPECT_FALSE(u.hasAuthorization);
    EXPECT_EQ(u.fieldName, "file");
    EXPECT_EQ(u.fileName, "fw_2026.bmu");
    EXPECT_EQ(u.partContentType, "application/octet-stream");
    EXPECT_TRUE(u.complete);
    EXPECT_EQ(u.size, fw.bytes.size());
    EXPECT_EQ(u.sha256, sha256Hex(fw.bytes));
    auto progress = w.log.of("progress", m->ip());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["sent"], progress.back()["total"]) << "the last report always goes";
    // The total covers the multipart framing as well as the 300,000 file bytes, so it must be
    // larger than the file.
    EXPECT_GT(progress.back()["total"].get<std::int64_t>(), 300'000);
  }
  // The type follows the file ending without regard to case; a name without an ending falls back
  // to the general binary type.
  EXPECT_EQ(uploadContentType("image.TAR.GZ"), "application/gzip");
  EXPECT_EQ(uploadContentType("firmware"), "application/octet-stream");
}

TEST(UpgradeWorker, EveryHttpOutcomeText) {
  FakeFleet fleet;
  // Larger than what the kernel buffers between the two ends, so a slow
  // reader holds the sender back.
  FirmwareFile fw(16'000'000);
  struct Case {
    FakeFamily family;
    std::function<void(FakeMiner&)> setUp;
    std::string outcome;  // exact, or the beginning when it ends with "…"
  };
  // A 200 status is not enough: the body must also be one the family accepts. A 202 fails although
  // its body says ok. An Antminer body that is JSON appears compact in the outcome, so the spaces
  // of the reply are gone, while plain text appears in quotes.
  std::vector<Case> cases{
      {FakeFamily::orvaneZ83, [](FakeMiner& m) { m.setHttpReply("/upload", {200, "Upgrade failed(3)", "text/plain"}); },
       "HTTP upgrade response invalid: Upgrade failed(3)"},
      {FakeFamily::antminer, [](FakeMiner& m) { m.setHttpReply("/cgi-bin/upgrade.cgi", {200, "busy", "text/plain"}); },
       "HTTP upgrade response invalid: \"busy\""},
      {FakeFamily::antminer,
       [](FakeMiner& m) { m.setHttpReply("/cgi-bin/upgrade.cgi", {200, R"({ "stats" : "error" })", "application/json"}); },
       R"(HTTP upgrade response invalid: {"stats":"error"})"},
      {FakeFamily::orvaneZ83, [](FakeMiner& m) { m.setHttpReply("/upload", {202, "Upgrade ok(1)", "text/plain"}); },
       "HTTP upgrade failed: 202"},
      {FakeFamily::orvaneZ83, [](FakeMiner& m) { m.setHttpReply("/upload", {500, "oops", "text/plain"}); },
       "HTTP upgrade error: HTTP POST http://…"},
      {FakeFamily::orvaneZ83, [](FakeMiner& m) { m.setUploadBehaviour({.stallAfterBytes = 50'000}); },
       "HTTP upgrade error: HTTP POST http://…"},
      {FakeFamily::orvaneZ83, [](FakeMiner& m) { m.setUploadBehaviour({.bytesPerSecond = 1'000'000}); },
       "HTTP upgrade error: HTTP POST http://…"},
  };
  UpgradeIsolatePayload p;
  p.gen = 1;
  p.firmwareFilePath = fw.path.string();
  std::vector<FakeMiner*> miners;
  for (auto& c : cases) {
    miners.push_back(&addWebMiner(fleet, c.family));
    c.setUp(*miners.back());
    p.httpMachines.push_back(httpMachineMap(*miners.back()));
  }
  auto& closed = fleet.add(FakeFamily::orvaneZ83);  // no web interface: refused
  p.httpMachines.push_back(httpMachineMap(closed));
  // With 15 permits the eight machines run side by side, so the slow cases do not add up.
  p.httpWorkerCount = 15;
  auto options = webOptions();
  options.httpClient.receiveTimeout = 1s;  // the stall
  // 16 MB at 1 MB/s needs about 16 s, far beyond these 2 s, so the slow reader hits the send
  // limit.
  options.httpClient.sendTimeout = 2s;     // 16 MB at 1 MB/s
  UpgradeWorker w(p, options);
  w.waitDone();
  auto results = outcomes(w.log);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& want = cases[i].outcome;
    const std::string& got = results[miners[i]->ip()];
    SCOPED_TRACE(i);
    // "…" takes three bytes in UTF-8, so the last three bytes are compared and then cut off to
    // leave the prefix.
    if (want.size() > 3 && want.substr(want.size() - 3) == "…")
      EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << got;
    else
      EXPECT_EQ(got, want);
  }
  // Index 4 is the 500 reply and index 6 the slow reader. Their outcomes share a prefix, so the
  // cause is checked separately here.
  EXPECT_NE(results[miners[4]->ip()].find("status 500"), std::string::npos);
  EXPECT_NE(results[miners[6]->ip()].find("not sent within 2000 ms"), std::string::npos) << results[miners[6]->ip()];
  EXPECT_EQ(results[closed.ip()].rfind("HTTP upgrade error: ", 0), 0u);
}

// Only the first `permitted` HTTP loops take machines; the session moves the
// number, and a cancel aborts the uploads in flight.
TEST(UpgradeWorker, PermitsFollowSetWorkersAndCancelAbortsTheUploads) {
  FakeFleet fleet;
  FirmwareFile fw(1'000'000);
  UpgradeIsolatePayload p;
  p.gen = 2;
  p.firmwareFilePath = fw.path.string();
  std::vector<FakeMiner*> miners;
  // 18 machines are three more than the ceiling of 15, so the cap shows as 15 begins and not as a
  // lack of machines.
  for (int i = 0; i < 18; ++i) {
    miners.push_back(&addWebMiner(fleet, FakeFamily::orvaneZ83));
    miners.back()->setUploadBehaviour({.stallAfterBytes = 10'000});  // never ends by itself
    p.httpMachines.push_back(httpMachineMap(*miners.back()));
  }
  LogCapture logs;
  UpgradeWorker w(p, webOptions());
  auto begins = [&] { return w.log.count("begin"); };
  ASSERT_TRUE(pumpUntil([&] { return begins() == 3; }));
  // Reaching 3 is not proof of a limit; the extra 300 ms gives a fourth loop time to begin if it
  // wrongly could.
  pumpFor(300ms);
  EXPECT_EQ(begins(), 3u);

  w.handle->send(Message{{"type", "setWorkers"}, {"gen", 1}, {"count", 7}});  // another session's
  pumpFor(300ms);
  EXPECT_EQ(begins(), 3u);
  w.handle->send(Message{{"type", "setWorkers"}, {"gen", 2}, {"count", 7}});
  ASSERT_TRUE(pumpUntil([&] { return begins() == 7; }));
  pumpFor(300ms);
  EXPECT_EQ(begins(), 7u);
  w.handle->send(Message{{"type", "setWorkers"}, {"gen", 2}, {"count", 40}});
  ASSERT_TRUE(pumpUntil([&] { return begins() == 15; }));
  pumpFor(300ms);
  EXPECT_EQ(begins(), 15u) << "40 is held to httpWorkerMax";
  w.handle->send(Message{{"type", "setWorkers"}, {"gen", 2}, {"count", 0}});
  // A count of 0 is raised to 1. Lowering the number does not abort uploads already running: 15
  // are still in flight at the cancel below.
  ASSERT_TRUE(pumpUntil([&] { return logs.contains("[upgrade-isolate] HTTP 许可并发 15 → 1"); }));
  EXPECT_TRUE(logs.contains("[upgrade-isolate] HTTP 许可并发 3 → 7"));
  EXPECT_TRUE(logs.contains("[upgrade-isolate] HTTP 许可并发 7 → 15"));

  w.handle->send(Message{{"type", "cancel"}, {"gen", 2}});
  auto done = w.waitDone();
  EXPECT_EQ(done["cancelled"], true);
  // The figure is the number permitted at the end, not the peak of 15 or the default of 3.
  EXPECT_EQ(done["httpWorkers"], 1);
  // The three machines that never began are included in this total.
  EXPECT_EQ(done["machines"], 18);
  EXPECT_FALSE(w.log.has("result")) << "a cancelled upload has no outcome";
  EXPECT_EQ(begins(), 15u) << "no machine starts after the cancel";
  EXPECT_TRUE(logs.contains("[upgrade-isolate] 收到取消, 中止在途上传 15 台"));
}
