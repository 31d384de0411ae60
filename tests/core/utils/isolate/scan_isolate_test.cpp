/*
 * Drives the scan worker with fake miners, first through its bare message interface and then
 * through the host that starts it and replaces it after a crash. WorkerUnderTest starts the
 * worker, sends "start" messages with short time-outs and gathers the replies in a Log, which the
 * tests search by message type and by `gen`, the number that ties a reply to its run. Replies are
 * handled while the test pumps the main loop, so a test has to wait through pumpUntil or waitDone
 * before it looks at the log. The ScanWorker tests run once per thread layout. The host tests swap
 * the worker's entry for one that can fail on demand.
 */
#include "core/utils/isolate/scan_isolate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "core/model/key_value_model.h"
#include "core/utils/log/logger.h"
#include "core/utils/tcp/tcp_utils.h"
#include "support/fake_fleet.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Returns true just when `done` held; when the limit passes, the loop is left with `ok` still
// false. `done` is asked before the clock is looked at, so a condition met late still counts.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  iterateMainLoopUntil([&] {
    if (done()) return ok = true;
    if (std::chrono::steady_clock::now() > deadline) return true;
    runAfter(1ms, [] {});  // keep the loop waking while another thread works
    return false;
  });
  return ok;
}

// Messages of one run, by type.
struct Log {
  std::vector<Message> all;
  std::vector<Message> of(const std::string& type, std::optional<std::int64_t> gen = std::nullopt) const {
    std::vector<Message> out;
    // Not every message carries a gen, and `m` is const here, where indexing a missing key is
    // undefined. The contains test therefore has to come first.
    for (auto& m : all)
      if (m["type"] == type && (!gen || (m.contains("gen") && m["gen"] == *gen))) out.push_back(m);
    return out;
  }
  bool has(const std::string& type, std::int64_t gen) const { return !of(type, gen).empty(); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (auto& m : all) out.push_back(m["type"]);
    return out;
  }
};

// The worker on its own, so a test can send start messages with short
// time-outs; on the worker's own thread alone, or with the loop threads the
// host gives it.
struct WorkerUnderTest {
  Log log;
  std::shared_ptr<WorkerHandle> handle;
  explicit WorkerUnderTest(int loopThreads) {
    // The callback keeps `this`, so the object must stay where it was built for as long as the
    // worker runs.
    handle = WorkerHandle::start(
        "ScanIsolate", scanIsolateEntry, [this](const Message& m) { log.all.push_back(m); },
        WorkerHandle::Options{.loopThreads = loopThreads});
    // Waiting for "ready" and then clearing the log lets the tests compare the complete list of
    // message types of their own runs.
    EXPECT_TRUE(pumpUntil([&] { return !log.of("ready").empty(); }));
    log.all.clear();
  }
  ~WorkerUnderTest() {
    // The threads are joined in the destructor's body, while `log`, which the callback writes to,
    // still exists.
    handle->dispose();
    WorkerReaper::joinAll();
  }
  void start(std::int64_t gen, Message targets, Message extra = Message::object()) {
    Message m{{"type", "start"},       {"gen", gen},           {"targets", std::move(targets)},
              {"workerCount", 20},     {"scanConnectTimeoutMs", 400}, {"scanResponseTimeoutMs", 500},
              {"scanRetryTimes", 1},   {"scanRetryDelayMs", 50}};
    // Fields in `extra` replace the defaults above, so a test names just what it changes.
    for (auto& [k, v] : extra.items()) m[k] = v;
    handle->send(std::move(m));
  }
  Message waitDone(std::int64_t gen) {
    EXPECT_TRUE(pumpUntil([&] { return log.has("done", gen); })) << "no done for " << gen;
    auto d = log.of("done", gen);
    // Without a "done" the expectation above has already failed, and the caller gets a null
    // message instead of a read past an empty list.
    return d.empty() ? Message() : d.front();
  }
};

Message targetsOf(const std::vector<FakeMiner*>& miners) {
  Message t = Message::array();
  for (auto* m : miners) t.push_back(scanTargetToPayload(m->ip(), m->port()));
  return t;
}

std::map<std::string, std::vector<std::string>> resultsByIp(const Log& log, std::int64_t gen) {
  std::map<std::string, std::vector<std::string>> out;
  for (auto& r : log.of("result", gen)) {
    // The result travels as JSON text inside the message, so it is parsed a second time. Its value
    // is five texts: four answers and, at index 4, the family.
    auto kv = Message::parse(r["payloadJson"].get<std::string>());
    // A map would silently keep the last of two results for one address, so a repeat is caught
    // here before it is stored.
    EXPECT_FALSE(out.count(kv["key"])) << "two results for " << kv["key"];
    out[kv["key"]] = kv["value"].get<std::vector<std::string>>();
  }
  return out;
}

class ScanWorker : public ::testing::TestWithParam<int> {
 protected:
  int loopThreads() const { return GetParam(); }
};

}  // namespace

// 0 keeps everything on the worker's own thread; the other value is the number of loop threads the
// host uses. A fault in handing work between threads would show in the second layout alone.
INSTANTIATE_TEST_SUITE_P(Threads, ScanWorker, ::testing::Values(0, scanIsolateOptions().loopThreads),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("workerThreadOnly")
                                                  : "loopThreads" + std::to_string(info.param);
                         });

TEST_P(ScanWorker, FleetOfEveryFamilyAndFailureMode) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  auto& z83 = fleet.add(FakeFamily::orvaneZ83, AnswerMode::chunked);
  auto& unterminated = fleet.add(FakeFamily::orvaneZ81, AnswerMode::noNulStayOpen);
  auto& ant = fleet.add(FakeFamily::antminer);
  auto& refused = fleet.add(FakeFamily::orvaneZ81, AnswerMode::refuse);
  auto& silent = fleet.add(FakeFamily::orvaneZ81, AnswerMode::silent);
  auto& busy = fleet.add(FakeFamily::orvaneZ81, AnswerMode::acceptQueueFull);
  auto& closes = fleet.add(FakeFamily::orvaneZ81, AnswerMode::closeWithoutData);
  auto& nul = fleet.add(FakeFamily::orvaneZ81, AnswerMode::loneNul);
  auto& garbled = fleet.add(FakeFamily::orvaneZ81, AnswerMode::invalidUtf8);
  z83.setChunking(3, 20ms);
  std::vector<FakeMiner*> all{&z81, &z83, &unterminated, &ant, &refused, &silent, &busy, &closes, &nul, &garbled};
  Message targets = targetsOf(all);
  targets.push_back(Message{{"port", 4028}});            // no IP: skipped, not counted
  targets.push_back(Message{{"ip", ""}, {"port", 4028}});  // empty IP: the same

  // Atomic because a log line may be written on a worker thread while the test's thread pumps.
  std::atomic<int> tcpLines{0};
  int tap = addLogTap([&](LogLevel, const std::string& line) {
    if (line.rfind("[tcp]", 0) == 0) ++tcpLines;
  });
  WorkerUnderTest w(loopThreads());
  // With both families asked for, a machine that fails the Orvane probe is probed once more as an
  // Antminer, which doubles the attempts counted below.
  w.start(1, targets, {{"scanMachineTypes", {"orvane", "antminer"}}});
  auto done = w.waitDone(1);
  removeLogTap(tap);
  EXPECT_EQ(tcpLines, 0) << "the probes write no TCP log lines";

  auto started = w.log.of("started", 1);
  ASSERT_EQ(started.size(), 1u);
  // The total and the number of loops are taken from the list as sent, with the two entries that
  // have no IP; the results and the counters leave these out.
  EXPECT_EQ(started[0]["total"], 12);
  EXPECT_EQ(started[0]["workers"], 12);
  auto results = resultsByIp(w.log, 1);
  ASSERT_EQ(results.size(), all.size());
  auto family = [&](FakeMiner& m) { return results[m.ip()].at(4); };
  for (auto* m : {&z81, &z83, &unterminated}) EXPECT_EQ(family(*m), "orvane") << m->ip();
  EXPECT_EQ(family(ant), "antminer");
  for (auto* m : {&refused, &silent, &busy, &closes, &nul, &garbled}) {
    // Refusal, silence, an early close, a lone NUL and invalid UTF-8 all give the same five texts;
    // the reason is told apart just in the summary's misses.
    EXPECT_EQ(results[m->ip()], (std::vector<std::string>{"未响应", "", "", "", "unknown"})) << m->ip();
  }
  // Orvane: the four answers, in the order asked.
  auto& v = results[z81.ip()];
  EXPECT_NE(v[0].find("DNA["), std::string::npos);
  EXPECT_NE(v[1].find("\"VERSION\""), std::string::npos);
  EXPECT_NE(v[2].find("\"POOLS\""), std::string::npos);
  EXPECT_NE(v[3].find("IP[DHCP " + z81.ip()), std::string::npos);
  EXPECT_EQ(z81.commands(), (std::vector<std::string>{"estats", R"({"command":"version"})", R"({"command":"pools"})",
                                                      "ascset|0,ip"}));
  // Antminer: stats and pools, after the Orvane probe found no Orvane answer.
  EXPECT_EQ(ant.commands(), (std::vector<std::string>{"estats", R"({"command":"stats","new_api":true})",
                                                      R"({"command":"pools","new_api":true})"}));
  // An Antminer is not asked for its version, so that place stays empty and the pools answer keeps
  // its index 2.
  EXPECT_EQ(results[ant.ip()][1], "");
  EXPECT_NE(results[ant.ip()][2].find("\"POOLS\""), std::string::npos);

  const auto& s = done["summary"];
  EXPECT_EQ(done["workers"], 12);
  EXPECT_EQ(s["completedTargets"], 10);
  EXPECT_EQ(s["successTargets"], 4);
  EXPECT_EQ(s["orvaneTargets"], 3);
  EXPECT_EQ(s["antminerTargets"], 1);
  EXPECT_EQ(s["noResponseTargets"], 6);
  EXPECT_EQ(s["unknownTargets"], 6);
  EXPECT_EQ(s["connectionRefused"], 1);
  EXPECT_EQ(s["readTimeouts"], 1);
  EXPECT_EQ(s["connectTimeouts"], 1);
  // Closed without data, lone NUL and garbled. With one refusal, one connect and one read time-out
  // they make up the six targets without a response.
  EXPECT_EQ(s["unknownFailures"], 3);
  EXPECT_EQ(s["socketErrors"], 0);
  EXPECT_EQ(s["unreachable"], 0);
  EXPECT_EQ(s["retries"], 4);  // the two time-outs: one retry per family each
  std::map<std::string, std::pair<std::string, int>> misses;
  for (auto& m : s["misses"]) misses[m["ip"]] = {m["reason"], m["retries"]};
  // A refusal is final and is not tried again, whereas a time-out uses up its one retry in each of
  // the two families.
  EXPECT_EQ(misses[refused.ip()], std::make_pair(std::string("connectionRefused"), 0));
  EXPECT_EQ(misses[silent.ip()], std::make_pair(std::string("readTimeout"), 2));
  EXPECT_EQ(misses[busy.ip()], std::make_pair(std::string("connectTimeout"), 2));
  // An early close counts as an answer that failed, not as a time-out, so it is not retried
  // either.
  EXPECT_EQ(misses[closes.ip()], std::make_pair(std::string("unknown"), 0));
  // A silent machine got two estats and two stats attempts.
  EXPECT_EQ(silent.commandCount(), 4u);
  // The summary's keys are read in the order they are stored, so this pins their order as well as
  // their names.
  std::vector<std::string> keys;
  for (auto& [k, _] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"completedTargets", "successTargets", "noResponseTargets", "orvaneTargets",
                                            "antminerTargets", "unknownTargets", "retries", "connectTimeouts",
                                            "readTimeouts", "connectionRefused", "unreachable", "socketErrors",
                                            "unknownFailures", "misses"}));
  EXPECT_TRUE(fleet.waitUntilNoOpenConnections());
}

TEST_P(ScanWorker, MachineTypesDecideWhatCounts) {
  FakeFleet fleet;
  auto& orvane = fleet.add(FakeFamily::orvaneZ81);
  auto& ant = fleet.add(FakeFamily::antminer);
  WorkerUnderTest w(loopThreads());
  // Each row gives the types asked for and the family expected for either machine. "1" works like
  // "antminer"; an empty list and a name the worker does not know both fall back to Orvane alone.
  struct {
    Message types;
    std::string orvaneFamily, antFamily;
  } rows[] = {
      {{"antminer"}, "unknown", "antminer"},  // an Orvane answers stats with its DNA: not an Antminer
      {{"1"}, "unknown", "antminer"},
      {{"orvane"}, "orvane", "unknown"},
      {Message::array(), "orvane", "unknown"},
      {{"whatsminer"}, "orvane", "unknown"},
  };
  std::int64_t gen = 10;
  for (auto& row : rows) {
    // The log is not cleared between rows, so each row needs a gen of its own to keep its messages
    // apart.
    w.start(gen, targetsOf({&orvane, &ant}), {{"scanMachineTypes", row.types}});
    auto done = w.waitDone(gen);
    auto results = resultsByIp(w.log, gen);
    EXPECT_EQ(results[orvane.ip()].at(4), row.orvaneFamily) << row.types;
    EXPECT_EQ(results[ant.ip()].at(4), row.antFamily) << row.types;
    // A machine that answered but is not of a wanted family is still listed as a miss, with the
    // reason "none" because nothing failed on the way.
    for (auto& m : done["summary"]["misses"]) EXPECT_EQ(m["reason"], "none") << row.types;
    ++gen;
  }
}

TEST_P(ScanWorker, LoopCountAndEmptyRuns) {
  FakeFleet fleet;
  auto& a = fleet.add(FakeFamily::orvaneZ81);
  auto& b = fleet.add(FakeFamily::orvaneZ81);
  auto& c = fleet.add(FakeFamily::orvaneZ81);
  WorkerUnderTest w(loopThreads());
  w.start(1, Message::array());
  auto empty = w.waitDone(1);
  // A run without targets goes straight to "done" and is never announced as started.
  EXPECT_FALSE(w.log.has("started", 1));
  EXPECT_EQ(empty["elapsedMs"], 0);
  EXPECT_EQ(empty["workers"], 0);
  for (auto& [k, v] : empty["summary"].items()) {
    // misses is a list; the other fields are counters and must be 0.
    if (k != "misses") {
      EXPECT_EQ(v, 0) << k;
    }
  }

  w.start(2, targetsOf({&a, &b, &c}), {{"workerCount", 50}});
  // The number of loops is held between 1 and the number of targets: 50 becomes 3 here, and 0
  // becomes 1 below.
  EXPECT_EQ(w.waitDone(2)["workers"], 3);
  w.start(3, targetsOf({&a, &b, &c}), {{"workerCount", 0}});
  EXPECT_EQ(w.waitDone(3)["workers"], 1);
  EXPECT_EQ(w.log.of("result", 3).size(), 3u);

  // A malformed start is dropped without a reply; the worker goes on.
  w.handle->send(Message{{"type", "start"}, {"gen", "x"}});
  // The first message has a gen that is not a number, the second a target that is a plain text
  // instead of a map.
  w.handle->send(Message{{"type", "start"}, {"gen", 5}, {"targets", {"127.0.0.1"}}});
  w.start(6, targetsOf({&a}));
  w.waitDone(6);
  // Runs go in the order received, so once run 6 is done, a reply to 5 would already be in the
  // log.
  EXPECT_FALSE(w.log.has("done", 5));
  EXPECT_FALSE(w.log.has("started", 5));
}

TEST_P(ScanWorker, CancelDropsResultsOfProbesInFlight) {
  FakeFleet fleet;
  std::vector<FakeMiner*> slow;
  for (int i = 0; i < 6; ++i) {
    auto& m = fleet.add(FakeFamily::orvaneZ81);
    m.setDelay(150ms);
    slow.push_back(&m);
  }
  WorkerUnderTest w(loopThreads());
  // Two loops for six machines leave four targets waiting. The answer time-out is far above the
  // 150 ms delay, so the probes in flight end with an answer and not with a failure.
  w.start(1, targetsOf(slow), {{"workerCount", 2}, {"scanResponseTimeoutMs", 3000}});
  // Counts the machines that got at least one command, which shows how many targets the loops have
  // taken.
  auto asked = [&] {
    std::size_t n = 0;
    for (auto* m : slow) n += m->commandCount() > 0;
    return n;
  };
  // Both loops have a probe in flight.
  ASSERT_TRUE(pumpUntil([&] { return asked() == 2; }));
  // Sent as soon as both machines have been asked and while they still hold back their answers, so
  // the cancel arrives before either result.
  w.handle->send(Message{{"type", "cancel"}, {"gen", 1}});
  auto done = w.waitDone(1);
  EXPECT_TRUE(w.log.of("result", 1).empty());
  // Dropped results are not counted as completed, although both probes ran; the loops that were
  // started are still reported.
  EXPECT_EQ(done["summary"]["completedTargets"], 0);
  EXPECT_EQ(done["workers"], 2);
  // The two probes in flight ran to their end; nobody took a third target.
  EXPECT_EQ(asked(), 2u);
}

TEST_P(ScanWorker, RunsQueueAndACancelledQueuedRunEndsAtOnce) {
  FakeFleet fleet;
  auto& slow = fleet.add(FakeFamily::orvaneZ81);
  slow.setDelay(100ms);
  auto& second = fleet.add(FakeFamily::orvaneZ81);
  auto& third = fleet.add(FakeFamily::orvaneZ81);
  WorkerUnderTest w(loopThreads());
  w.start(1, targetsOf({&slow}));
  w.start(2, targetsOf({&second}));
  // The first machine holds back each answer for 100 ms, so run 2 is still waiting in the queue
  // when its cancel arrives.
  w.handle->send(Message{{"type", "cancel"}, {"gen", 2}});
  w.start(3, targetsOf({&third}));
  w.waitDone(3);
  // Runs one after another, in order; the cancelled one probed nothing.
  EXPECT_EQ(w.log.types(), (std::vector<std::string>{"started", "result", "done", "done", "started", "result", "done"}));
  auto cancelled = w.log.of("done", 2).at(0);
  // A run cancelled in the queue starts no loop, yet still sends its "done", so whoever waits for
  // it is released.
  EXPECT_EQ(cancelled["workers"], 0);
  EXPECT_EQ(cancelled["summary"]["completedTargets"], 0);
  EXPECT_EQ(second.commandCount(), 0u);
  EXPECT_EQ(w.log.of("result", 3).size(), 1u);
}

// Start messages sent back to back run in the order sent, whatever thread
// the worker's inbox meets them on.
TEST_P(ScanWorker, StartsRunInTheOrderReceived) {
  WorkerUnderTest w(loopThreads());
  constexpr int kRuns = 200;
  // Empty runs need no network, so 200 of them follow each other quickly and give a mix-up of the
  // order many chances to show.
  for (int gen = 1; gen <= kRuns; ++gen) w.start(gen, Message::array());
  w.waitDone(kRuns);
  std::vector<std::int64_t> order;
  for (auto& d : w.log.of("done")) order.push_back(d["gen"].get<std::int64_t>());
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i + 1) << "runs out of order";
}

namespace {
// The first whole "name[value]" token of a text (an answer cut short may end
// inside one), or "".
std::string token(const std::string& text, const std::string& name) {
  auto at = text.find(name + "[");
  if (at == std::string::npos) return "";
  auto end = text.find(']', at);
  // The closing bracket is included: in "DNA[ab] x" the name is found at 0 and the bracket at 6,
  // so 7 characters are taken.
  return end == std::string::npos ? "" : text.substr(at, end - at + 1);
}
}  // namespace

// Machines that trickle, answer in pieces, or answer right when a time-out
// or the idle rule runs out, spread over every loop: each target gets exactly
// one result, filed under its own address, and the counters add up.
TEST_P(ScanWorker, TricklingAndDeadlineMachinesKeepTheirAnswersApart) {
  FakeFleet fleet;
  constexpr auto kAnswerTimeout = 300ms;
  std::vector<FakeMiner*> plain, all;
  // Enough machines for a run to spread its loops over several loop threads
  // (a thread takes a few dozen loops before the next one is used).
  for (int i = 0; i < 96; ++i) {
    auto& m = fleet.add(i % 2 ? FakeFamily::orvaneZ83 : FakeFamily::orvaneZ81);
    // Delays of 0 to 4 ms spread the answers, so that neighbouring targets do not finish in the
    // order they were started.
    m.setDelay(std::chrono::milliseconds(i % 5));
    plain.push_back(&m);
  }
  for (int i = 0; i < 8; ++i) {
    auto& m = fleet.add(FakeFamily::orvaneZ81, AnswerMode::chunked);
    m.setChunking(4, 15ms);
    plain.push_back(&m);
  }
  // `plain` holds the machines that must be recognised. Those added to `all` from here on may go
  // either way, or must fail.
  all = plain;
  for (int i = 0; i < 6; ++i) {
    auto& m = fleet.add(FakeFamily::orvaneZ81, AnswerMode::trickle);
    m.setTrickle(8, 20ms);
    all.push_back(&m);
  }
  for (int i = 0; i < 6; ++i) {  // the answer comes when the answer time-out runs out
    auto& m = fleet.add(i % 2 ? FakeFamily::orvaneZ83 : FakeFamily::antminer);
    // The delay equals the answer time-out, so the answer and the time-out race; either outcome is
    // accepted, but the target must still get exactly one result.
    m.setDelay(kAnswerTimeout);
    all.push_back(&m);
  }
  for (int i = 0; i < 6; ++i) {  // the second piece comes when the idle rule runs out
    auto& m = fleet.add(FakeFamily::orvaneZ81, AnswerMode::chunked);
    m.setChunking(2, std::chrono::milliseconds(TcpUtils::kIdleMs));
    all.push_back(&m);
  }
  for (int i = 0; i < 4; ++i) all.push_back(&fleet.add(FakeFamily::orvaneZ81, AnswerMode::refuse));

  WorkerUnderTest w(loopThreads());
  // One loop per target, 126 in all, so every machine can be probed at the same time.
  w.start(1, targetsOf(all),
          {{"workerCount", all.size()},
           {"scanMachineTypes", {"orvane", "antminer"}},
           {"scanResponseTimeoutMs", kAnswerTimeout.count()}});
  auto done = w.waitDone(1);
  auto results = resultsByIp(w.log, 1);
  ASSERT_EQ(results.size(), all.size());
  for (auto* m : all) {
    const auto& v = results[m->ip()];
    ASSERT_EQ(v.size(), 5u) << m->ip();
    // A machine at the edge of a time-out may end up without a family, so there is nothing of its
    // own to compare.
    if (v[4] != "orvane") continue;
    // An Orvane answer under this address is this machine's own (as far as
    // it came).
    const auto own = FakeMiner::estatsAnswer(m->family(), m->ip());
    // An answer cut short may lack the token. A missing one is accepted, but one that is there
    // must not come from another machine.
    if (auto dna = token(v[0], "DNA"); !dna.empty()) {
      EXPECT_EQ(dna, token(own, "DNA")) << m->ip();
    }
    if (auto ip = token(v[3], "IP"); !ip.empty()) {
      EXPECT_EQ(ip.rfind("IP[DHCP " + m->ip() + " ", 0), 0u) << ip;
    }
  }
  for (auto* m : plain) EXPECT_EQ(results[m->ip()][4], "orvane") << m->ip();

  const auto& s = done["summary"];
  EXPECT_EQ(s["completedTargets"], all.size());
  // Every target ends as either a success or a miss, and below each miss must be counted under
  // exactly one failure. A result counted twice or lost between threads would break one of the
  // sums.
  EXPECT_EQ(s["successTargets"].get<int>() + s["noResponseTargets"].get<int>(), static_cast<int>(all.size()));
  int failures = 0;
  for (const char* k : {"connectTimeouts", "readTimeouts", "connectionRefused", "unreachable", "socketErrors",
                        "unknownFailures"})
    failures += s[k].get<int>();
  EXPECT_EQ(failures, s["noResponseTargets"].get<int>());
  EXPECT_EQ(s["connectionRefused"], 4);
  EXPECT_TRUE(fleet.waitUntilNoOpenConnections());
}

// The result text is what the JSON encoder writes for the same key and value,
// whatever the answers hold.
TEST(ScanResultPayload, IsTheEncodersTextOfTheKeyValue) {
  std::string controls;
  // Covers 0x01 to 0x1f, the characters JSON requires to be escaped; 0x7f is added further down as
  // one that needs no escape.
  for (char c = 1; c < 0x20; ++c) controls.push_back(c);
  const std::vector<std::vector<std::string>> values = {
      {"未响应", "", "", "", "unknown"},
      {"STATUS=S,Msg=\"quoted\" back\\slash|", "tab\there\nline\r\f\b", controls + "\x7f", "é ü 中文 😀", "orvane"},
      {std::string("nul\0inside", 10), "{\"STATUS\":[{\"Msg\":\"x\"}]}", "", "", "antminer"},
  };
  // The third row gives its length of 10 (3 letters, the NUL, 6 letters) because a string built
  // from the literal alone would end at the NUL.
  for (const auto& v : values) {
    KeyValueModel<std::vector<std::string>> kv("127.0.0.5", v);
    // Texts are compared, not parsed values, so a different but equally valid way of escaping
    // would fail as well.
    EXPECT_EQ(scanResultPayloadJson("127.0.0.5", v), kv.toJson().dump());
  }
}

namespace {
// Set by the test and read on the worker's thread, hence atomic. They outlive each test, so a test
// sets what it depends on before it starts a host.
std::atomic<bool> g_dieNow{false};
std::atomic<int> g_failStarts{0};

// The real entry, in a worker that can be made to die from the test.
asio::awaitable<void> mortalEntry(WorkerContext& ctx) {
  // Each failing start uses up one count, so with a count of 1 the first worker dies and the next
  // one lives.
  if (g_failStarts > 0) {
    --g_failStarts;
    throw std::runtime_error("boom at start");
  }
  // The real entry runs beside the loop below, which leaves this coroutine free to notice
  // `g_dieNow` within about 2 ms, even while a scan is in progress.
  asio::co_spawn(ctx.io(), scanIsolateEntry(ctx), asio::detached);
  asio::steady_timer tick(ctx.io());
  while (!g_dieNow) {
    tick.expires_after(2ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  // Thrown out of the worker's own entry, not out of the detached scan, so it ends the worker and
  // its text becomes the reported error.
  throw std::runtime_error("worker crashed");
}
}  // namespace

TEST(ScanIsolateHost, StartsOnceDiesAndStartsAgain) {
  FakeFleet fleet;
  auto& ok = fleet.add(FakeFamily::orvaneZ83);
  auto& slow = fleet.add(FakeFamily::orvaneZ81);
  // Long enough for run 8 to be still waiting for its answer when the worker is made to die.
  slow.setDelay(2s);
  Log log;
  g_dieNow = false;
  {
    ScanIsolateHost host([&](const Message& m) { log.all.push_back(m); }, mortalEntry);
    blockOn(host.startScan(ScanTuning{.connectTimeoutMs = 1000}, {"orvane"}, 7, {scanTargetToPayload(ok.ip(), 4028)}, 30));
    ASSERT_TRUE(pumpUntil([&] { return log.has("done", 7); }));
    EXPECT_EQ(log.types(), (std::vector<std::string>{"host-ready", "started", "result", "done"}));
    // "host-ready" announces the worker and not a scan, so it carries gen 0 instead of the 7 that
    // was asked for.
    EXPECT_EQ(log.all[0]["gen"], 0);

    // A second scan reuses the worker: no new host-ready.
    blockOn(host.startScan(ScanTuning{.connectTimeoutMs = 1000}, {"orvane"}, 8, {scanTargetToPayload(slow.ip(), 4028)}, 30));
    ASSERT_TRUE(pumpUntil([&] { return log.has("started", 8); }));
    EXPECT_EQ(log.of("host-ready").size(), 1u);
    g_dieNow = true;
    // The crash is reported under the gen of the scan that was running, so a listener waiting for
    // run 8 learns that it has ended.
    ASSERT_TRUE(pumpUntil([&] { return log.has("error", 8); }));
    auto err = log.of("error", 8).at(0);
    EXPECT_EQ(err["error"], "worker crashed");
    EXPECT_FALSE(err.contains("stack"));
    EXPECT_FALSE(host.isReady());

    // The next scan starts a new worker, announced before its messages.
    g_dieNow = false;
    // Cleared so that the list of types below shows the new worker's messages alone, and a late
    // result of run 8 would stand out.
    log.all.clear();
    blockOn(host.startScan(ScanTuning{.connectTimeoutMs = 1000}, {"orvane"}, 9, {scanTargetToPayload(ok.ip(), 4028)}, 30));
    ASSERT_TRUE(pumpUntil([&] { return log.has("done", 9); }));
    EXPECT_EQ(log.types(), (std::vector<std::string>{"host-ready", "started", "result", "done"}));
    EXPECT_FALSE(log.has("result", 8));
    host.dispose();
  }
  WorkerReaper::joinAll();
}

TEST(ScanIsolateHost, StartFailuresReachTheCaller) {
  Log log;
  g_dieNow = false;
  g_failStarts = 1;
  {
    ScanIsolateHost host([&](const Message& m) { log.all.push_back(m); }, mortalEntry);
    try {
      blockOn(host.startScan(ScanTuning{.connectTimeoutMs = 1000}, {"orvane"}, 3, {}, 1));
      ADD_FAILURE() << "the start did not fail";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), "ScanIsolate died during startup: boom at start");
    }
    // The failed start is reported twice: thrown to the caller and sent as an "error" message
    // under the scan's gen.
    ASSERT_TRUE(pumpUntil([&] { return log.has("error", 3); }));
    // A later call begins afresh.
    blockOn(host.startScan(ScanTuning{.connectTimeoutMs = 1000}, {"orvane"}, 4, {}, 1));
    // The one failing start is used up, so this call gets a live worker; with no targets it goes
    // straight to "done".
    ASSERT_TRUE(pumpUntil([&] { return log.has("done", 4); }));
    host.dispose();
  }
  {
    // A worker that never reports ready.
    ScanIsolateHost host([&](const Message&) {},
                         [](WorkerContext& ctx) -> asio::awaitable<void> {
                           asio::steady_timer t(ctx.io(), 10s);
                           co_await t.async_wait(asio::use_awaitable);
                         },
                         100ms);
    // The worker sleeps for 10 s without a word, so the host's limit of 100 ms has to end the wait
    // and raise the error.
    EXPECT_THROW(blockOn(host.ensureStarted()), TimeoutError);
    EXPECT_FALSE(host.isReady());
  }
  WorkerReaper::joinAll();
}
