#include "core/utils/isolate/upgrade_isolate.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/model/key_value_model.h"
#include "support/fake_fleet.h"
#include "support/log_capture.h"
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

UpgradeCommandList commandsFor(const std::string& image, std::uint32_t uid = 0x01020304) {
  return UpgradeCommandList::withReboot(buildUpgradeChunkCommands(
      std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), uid));
}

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
        [this](const Message& m) { log.add(m); });
  }
  ~UpgradeWorker() {
    handle->dispose();
    WorkerReaper::joinAll();
  }
  Message waitDone() {
    EXPECT_TRUE(pumpUntil([&] { return log.has("done") || log.has("error"); })) << "no done";
    return log.has("done") ? log.of("done").front() : Message();
  }
};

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
  EXPECT_EQ(done["machines"], 4);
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
  EXPECT_EQ(silent.commandCount(), 5u);
  EXPECT_EQ(silent.upgradeImage().chunks, 2u);

  EXPECT_EQ(results[refused.ip()], "未响应");
  EXPECT_TRUE(progressOf(w.log, refused.ip()).empty());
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
  EXPECT_THROW(UpgradeIsolatePayload::fromJson(Message{{"cmdList", {1, 2}}}), RecordTypeError);
  EXPECT_THROW(UpgradeIsolatePayload::fromJson(Message{{"tcpMachines", {"127.0.0.1"}}}), RecordTypeError);
}

// ---------------------------------------------------------------------------
// The session handle

namespace {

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
  return [after](WorkerContext& ctx, UpgradeIsolatePayload p) -> asio::awaitable<void> {
    ctx.setInboxHandler([](Message) {});
    ctx.send(Message{{"type", "ready"}, {"gen", p.gen}, {"cmdPort", ctx.name()}});
    co_await after(ctx);
  };
}

asio::awaitable<void> forever(WorkerContext& ctx) {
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
  EXPECT_EQ(run.forwarded.types(), (std::vector<std::string>{"begin", "progress", "progress", "result", "done"}));
  EXPECT_TRUE(run.session->isFinished());
  pumpFor(100ms);  // the worker's exit after "done" is no death
  EXPECT_FALSE(run.forwarded.has("error"));
}

TEST(UpgradeIsolateSession, CancelMidUpgradeEndsSilently) {
  FakeFleet fleet;
  std::vector<FakeMiner*> miners;
  for (int i = 0; i < 3; ++i) {
    miners.push_back(&fleet.add(FakeFamily::orvaneZ81));
    miners.back()->setDelay(20ms);  // slow enough to be caught mid-image
  }
  SessionRun run;
  UpgradeIsolatePayload p;
  p.gen = 3;
  p.cmdList = commandsFor(randomBytes(200 * 1300, 2));
  for (auto* m : miners) p.tcpMachines.push_back(machineMap(*m));
  run.start(p);
  ASSERT_TRUE(pumpUntil([&] { return run.forwarded.count("progress") >= 6; }));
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
  EXPECT_TRUE(logs.contains("[upgrade-isolate] 收到取消, 中止在途上传 0 台"));
  EXPECT_FALSE(logs.contains("kill 兜底"));
  for (auto* m : miners) EXPECT_LT(m->upgradeImage().chunks, 200u);
}

TEST(UpgradeIsolateSession, UnansweredCancelIsKilledAfterTheGrace) {
  LogCapture logs;
  UpgradeIsolateSession::Options o;
  o.entry = scripted(forever);
  o.cancelDrain = 300ms;
  SessionRun run(o);
  UpgradeIsolatePayload p;
  p.gen = 7;
  run.start(p);
  ASSERT_EQ(WorkerReaper::liveWorkers(), 1u);
  run.session->cancelAndDrain(7);
  EXPECT_FALSE(run.session->isDisposed());
  ASSERT_TRUE(pumpUntil([&] { return run.session->isDisposed(); }));
  EXPECT_TRUE(logs.contains("[upgrade] 取消宽限超时, kill 兜底 gen=7"));
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; })) << "the worker was not stopped";
  EXPECT_TRUE(run.forwarded.all.empty());
  EXPECT_EQ(UpgradeIsolateSession::Options{}.cancelDrain, 5s);
}

TEST(UpgradeIsolateSession, WorkerDeathGivesOneError) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(WorkerContext&)> after;
    std::string error;
  };
  std::vector<Case> cases{
      {"throws", [](WorkerContext&) -> asio::awaitable<void> {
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
      EXPECT_STREQ(e.what(), "UpgradeIsolate died during startup: no memory for the image");
    }
    EXPECT_TRUE(run.forwarded.all.empty());
  }
}
