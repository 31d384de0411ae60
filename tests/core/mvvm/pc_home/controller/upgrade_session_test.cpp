// The firmware upgrade session: the file, the session's run on the fake
// fleet, the one automatic retry, the adaptive upload concurrency, stale
// messages, the close of its page and of its controller.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/upgrade_session.h"
#include "core/platform/clock.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/loading/loading.h"
#include "pc_home_fakes.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// The overlay's delays pass at the next turn of the loop.
class InstantLoadingTimers final : public LoadingTimers {
 public:
  // Ignores the delay and posts the callback, so the caller has its id before the callback can
  // run. The posted closure holds a bare this, so the timers object must live until the loop has
  // run it.
  std::uint64_t after(std::chrono::milliseconds, std::function<void()> fn) override {
    const auto id = ++_id;
    postToMain([this, id, fn = std::move(fn)] {
      if (!_cancelled.erase(id)) fn();
    });
    return id;
  }
  // Only marks the id; the posted closure finds the mark, erases it and skips its callback. Ids
  // are not reused, so a mark set too late affects no other timer.
  void cancel(std::uint64_t id) override { _cancelled.insert(id); }

 private:
  std::uint64_t _id = 0;
  std::set<std::uint64_t> _cancelled;
};

// Stands in for the controller: it records what the session asks of it and answers from queues the
// test fills beforehand. The session is given this object once, and tests change the machines
// between upgrades.
class FakeUpgradeOwner : public UpgradeSessionOwner {
 public:
  std::vector<ScanIpModel> machines;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<ConfirmRequest> confirms;
  std::deque<bool> answers;
  std::deque<std::optional<std::string>> picks;
  std::vector<std::vector<std::string>> pickExtensions;
  std::vector<std::string> updated;

  std::vector<ScanIpModel> upgradeSelectedMachines() const override { return machines; }
  void upgradeUpdate(const std::vector<std::string>& regions) override {
    updated.insert(updated.end(), regions.begin(), regions.end());
  }
  void upgradeAlert(const std::string& title, const std::string& message, bool) override {
    alerts.emplace_back(title, message);
  }
  Task<bool> upgradeConfirm(ConfirmRequest request) override {
    confirms.push_back(request);
    // With no answer queued the operator says no, so a test must queue true before each upgrade
    // that is to start.
    bool a = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    co_return a;
  }
  Task<std::optional<std::string>> upgradePickFile(std::vector<std::string> extensions) override {
    pickExtensions.push_back(extensions);
    // An empty queue means that the operator cancelled the picker.
    std::optional<std::string> a;
    if (!picks.empty()) {
      a = picks.front();
      picks.pop_front();
    }
    co_return a;
  }
};

// The seed makes the bytes the same on every run, so a failure can be repeated.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

ScanIpModel z81(const test::FakeMiner& m) {
  ScanIpModel s;
  s.ip = m.ip();
  s.port = m.port();
  s.cpuType = "Z81";
  s.machineType = "orvane";
  return s;
}

// Nothing listens at these addresses. They serve tests whose worker contacts no machine, or in
// which no session starts.
ScanIpModel httpMachine(const std::string& ip, std::optional<std::string> cpu = "Z83") {
  ScanIpModel s;
  s.ip = ip;
  s.port = 4028;
  s.cpuType = cpu;
  s.machineType = "orvane";
  return s;
}

// Runs the real worker entry with timeouts set here, so a machine that stays silent on a chunk is
// given up after 400 ms and the failure tests end soon.
UpgradeIsolateSession::Options fastWorker() {
  UpgradeIsolateSession::Options o;
  o.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) {
    UpgradeIsolateOptions w;
    w.chunkResponseTimeout = 400ms;
    w.finalChunkResponseTimeout = 400ms;
    w.chunkConnectTimeout = 1000ms;
    return upgradeIsolateEntry(ctx, std::move(p), w);
  };
  return o;
}

// A worker that says it is ready and then only listens: what it was sent
// is kept for the test. Shared with the worker's thread, which may outlive
// the test's body until the session's drain has killed it.
struct ListeningWorkerState {
  // Guards both fields below: the worker's thread writes them while the test's thread reads them.
  std::mutex m;
  std::vector<Message> inbox;
  std::optional<UpgradeIsolatePayload> payload;
};

// Replaces the worker where a test plays its part by hand, feeding progress and results to the
// session itself. Copies share one state.
struct ListeningWorker {
  std::shared_ptr<ListeningWorkerState> state = std::make_shared<ListeningWorkerState>();

  UpgradeIsolateSession::Options options() const {
    UpgradeIsolateSession::Options o;
    // This worker merely stores a cancel message and does not end on it, so the drain limit is
    // what ends it. A short limit keeps the teardown quick.
    o.cancelDrain = 100ms;
    // Captures the shared state and not this, because the entry may still be running after the
    // ListeningWorker in the test's body is gone.
    o.entry = [st = state](WorkerContext& ctx, UpgradeIsolatePayload p) -> asio::awaitable<void> {
      {
        // The scope frees the lock before the coroutine suspends; held across the wait, it would
        // block each reader in the test.
        std::lock_guard lock(st->m);
        st->payload = p;
      }
      // The handler is set before ready is sent, so a command the session sends in reply to ready
      // is not missed.
      ctx.setInboxHandler([st](Message msg) {
        std::lock_guard lock(st->m);
        st->inbox.push_back(std::move(msg));
      });
      ctx.send(Message{{"type", "ready"}, {"gen", p.gen}, {"cmdPort", ctx.name()}});
      // A timer at the greatest time point does not expire, so the coroutine stays suspended until
      // it is cancelled or its context stops. The redirected error keeps a cancellation from being
      // thrown.
      asio::steady_timer t(ctx.io(), asio::steady_timer::time_point::max());
      std::error_code ec;
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    return o;
  }
  // Gives the counts of the setWorkers commands in order of arrival; other commands are skipped.
  std::vector<int> permits() const {
    std::lock_guard lock(state->m);
    std::vector<int> out;
    for (const auto& msg : state->inbox)
      if (msg["type"] == "setWorkers") out.push_back(msg["count"].get<int>());
    return out;
  }
  std::vector<Message> inbox() const {
    std::lock_guard lock(state->m);
    return state->inbox;
  }
  // Empty until the worker's thread has stored it, so a test may have to pump the loop before it
  // reads this.
  std::optional<UpgradeIsolatePayload> payload() const {
    std::lock_guard lock(state->m);
    return state->payload;
  }
};

// Tests the session without a controller, with a fake owner and a life token of its own. Worker
// messages come either from a real worker or straight through the probe.
class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    Loading::resetForTesting();
    Loading::setTimers(std::make_shared<InstantLoadingTimers>());
    session = std::make_shared<UpgradeSession>(owner, life);
  }
  void TearDown() override {
    // Closing the owner does not end an upgrade under way, so it is cancelled explicitly as well.
    // The loop is then pumped until no worker lives, before the threads are joined.
    life.cancel();
    session->ownerClosed();
    session->cancelUpgrade();
    session.reset();
    pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }, 10s);
    WorkerReaper::joinAll();
    Loading::resetForTesting();
    // The clock is global, so a fake one set by a test must not reach the next.
    Clock::setCurrent(nullptr);
  }
  // The temporary stream closes at the end of its statement, so the file is complete on return.
  // Binary mode and the explicit length keep zero bytes and line ends as given.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  void drop(const std::filesystem::path& p) {
    blockOn(session->dragUploadFile(p.string(), p.filename().string()));
  }
  // doUpgrade returns once the session has started, so the loop is pumped until nothing is in
  // progress and no session is left. A failed ASSERT leaves only this helper, not the calling
  // test.
  void upgradeAndWait() {
    owner.answers.push_back(true);
    blockOn(session->doUpgrade());
    ASSERT_TRUE(pumpUntil([&] { return !session->inProgress() && !PcHomeControllerProbe::upgradeHasSession(*session); },
                          30s));
  }
  // Stamps the generation current at the time of the call. A message built before a cancel
  // therefore keeps the old number and counts as stale afterwards.
  Message msg(const char* type, Message m = Message::object()) {
    m["type"] = type;
    m["gen"] = session->generation();
    return m;
  }
  // Each entry of a result message is JSON text of its own, not a nested object, which is why it
  // is dumped to a string.
  static std::string result(const std::string& ip, const std::string& text) {
    return Message{{"key", ip}, {"value", text}}.dump();
  }

  test::TempDir dir;
  CancelToken life;
  FakeUpgradeOwner owner;
  std::shared_ptr<UpgradeSession> session;
};

TEST_F(Upgrade, TheFileIsCheckedByItsExtensionThenReadIntoChunkCommands) {
  const std::string image = randomBytes(2601, 5);
  drop(file("fw.bin", image));
  EXPECT_EQ(owner.alerts, (std::vector<std::pair<std::string, std::string>>{{"错误", "升级文件类型有误"}}));
  EXPECT_FALSE(session->canUpgrade());

  drop(file("FW.BMU", image));  // capitals are fine
  EXPECT_EQ(session->fileName(), "FW.BMU");
  // 2601 bytes are two chunks of 1300 and one of a single byte.
  ASSERT_EQ(session->chunkCount(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // The header's cmdId (bytes 2-3, little-endian) counts from 2; the
    // payload length (bytes 28-29) is 1300, 1300, 1.
    const std::string& cmd = (*session->chunkCommands())[k];
    // The header is 32 bytes written as 64 hex digits, so byte n begins at digit 2n: bytes 2-3 are
    // digits 4 to 7 and bytes 28-29 are digits 56 to 59.
    const std::string header = cmd.substr(std::string(kUpgradeChunkPrefix).size(), 64);
    EXPECT_EQ(header.substr(4, 4), k == 0 ? "0200" : k == 1 ? "0300" : "0400");
    // 1300 is 0x0514, which reads 1405 with the low byte first.
    EXPECT_EQ(header.substr(56, 4), k < 2 ? "1405" : "0100");
  }
  EXPECT_TRUE(session->canUpgrade());
  EXPECT_FALSE(Loading::inputBlocked()) << "the overlay is gone again";

  drop(file("other.aup", "x"));
  EXPECT_EQ(session->chunkCount(), 1u);
  test::LogCapture logs;
  // The extension is valid, so the check passes and it is the reading that fails.
  blockOn(session->dragUploadFile((dir.path() / "gone.aup").string(), "gone.aup"));
  EXPECT_TRUE(logs.contains("解析文件失败: "));
  EXPECT_EQ(session->chunkCount(), 0u) << "a file that cannot be read gives no upgrade";
  EXPECT_EQ(session->fileName(), "other.aup") << "the name of the file read before stays";

  // The picker offers the two kinds; cancelling it changes nothing.
  blockOn(session->uploadFile());
  EXPECT_EQ(owner.pickExtensions.back(), (std::vector<std::string>{"aup", "bmu"}));
  EXPECT_TRUE(logs.contains("用户取消选择文件"));
  owner.picks.push_back(file("picked.aup", image).string());
  blockOn(session->uploadFile());
  EXPECT_EQ(session->fileName(), "picked.aup");
  EXPECT_EQ(session->chunkCount(), 3u);

  session->removeUploadFile();
  EXPECT_EQ(session->fileName(), "");
  EXPECT_FALSE(session->canUpgrade());
}

TEST_F(Upgrade, EveryZ81GetsTheImageThenTheRebootAndSucceeds) {
  test::FakeFleet fleet;
  auto& a = fleet.add(test::FakeFamily::orvaneZ81);
  auto& b = fleet.add(test::FakeFamily::orvaneZ81);
  const std::string image = randomBytes(2601, 9);
  drop(file("fw.bmu", image));
  session->setWorkerOptions(fastWorker());
  owner.machines = {z81(a), z81(b)};
  upgradeAndWait();
  for (auto* m : {&a, &b}) {
    auto got = m->upgradeImage();
    EXPECT_TRUE(got.complete);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
    EXPECT_EQ(got.sha256, test::sha256Hex(image));
    // The reboot must be the last command, since it may follow only a complete image.
    EXPECT_EQ(m->commands().back(), "ascset|0,reboot,1");
    ASSERT_TRUE(session->statusByIp().find(m->ip()));
    EXPECT_EQ(*session->statusByIp().find(m->ip()), kUpgradeStatusSuccess);
  }
  EXPECT_EQ(session->done(), 2);
  EXPECT_EQ(session->total(), 2);
  EXPECT_DOUBLE_EQ(session->overallProgress(), 1.0);
  EXPECT_EQ(owner.confirms.at(0).title, "确认升级吗");
  EXPECT_FALSE(PcHomeControllerProbe::upgradeRetried(*session)) << "nothing failed: no retry";
}

TEST_F(Upgrade, TwoFailedMachinesAreRetriedOnceAndNeverAThirdTime) {
  test::FakeFleet fleet;
  auto& good = fleet.add(test::FakeFamily::orvaneZ81);
  auto& bad1 = fleet.add(test::FakeFamily::orvaneZ81);
  auto& bad2 = fleet.add(test::FakeFamily::orvaneZ81);
  // These machines take the earlier chunks and fail the last, so each costs a full upload before
  // it counts as failed.
  for (auto* m : {&bad1, &bad2}) m->setUpgradeBehaviour({.failFinalChunk = true});
  drop(file("fw.bmu", randomBytes(3000, 2)));
  session->setWorkerOptions(fastWorker());
  owner.machines = {z81(good), z81(bad1), z81(bad2)};
  test::LogCapture logs;
  // Counts ended sessions by their log line. The first run and its retry make two, and inProgress
  // alone could not tell the gap between them from the end.
  auto ended = [&] { return logs.startingWith("[upgrade] 会话结束 type=done").size(); };
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  ASSERT_TRUE(pumpUntil([&] { return ended() == 2 && !session->inProgress(); }, 30s));
  test::pumpFor(300ms);  // a third session would have begun by now
  EXPECT_EQ(ended(), 2u);
  EXPECT_FALSE(session->inProgress());
  EXPECT_TRUE(PcHomeControllerProbe::upgradeRetried(*session));
  EXPECT_EQ(logs.startingWith("[upgrade] 自动补跑失败机器").size(), 1u);
  // The failures arrive in either order.
  EXPECT_TRUE(logs.contains("[upgrade] 自动补跑失败机器 2 台: " + bad1.ip() + "," + bad2.ip()) ||
              logs.contains("[upgrade] 自动补跑失败机器 2 台: " + bad2.ip() + "," + bad1.ip()));
  // Counts chunk commands by prefix, leaving out the reboot. 3000 bytes make three chunks (1300,
  // 1300, 400), so one run sends 3 and two runs send 6.
  auto chunkCommands = [](const test::FakeMiner& m) {
    std::size_t n = 0;
    for (const auto& c : m.commands()) n += c.rfind(kUpgradeChunkPrefix, 0) == 0;
    return n;
  };
  // The machine that succeeded is left out of the retry.
  EXPECT_EQ(chunkCommands(good), 3u);
  EXPECT_EQ(chunkCommands(bad1), 6u) << "sent twice: the session and its retry";
  EXPECT_EQ(chunkCommands(bad2), 6u);
  for (auto* m : {&bad1, &bad2}) {
    EXPECT_EQ(*session->statusByIp().find(m->ip()), kUpgradeStatusFailed);
    EXPECT_NE(m->commands().back(), "ascset|0,reboot,1") << "no reboot after a failed final chunk";
  }
  // The first run ends at 3, the retry takes the two failed ones off, giving 1, and their new
  // results bring it back to 3.
  EXPECT_EQ(session->done(), 3) << "down by the two retried, up by their new results";
}

TEST_F(Upgrade, ThroughputWindowsRaiseTheUploadsAndTheFallBackReachesTheWorker) {
  // The starting time is arbitrary. The clock is set before the upgrade begins, so the windows are
  // measured only by the advances below.
  auto clock = std::make_shared<FakeClock>(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
  Clock::setCurrent(clock);
  ListeningWorker worker;
  session->setWorkerOptions(worker.options());
  drop(file("fw.bmu", randomBytes(100, 1)));
  std::vector<std::string> ips;
  for (int i = 1; i <= 8; ++i) ips.push_back("127.0.8." + std::to_string(i));
  for (const auto& ip : ips) owner.machines.push_back(httpMachine(ip));
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  ASSERT_TRUE(PcHomeControllerProbe::upgradePolicy(*session));

  const std::int64_t total = 100'000'000;
  std::map<std::string, std::int64_t> sent;
  // The worker reports the bytes sent so far and not the increase, so the running sum is kept here
  // for each machine.
  auto report = [&](const std::string& ip, std::int64_t more) {
    sent[ip] += more;
    PcHomeControllerProbe::upgradeMessage(*session, msg("progress", {{"ip", ip}, {"sent", sent[ip]}, {"total", total}}));
  };
  // A window of 5 s at the rate given, the bytes all from the first upload.
  auto window = [&](double mbps) {
    clock->advance(5000ms);
    // Megabits per second times 1000 gives bits per millisecond; at 10 over 5000 ms that is
    // 50,000,000 bits, or 6,250,000 bytes. All ten windows come to 68,125,000 bytes, below the
    // total of 100,000,000.
    report(ips[0], static_cast<std::int64_t>(mbps * 1000 * 5000 / 8));
  };
  // Brings the first n machines under way by a report of 0 bytes, which leaves the measured
  // throughput unchanged. A machine that has already reported is skipped.
  auto inFlight = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!sent.count(ips[i])) report(ips[i], 0);
  };
  inFlight(3);
  window(10);
  window(10);  // 3 -> 5
  inFlight(5);
  window(12);
  window(12);  // 20 % more: 5 -> 7
  inFlight(7);
  window(12.5);
  window(12.5);  // 4 % more: back to 5, locked
  // The commands cross to the worker's thread, so the loop has to run until the third has arrived.
  ASSERT_TRUE(pumpUntil([&] { return worker.permits().size() == 3; }));
  EXPECT_EQ(worker.permits(), (std::vector<int>{5, 7, 5}));
  EXPECT_TRUE(PcHomeControllerProbe::upgradePolicy(*session)->locked());
  window(20);
  window(20);
  // Gives an unwanted fourth command time to arrive; without the wait the check could pass too
  // early.
  test::pumpFor(50ms);
  EXPECT_EQ(worker.permits().size(), 3u) << "a locked policy sends nothing more";
  EXPECT_GT(session->overallProgress(), 0.0);
}

TEST_F(Upgrade, APolicyOnlyWithFourHttpMachinesOrMore) {
  ListeningWorker worker;
  session->setWorkerOptions(worker.options());
  drop(file("fw.bmu", randomBytes(100, 1)));
  owner.machines = {httpMachine("127.0.8.1"), httpMachine("127.0.8.2"), httpMachine("127.0.8.3")};
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_FALSE(PcHomeControllerProbe::upgradePolicy(*session));
  // This machine has no cpu type, so its machine type alone makes it the fourth that takes an
  // upload.
  owner.machines.push_back(httpMachine("127.0.8.4", std::nullopt));
  owner.machines.back().machineType = "蚂蚁矿机";
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_TRUE(PcHomeControllerProbe::upgradePolicy(*session));
  ASSERT_TRUE(worker.payload());
  EXPECT_EQ(worker.payload()->httpMachines.size(), 4u);
  // Uploads start at 3, the number from which the throughput test climbs to 5 and 7, and may reach
  // 15 at most.
  EXPECT_EQ(worker.payload()->httpWorkerCount, 3);
  EXPECT_EQ(worker.payload()->tcpWorkerCount, 20);
  EXPECT_EQ(worker.payload()->httpWorkerMax, 15);
}

TEST_F(Upgrade, MessagesOfACancelledSessionChangeNothing) {
  ListeningWorker worker;
  session->setWorkerOptions(worker.options());
  drop(file("fw.bmu", randomBytes(100, 1)));
  owner.machines = {httpMachine("127.0.8.1"), httpMachine("127.0.8.2")};
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  // Both messages are built before the cancel so that they carry the generation of the session
  // about to end.
  auto stale = msg("result", {{"results", Message::array({result("127.0.8.1", "Success")})}});
  auto staleBegin = msg("begin", {{"ip", "127.0.8.2"}});
  session->cancelUpgrade();
  EXPECT_FALSE(session->inProgress());
  PcHomeControllerProbe::upgradeMessage(*session, staleBegin);
  PcHomeControllerProbe::upgradeMessage(*session, stale);
  EXPECT_EQ(session->statusByIp().size(), 0u);
  EXPECT_EQ(session->done(), 0);
  ASSERT_TRUE(pumpUntil([&] { return !worker.inbox().empty(); }));
  // The session sent nothing else to this worker, so the cancel is the first message in its inbox.
  EXPECT_EQ(worker.inbox()[0]["type"], "cancel");
}

TEST_F(Upgrade, ResultsAreReadIntoStatuses) {
  ListeningWorker worker;
  session->setWorkerOptions(worker.options());
  drop(file("fw.bmu", randomBytes(100, 1)));
  for (int i = 1; i <= 4; ++i) owner.machines.push_back(httpMachine("127.0.8." + std::to_string(i)));
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  PcHomeControllerProbe::upgradeMessage(*session, msg("begin", {{"ip", "127.0.8.1"}}));
  EXPECT_EQ(*session->statusByIp().find("127.0.8.1"), kUpgradeStatusUpgrading);
  PcHomeControllerProbe::upgradeMessage(
      *session, msg("progress", {{"ip", "127.0.8.1"}, {"sent", 50}, {"total", 200}}));
  // 50 of 200 bytes is a quarter of one machine, and one of four machines makes that 0.0625
  // overall.
  EXPECT_DOUBLE_EQ(session->overallProgress(), 0.25 / 4);
  PcHomeControllerProbe::upgradeMessage(
      *session, msg("result", {{"results", Message::array({result("127.0.8.1", "Upgrade ok(1)"),
                                                           result("127.0.8.2", "未响应")})}}));
  EXPECT_EQ(*session->statusByIp().find("127.0.8.1"), kUpgradeStatusSuccess);
  EXPECT_EQ(*session->statusByIp().find("127.0.8.2"), kUpgradeStatusFailed);
  EXPECT_TRUE(session->progressByIp().empty()) << "a machine with a result is no longer under way";
  EXPECT_EQ(session->done(), 2);
  // An entry that cannot be read ends that message's reading.
  PcHomeControllerProbe::upgradeMessage(
      *session, msg("result", {{"results", Message::array({"not json", result("127.0.8.3", "Success")})}}));
  // The unreadable entry comes first, so the good one behind it is not reached and gets no status.
  EXPECT_FALSE(session->statusByIp().find("127.0.8.3"));
  // Both entries still count as done, 2 + 2 = 4, although neither gave a status.
  EXPECT_EQ(session->done(), 4);
  PcHomeControllerProbe::upgradeMessage(
      *session, msg("result", {{"results", Message::array({result("127.0.8.4", "Success")})}}));
  EXPECT_EQ(session->done(), 4) << "never beyond the total";
}

TEST(UpgradeOutcome, Normalised) {
  // Text without a known failure wording counts as success, so an answer such as "Upgrade ok(1)"
  // needs no entry of its own. The match is case-sensitive, as the "Failed" row shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Success", kUpgradeStatusSuccess},
      {"未响应", kUpgradeStatusFailed},
      {"Upgrade ok(1)", kUpgradeStatusSuccess},
      {"HTTP upgrade failed: 404", kUpgradeStatusFailed},
      {"HTTP upgrade response invalid: busy", kUpgradeStatusFailed},
      {"HTTP upgrade error: timed out", kUpgradeStatusFailed},
      {"STATUS=E,Msg=upgrade failed", kUpgradeStatusFailed},
      {"STATUS=S,Msg=ASC 0 set OK", kUpgradeStatusSuccess},
      {"Failed", kUpgradeStatusSuccess},  // the words are matched as they are written
      {"", kUpgradeStatusSuccess},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(UpgradeSession::_normalizeUpgradeStatus(text), status) << text;
}

TEST_F(Upgrade, AFileTooLargeForChunkNumbersGoesOnlyToMachinesThatTakeAnUpload) {
  const auto big = dir.path() / "big.bmu";
  {
    std::ofstream(big, std::ios::binary).put('x');
  }
  // One byte over the limit is the smallest size at which no chunk commands are made.
  std::filesystem::resize_file(big, kMaxTcpUpgradeFileBytes + 1);  // sparse: nothing is written
  drop(big);
  EXPECT_EQ(session->chunkCount(), 0u);
  // An upgrade is still possible because machines that take an upload get the file by its path,
  // not as chunk commands.
  EXPECT_TRUE(session->canUpgrade());

  test::FakeFleet fleet;
  auto& tcp = fleet.add(test::FakeFamily::orvaneZ81);
  ListeningWorker worker;
  session->setWorkerOptions(worker.options());
  // One machine that needs chunks is enough to refuse the whole upgrade, the other machine
  // included.
  owner.machines = {httpMachine("127.0.8.1"), z81(tcp)};
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_FALSE(session->inProgress()) << "the 16-bit chunk number would wrap";
  ASSERT_EQ(owner.alerts.size(), 1u);
  EXPECT_EQ(owner.alerts[0].first, "错误");
  // The refusal comes before any contact with the machine.
  EXPECT_TRUE(tcp.commands().empty());

  owner.machines = {httpMachine("127.0.8.1")};
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_TRUE(session->inProgress());
  ASSERT_TRUE(pumpUntil([&] { return worker.payload().has_value(); }));
  EXPECT_EQ(worker.payload()->firmwareFilePath, big.string());
  EXPECT_EQ(worker.payload()->cmdList.size(), 1u) << "the reboot alone";
}

TEST_F(Upgrade, NoMachineSelectedOrNoImageStartsNothing) {
  drop(file("fw.bmu", randomBytes(100, 1)));
  // The question comes before the check for machines and uses this answer up. Were it left in the
  // queue, the next call would take it in place of the false and start.
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_EQ(owner.alerts, (std::vector<std::pair<std::string, std::string>>{{"错误", "请选择机器"}}));
  EXPECT_FALSE(session->inProgress());
  owner.machines = {httpMachine("127.0.8.1")};
  owner.answers.push_back(false);  // the operator did not confirm
  blockOn(session->doUpgrade());
  EXPECT_FALSE(session->inProgress());
  EXPECT_FALSE(PcHomeControllerProbe::upgradeHasSession(*session));

  // Without a read image nothing starts: the list would be the reboot alone.
  session->removeUploadFile();
  // A machine is still selected and the operator agrees, so the missing image is the only thing
  // that stops the upgrade.
  owner.answers.push_back(true);
  blockOn(session->doUpgrade());
  EXPECT_FALSE(session->inProgress());
  EXPECT_FALSE(PcHomeControllerProbe::upgradeHasSession(*session));
}

// ---------------------------------------------------------------------------
// With the controller

class UpgradePage : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    Loading::resetForTesting();
    Loading::setTimers(std::make_shared<InstantLoadingTimers>());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    c = std::make_unique<PcHomeController>(screen, backend);
  }
  void TearDown() override {
    c.reset();
    pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }, 10s);
    WorkerReaper::joinAll();
    Loading::resetForTesting();
    HiCache::getInstance().store().flush();
  }
  // Puts the row straight into the controller's selection, so no grid is needed. The session gets
  // its machines from such rows.
  void select(const test::FakeMiner& m, std::int64_t id) {
    GridRow r = GridRow::object();
    r["id"] = id;
    r["ip"] = m.ip();
    r["cpu"] = "Z81";
    r["machineType"] = "orvane";
    probe(*c).selectedRows().put(id, r);
  }
  void dropFile(std::size_t bytes) {
    auto p = dir.path() / "fw.bmu";
    const auto image = randomBytes(bytes, 4);
    std::ofstream(p, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    blockOn(c->upgradeSession().dragUploadFile(p.string(), "fw.bmu"));
  }

  test::TempDir dir;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(UpgradePage, TheCloseAsksOnlyWhileAnUpgradeRuns) {
  c->onSegmentPressed("9");
  blockOn(c->requestCloseUpgradeSheet());
  EXPECT_TRUE(screen->confirms.empty()) << "nothing runs: closed without asking";
  EXPECT_TRUE(screen->openSheets().empty());

  test::FakeFleet fleet;
  auto& slow = fleet.add(test::FakeFamily::orvaneZ81);
  // 200 chunks at 30 ms each take about 6 s, long enough for both close requests to find the
  // upgrade running.
  slow.setDelay(30ms);
  select(slow, 1);
  dropFile(200 * 1300);
  c->upgradeSession().setWorkerOptions(fastWorker());
  c->onSegmentPressed("9");
  // This answer is for the question that starts the upgrade; the later assignments replace the
  // list for the close questions.
  screen->confirmAnswers = {true};
  blockOn(c->upgradeSession().doUpgrade());
  ASSERT_TRUE(c->upgradeSession().inProgress());

  screen->confirmAnswers = {false};
  blockOn(c->requestCloseUpgradeSheet());
  EXPECT_EQ(screen->confirms.back().title, "确认关闭升级");
  EXPECT_EQ(screen->confirms.back().okText, "关闭窗口");
  EXPECT_TRUE(c->upgradeSession().inProgress()) << "the operator chose to stay";
  EXPECT_EQ(screen->openSheets(), std::vector<PcHomeSheet>{PcHomeSheet::upgrade});

  screen->confirmAnswers = {true};
  blockOn(c->requestCloseUpgradeSheet());
  EXPECT_FALSE(c->upgradeSession().inProgress());
  EXPECT_TRUE(screen->openSheets().empty());
  EXPECT_EQ(c->upgradeSession().fileName(), "") << "the page's state is reset";
  EXPECT_EQ(c->upgradeSession().chunkCount(), 0u);
  ASSERT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; }, 7s));
  // Fewer than the 200 chunks of the file arrived, so the upload was cut off and did not merely
  // finish.
  EXPECT_LT(slow.upgradeImage().chunks, 200u);
}

TEST_F(UpgradePage, AnUpgradeUnderWayGoesOnWhenItsControllerCloses) {
  test::FakeFleet fleet;
  auto& m = fleet.add(test::FakeFamily::orvaneZ81);
  m.setDelay(5ms);
  select(m, 1);
  dropFile(100 * 1300);
  c->upgradeSession().setWorkerOptions(fastWorker());
  screen->confirmAnswers = {true};
  blockOn(c->upgradeSession().doUpgrade());
  // Waits for 5 of the 100 chunks, so that the controller closes in the middle of the upload.
  ASSERT_TRUE(pumpUntil([&] { return m.upgradeImage().chunks >= 5; }));
  // Holds the number of alerts shown so far; the last check compares it to show that the session
  // raised none after its controller had gone.
  const auto repaintsBefore = screen->alerts.size();
  c->onClose();  // the window crossed the width switch
  c.reset();
  // The reboot follows the last chunk, so seeing it as the newest command means that the upload
  // ran to its end without the controller.
  ASSERT_TRUE(pumpUntil([&] { return !m.commands().empty() && m.commands().back() == "ascset|0,reboot,1"; }, 30s))
      << "the upgrade stopped with its controller";
  EXPECT_TRUE(m.upgradeImage().complete);
  EXPECT_EQ(screen->alerts.size(), repaintsBefore);
}

}  // namespace
}  // namespace quelt
