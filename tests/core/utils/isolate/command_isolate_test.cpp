/*
 * Runs whole command batches on real workers and checks four things: the commands each fake miner
 * received, the result per address, the pauses asked for, and the log. A test builds its input
 * with payloadFor(), and run() starts the worker, pumps until a done or error message, and joins
 * it before handing back a Batch. The hooks replace sleeping by recording, so pacing is mostly
 * checked by value and not by the clock. Tables of cases cover the standard, Antminer and
 * switch-mode paths; the later tests cover the stagger, the sharing of machines, bad input,
 * secrets in the log and the closing message.
 */
#include "core/utils/isolate/command_isolate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/model/key_value_model.h"
#include "core/utils/log/logger.h"
#include "support/fake_fleet.h"
#include "support/io_run.h"
#include "support/log_capture.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

constexpr int kWebPort = 8080;
const std::string kReboot = "ascset|0,reboot,1";

// The pauses a worker asked for, in order; each returns at once.
struct Pauses {
  // Pauses are recorded while the worker runs and read by the test, so both sides take the lock.
  std::mutex m;
  std::vector<std::chrono::milliseconds> seen;
  std::vector<std::chrono::milliseconds> list() {
    std::lock_guard lock(m);
    return seen;
  }
};

// The shared pointer is taken by value, so the coroutine keeps the record alive by itself. The
// duration is noted and not waited for.
asio::awaitable<void> recordPause(std::shared_ptr<Pauses> p, std::chrono::milliseconds d) {
  {
    std::lock_guard lock(p->m);
    p->seen.push_back(d);
  }
  co_return;
}

struct Batch {
  WorkerMessages log;
  // Shared with the sleep hook, which holds its own copy for as long as the worker has the hooks.
  std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();

  // Gives a null Message when the batch ended in an error, so a comparison with an expected count
  // fails instead of reading the front of an empty list.
  Message done() const {
    auto d = log.of("done");
    return d.empty() ? Message() : d.front();
  }
  // IP → value, from every result message; a second result for an IP fails.
  std::map<std::string, std::string> results() const {
    std::map<std::string, std::string> out;
    for (const auto& r : log.of("result"))
      for (const auto& text : r["results"]) {
        // Each entry of a result message is itself JSON text inside a string, hence the second
        // parse.
        auto kv = KeyValueModel<std::string>::fromJson(Message::parse(text.get<std::string>()));
        EXPECT_FALSE(out.count(kv.key)) << "two results for " << kv.key;
        out[kv.key] = kv.value;
      }
    return out;
  }
};

CommandIsolateHooks testHooks(const std::shared_ptr<Pauses>& pauses) {
  CommandIsolateHooks h;
  h.httpPort = kWebPort;
  h.sleep = [pauses](std::chrono::milliseconds d) { return recordPause(pauses, d); };
  // A fixed value in place of the random draw lets the tests recognise the stagger as 17000 ms
  // among the other pauses.
  h.staggerSeconds = [] { return 17; };
  // Short enough that a silent machine costs a test seconds.
  h.responseTimeoutMs = 300;
  h.connectTimeoutMs = 500;
  return h;
}

// Runs one batch to its end on a worker of its own.
Batch run(const CommandIsolatePayload& payload, std::function<void(CommandIsolateHooks&)> adjust = {}) {
  Batch b;
  auto hooks = testHooks(b.pauses);
  // Runs after the defaults so that a test can override them, and before the start because the
  // worker is given the hooks there.
  if (adjust) adjust(hooks);
  auto handle = startCommandIsolate(payload.toJson(), [&b](const Message& m) { b.log.add(m); }, hooks);
  // An error also ends the wait, so a failed batch does not cost the full 60 s. The check does not
  // return on failure, so the worker is still disposed and joined below.
  EXPECT_TRUE(pumpUntil([&] { return b.log.has("done") || b.log.has("error"); }, 60s));
  handle->dispose();
  // The message callback refers to b, so the worker must have ended before b is handed to the
  // caller.
  WorkerReaper::joinAll();
  return b;
}

ScanIpModel machineOf(const FakeMiner& m, const char* cpu = "Z81", const char* type = "orvane") {
  ScanIpModel s;
  s.ip = m.ip();
  s.port = m.port();
  s.cpuType = cpu;
  s.machineType = type;
  // The static-address cases expect exactly this mask and gateway in the commands, unless a case
  // changes them.
  s.mask = "255.255.0.0";
  s.gateway = "127.9.0.1";
  return s;
}

CommandIsolatePayload payloadFor(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                                 bool useDefault = false, std::string mode = "standard") {
  CommandIsolatePayload p;
  for (auto& m : machines) p.machines.push_back(commandMachineToPayload(m));
  p.cmdList = std::move(cmdList);
  // Set explicitly here; the test on shared loops erases it again to exercise the default taken
  // from the machine count.
  p.workerCount = CommandIsolatePayload::defaultWorkerCount(p.machines.size());
  p.executionMode = std::move(mode);
  p.useDefaultMachineGateway = useDefault;
  return p;
}

std::string workIp(const std::string& ip) { return std::regex_replace(ip, std::regex("\\."), "x"); }

bool hasPause(const std::vector<std::chrono::milliseconds>& pauses, std::chrono::milliseconds d) {
  return std::find(pauses.begin(), pauses.end(), d) != pauses.end();
}

// Whether a command as the fake received it is the expected one, where
// "<ip>" and "<work_ip>" stand for the machine's address and "<now>" for the
// epoch seconds.
bool sentAs(const std::string& sent, std::string want, const std::string& ip) {
  // The search goes on behind the inserted text, so a replacement is not scanned again and each
  // occurrence is filled in.
  auto put = [&](const std::string& from, const std::string& to) {
    for (auto at = want.find(from); at != std::string::npos; at = want.find(from, at + to.size()))
      want.replace(at, from.size(), to);
  };
  put("<work_ip>", workIp(ip));
  put("<ip>", ip);
  auto now = want.find("<now>");
  if (now == std::string::npos) return sent == want;
  // The mark has 5 characters and the epoch seconds 10. For "ascset|0,softon,1:<now>" that is 23 -
  // 5 + 10 = 28: the first 18 characters must match and the last 10 must be digits. The mark
  // therefore has to stand at the end of the expected text.
  return sent.size() == want.size() - 5 + 10 && sent.compare(0, now, want, 0, now) == 0 &&
         std::all_of(sent.begin() + static_cast<long>(now), sent.end(), ::isdigit);
}

void expectSent(const FakeMiner& fake, const std::vector<std::string>& want) {
  auto sent = fake.commands();
  // The loop indexes want by the size of sent, so unequal sizes must return here. It also means
  // that one extra or missing command fails the case.
  ASSERT_EQ(sent.size(), want.size()) << ::testing::PrintToString(sent);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(sentAs(sent[i], want[i], fake.ip())) << sent[i];
}

// "失败" and "未响应" exactly; any other text is a part of the reply.
void expectResult(const Batch& b, const FakeMiner& fake, const std::optional<std::string>& want) {
  auto results = b.results();
  // No value means that the machine must report nothing at all, which is different from reporting
  // a failure.
  if (!want) {
    EXPECT_TRUE(results.empty()) << ::testing::PrintToString(results);
    return;
  }
  ASSERT_EQ(results.size(), 1u);
  const std::string& got = results[fake.ip()];
  // "成功" is compared in full as well, so an Antminer's result has to be that word alone.
  if (*want == "失败" || *want == "未响应" || *want == "成功")
    EXPECT_EQ(got, *want);
  else
    EXPECT_NE(got.find(*want), std::string::npos) << got;
}

}  // namespace

TEST(CommandIsolatePayload, MembersDefaultsAndTheMachineMap) {
  auto p = CommandIsolatePayload::fromJson(Message::object());
  EXPECT_TRUE(p.machines.empty());
  EXPECT_EQ(p.workerCount, 15) << "no machines still asks for 15 loops";
  EXPECT_EQ(p.executionMode, "standard");
  EXPECT_FALSE(p.useDefaultMachineGateway);
  EXPECT_EQ(p.threadDelayMs, 200);
  // The default is one loop per machine up to 15: 14 machines give 14, and 20 give 15. The map
  // leaves workerCount out, so fromJson has to work it out.
  for (auto [n, loops] : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {14, 14}, {15, 15}, {20, 15}}) {
    Message map{{"machines", Message::array()}};
    for (int i = 0; i < n; ++i) map["machines"].push_back(Message{{"ip", "127.0.0.1"}});
    EXPECT_EQ(CommandIsolatePayload::fromJson(map).workerCount, loops) << n;
  }
  p.cmdList = {"estats"};
  std::vector<std::string> members;
  // Kept in a variable because items() refers to the object it is called on; looping over the
  // items of a temporary would leave that reference dangling.
  const auto written = p.toJson();
  for (auto& [k, v] : written.items()) members.push_back(k);
  // The order of the members is part of the check, not just their presence.
  EXPECT_EQ(members, (std::vector<std::string>{"machines", "cmdList", "workerCount", "executionMode",
                                               "useDefaultMachineGateway", "threadDelayMs"}));

  ScanIpModel s;
  // id and ipSegment are filled in to show that they do not travel: the dump below lacks them, and
  // they are reset before the round trip is compared.
  s.id = 9;
  s.ipSegment = "127.0.0.1-9";
  s.ip = "127.0.0.7";
  s.dna = "0201abc";
  s.type = "Z81";
  s.httpPassword = "pw";
  auto map = commandMachineToPayload(s);
  EXPECT_EQ(map.dump(),
            R"({"ip":"127.0.0.7","port":4028,"cpuType":null,"machineType":null,"mask":null,"gateway":null,)"
            R"("targetIp":null,"placeId":null,"dna":"0201abc","type":"Z81","httpUsername":null,"httpPassword":"pw"})");
  auto back = commandMachineFromPayload(map);
  s.id.reset();
  s.ipSegment.reset();
  // The port was unset in s but was written as 4028, so the machine read back carries that number.
  s.port = 4028;
  EXPECT_EQ(back, s);
  EXPECT_EQ(commandMachineFromPayload(Message{{"ip", "127.0.0.7"}}).port, 4028);

  // Each text has one member of the wrong JSON type. Nothing is converted: "3" is not taken as a
  // number, 1 is not taken as true, and an object is not taken as a list.
  for (const char* bad : {R"({"machines":[1]})", R"({"cmdList":["a",2]})", R"({"workerCount":"3"})",
                          R"({"useDefaultMachineGateway":1})", R"({"machines":{}})"})
    EXPECT_THROW(CommandIsolatePayload::fromJson(Message::parse(bad)), std::invalid_argument) << bad;
  EXPECT_THROW(commandMachineFromPayload(Message{{"ip", 7}}), std::invalid_argument);
  EXPECT_THROW(commandMachineFromPayload(Message{{"ip", "127.0.0.7"}, {"port", "4028"}}), std::invalid_argument);
}

TEST(CommandIsolate, StandardPath) {
  // sent lists what must reach the fake, in order, with the marks that sentAs fills in. An empty
  // result means no result message. The members with defaults come last so that most rows can
  // leave them out.
  struct Case {
    const char* name;
    FakeFamily family;
    std::vector<std::string> cmdList;
    std::vector<std::string> sent;
    std::optional<std::string> result;
    std::function<void(ScanIpModel&, FakeMiner&)> setUp = {};
    bool useDefault = false;
  };
  const std::string setOk = "Msg=ASC 0 set OK";
  // The same input leads to different commands depending on the machine. A Z81 gets a reboot for a
  // wake, while a Z83 gets the wake with the time added. Placeholders are filled from the machine,
  // with targetIp going before its present address. A missing mask fails the machine before
  // anything is sent, yet an empty mask is sent as it is. The reply to the last command becomes
  // the result, so a list whose last command is left out gives none.
  const std::vector<Case> cases = {
      {"a wake of a Z81 is a reboot", FakeFamily::orvaneZ81, {"ascset|0,softon,1"}, {kReboot}, setOk},
      {"a wake of a Z83 carries the time", FakeFamily::orvaneZ83, {"ascset|0,softon,1"}, {"ascset|0,softon,1:<now>"},
       setOk},
      {"a sleep of a Z83 carries the time", FakeFamily::orvaneZ83, {"ascset|0,softoff"}, {"ascset|0,softoff,1:<now>"},
       setOk},
      {"a Z83 restarts its network itself", FakeFamily::orvaneZ83, {"ascset|0,ip,d", kReboot}, {"ascset|0,ip,d"}, setOk},
      {"static address: the machine's own address, mask and gateway; no DNS", FakeFamily::orvaneZ81,
       {"ascset|0,ip,s,[%ip%],,", "ascset|0,dns,127.0.0.53,127.0.0.54", kReboot},
       {"ascset|0,ip,s,<ip>,255.255.0.0,127.9.0.1", kReboot}, setOk},
      {"the static-address button never sends a placeholder", FakeFamily::orvaneZ81,
       {"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]", kReboot}, {"ascset|0,ip,s,<ip>,255.255.0.0,127.9.0.1", kReboot},
       setOk},
      {"a new address is the target's", FakeFamily::orvaneZ81, {"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]"},
       {"ascset|0,ip,s,127.0.0.99,255.255.0.0,127.9.0.1"}, setOk,
       [](ScanIpModel& s, FakeMiner&) { s.targetIp = "127.0.0.99"; }},
      {"no mask: nothing is sent, not even the reboot", FakeFamily::orvaneZ81,
       {"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]", kReboot}, {}, "失败",
       [](ScanIpModel& s, FakeMiner&) { s.mask.reset(); }},
      {"an empty mask is sent empty", FakeFamily::orvaneZ81, {"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]"},
       {"ascset|0,ip,s,<ip>,,127.9.0.1"}, setOk, [](ScanIpModel& s, FakeMiner&) { s.mask = ""; }},
      {"the dialog's own network settings", FakeFamily::orvaneZ81,
       {"ascset|0,ip,s,127.0.0.77,255.255.255.0,127.0.0.1", "ascset|0,dns,127.0.0.53,127.0.0.54"},
       {"ascset|0,ip,s,127.0.0.77,255.255.255.0,127.0.0.1", "ascset|0,dns,127.0.0.53,127.0.0.54"}, setOk, {}, true},
      {"STATUS=E stops the list", FakeFamily::orvaneZ81,
       {"ascset|0,led,0-1", "ascset|0,workmode,1", "ascset|0,led,0-0"}, {"ascset|0,led,0-1", "ascset|0,workmode,1"},
       "失败", [](ScanIpModel&, FakeMiner& f) { f.rejectCommand("ascset|0,workmode"); }},
      {"only the last reply is the result", FakeFamily::orvaneZ81, {"ascset|0,led,0-1", "estats"},
       {"ascset|0,led,0-1", "estats"}, "Msg=CGMiner stats"},
      {"a left-out last command gives no result", FakeFamily::orvaneZ81, {"ascset|0,led,0-1", "ascset|0,dns,a,b"},
       {"ascset|0,led,0-1"}, std::nullopt},
      {"pools of a Z81", FakeFamily::orvaneZ81,
       {"ascset|0,setpool,root,pw,0,stratum+tcp://127.0.0.1:3333,w.[%work_ip%],x", kReboot},
       {"ascset|0,setpool,root,pw,0,stratum+tcp://127.0.0.1:3333,w.<work_ip>,x", kReboot}, setOk},
      {"pools of a Z83 in its own form", FakeFamily::orvaneZ83,
       {"ascset|0,setpool,root,pw,0,stratum+tcp://127.0.0.1:3333,w.[%work_ip%],x", kReboot},
       {"setpool|root,pw,0,stratum+tcp://127.0.0.1:3333,w.<work_ip>,x", kReboot}, setOk},
      {"an Antminer's own TCP command", FakeFamily::antminer, {"estats"}, {"estats"}, "Invalid command"},
  };
  FakeFleet fleet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per case starts with an empty command list, so the expected commands need no
    // offset.
    auto& fake = fleet.add(c.family);
    auto machine = machineOf(fake, c.family == FakeFamily::orvaneZ83 ? "Z83" : "Z81",
                             c.family == FakeFamily::antminer ? "antminer" : "orvane");
    // Comes after the machine has been built, so a case can change both the map entry and the
    // behaviour of the fake.
    if (c.setUp) c.setUp(machine, fake);
    auto b = run(payloadFor({machine}, c.cmdList, c.useDefault));
    expectSent(fake, c.sent);
    expectResult(b, fake, c.result);
    // The machine is counted even in the cases where it yields no result.
    EXPECT_EQ(b.done()["machines"], 1);
  }
}

TEST(CommandIsolate, StandardPathPausesAndRetries) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  // A lone reboot (a wake turned into one) paces its loop by the thread delay,
  // after 100 ms before the closing reboot.
  auto payload = payloadFor({machineOf(z81)}, {"ascset|0,softon,1"});
  // A number no other pause uses, so the pause at the end of the loop can be told apart from a
  // built-in one.
  payload.threadDelayMs = 1234;
  auto b = run(payload);
  EXPECT_EQ(b.pauses->list(), (std::vector<std::chrono::milliseconds>{100ms, 1234ms}));
  EXPECT_EQ(z81.state().rebootCount, 1);

  // Silence: three tries, one second apart, then "未响应".
  auto& silent = fleet.add(FakeFamily::orvaneZ81);
  silent.silenceCommand("ascset|0,led");
  auto t0 = std::chrono::steady_clock::now();
  auto s = run(payloadFor({machineOf(silent)}, {"ascset|0,led,0-1", kReboot}));
  // Three tries have two gaps of one second. The clock is used because these gaps pass in real
  // time and not through the recording hook; the three 300 ms response waits alone would add up to
  // just 0.9 s.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
  // The list holds three copies of the first command and no reboot, so silence ends the list for
  // that machine.
  EXPECT_EQ(silent.commands(), (std::vector<std::string>(3, "ascset|0,led,0-1")));
  expectResult(s, silent, "未响应");
  EXPECT_EQ(silent.state().rebootCount, 0);
}

namespace {

FakeMiner& webAntminer(FakeFleet& fleet) {
  FakeMinerOptions o;
  o.family = FakeFamily::antminer;
  o.httpPort = kWebPort;
  auto& m = fleet.add(o);
  // Must agree with the login that antminerOf puts into the machine, or the sends are refused.
  m.setWebLogin("root", "web-pw");
  return m;
}

ScanIpModel antminerOf(const FakeMiner& m) {
  auto s = machineOf(m, "", "antminer");
  // machineOf gives every machine a CPU type, so it is taken away again here.
  s.cpuType.reset();
  s.httpUsername = "root";
  s.httpPassword = "web-pw";
  return s;
}

// The paths of the authenticated sends: one per operation.
std::vector<std::string> operations(const FakeMiner& m) {
  // Requests that were not authorized, such as the first one answered with a login challenge, are
  // left out. The path is cut after its last slash, so /cgi-bin/blink.cgi is listed as blink.cgi.
  std::vector<std::string> out;
  for (const auto& r : m.httpRequests())
    if (r.authorized) out.push_back(r.path.substr(r.path.rfind('/') + 1));
  return out;
}

}  // namespace

TEST(CommandIsolate, AntminerPath) {
  // operations holds the expected web calls in order, and check looks at the state the fake is
  // left in, since a correct call could still carry wrong values.
  struct Case {
    const char* name;
    std::vector<std::string> cmdList;
    std::vector<std::string> operations;
    const char* result;
    std::function<void(ScanIpModel&, FakeMiner&)> setUp = {};
    std::function<void(const FakeMiner&)> check = {};
    bool useDefault = false;
  };
  // The number before the last comma is the slot, so both settings built from this prefix aim at
  // pools[1].
  const std::string pool = "ascset|0,setpool,root,pw,1,";
  // Commands are not passed on one by one but turned into web operations. Two settings for slot 1
  // plus a reboot cost one read, one write and one reboot, with the later setting kept. A refused
  // login or LED call gives "失败", and after the refused LED the reboot is not carried out.
  const std::vector<Case> cases = {
      {"the LED alone, without a reboot", {"ascset|0,led,0-1"}, {"blink.cgi"}, "成功", {},
       [](const FakeMiner& f) {
         EXPECT_TRUE(f.state().ledOn);
         EXPECT_EQ(f.state().rebootCount, 0);
       }},
      {"two pool settings for a slot: the later one, then one reboot",
       {pool + "stratum+tcp://127.0.0.1:1,a,x", pool + "stratum+tcp://127.0.0.1:2,w.[%work_ip%],y", kReboot},
       {"get_miner_conf.cgi", "set_miner_conf.cgi", "reboot.cgi"}, "成功", {},
       [](const FakeMiner& f) {
         // The values come from the second command: port 2, the worker name with the address in
         // its x form, and password y. Slot 0 must stay as it was.
         EXPECT_EQ(f.state().pools[1], (FakePool{"stratum+tcp://127.0.0.1:2", "w." + workIp(f.ip()), "y"}));
         EXPECT_EQ(f.state().pools[0], FakePool{});
         EXPECT_EQ(f.state().rebootCount, 1);
       }},
      {"sleep", {"ascset|0,softoff"}, {"get_miner_conf.cgi", "set_miner_conf.cgi"}, "成功", {},
       [](const FakeMiner& f) { EXPECT_EQ(f.state().minerMode, "1"); }},
      {"DHCP, then a reboot", {"ascset|0,ip,d", kReboot}, {"set_network_conf.cgi", "reboot.cgi"}, "成功", {},
       [](const FakeMiner& f) {
         EXPECT_EQ(f.state().ipProtocol, "DHCP");
         EXPECT_EQ(f.state().rebootCount, 1);
       }},
      {"the static-address button: the machine's address, its mask and gateway, the DNS it has",
       {"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]", kReboot},
       {"get_network_info.cgi", "set_network_conf.cgi", "reboot.cgi"}, "成功",
       [](ScanIpModel&, FakeMiner& f) {
         // The command carries no DNS, so the address now held by the machine has to be read first
         // and written back with the new settings. Without a value here the check could not tell
         // that from a lost DNS.
         auto st = f.state();
         st.dns = "127.0.0.53";
         f.setState(st);
       },
       [](const FakeMiner& f) {
         auto st = f.state();
         // No targetIp is set, so the address placeholder becomes the one the machine has now.
         EXPECT_EQ(st.staticAddress, f.ip());
         EXPECT_EQ(st.mask, "255.255.0.0");
         EXPECT_EQ(st.gateway, "127.9.0.1");
         EXPECT_EQ(st.dns, "127.0.0.53");
         EXPECT_EQ(st.rebootCount, 1);
       }},
      {"the dialog's network settings and DNS",
       {"ascset|0,dns,127.0.0.53,127.0.0.54", "ascset|0,ip,s,127.0.0.77,255.255.255.0,127.0.0.1"},
       {"set_network_conf.cgi", "reboot.cgi"}, "成功", {},
       [](const FakeMiner& f) {
         // The list has no reboot command, yet reboot.cgi is expected: writing the static address
         // brings its own. The DNS command comes first in the list, but both commands end in a
         // single write.
         auto st = f.state();
         EXPECT_EQ(st.staticAddress, "127.0.0.77");
         EXPECT_EQ(st.mask, "255.255.255.0");
         EXPECT_EQ(st.dns, "127.0.0.53,127.0.0.54");
       },
       true},
      {"a mask that stays a placeholder is never written",
       {"ascset|0,ip,s,127.0.0.77,[%mask%],[%gateway%]"}, {"get_network_info.cgi"}, "失败",
       [](ScanIpModel&, FakeMiner& f) { f.setHttpReply("/cgi-bin/get_network_info.cgi", {500, "", "text/plain"}); },
       [](const FakeMiner& f) { EXPECT_EQ(f.state().ipProtocol, "DHCP"); }, true},
      {"a refused LED ends the list", {"ascset|0,led,0-1", kReboot}, {"blink.cgi"}, "失败",
       [](ScanIpModel&, FakeMiner& f) { f.setHttpReply("/cgi-bin/blink.cgi", {200, R"({"code":"B001"})"}); },
       [](const FakeMiner& f) { EXPECT_EQ(f.state().rebootCount, 0); }},
      {"a wrong web login", {"ascset|0,led,0-1"}, {}, "失败",
       [](ScanIpModel& s, FakeMiner&) { s.httpPassword = "other"; }},
      {"no login in the map takes the default account", {"ascset|0,led,0-0"}, {"blink.cgi"}, "成功",
       [](ScanIpModel& s, FakeMiner&) {
         // With both members gone, the login has to come from the defaultAccount hook.
         s.httpUsername.reset();
         s.httpPassword.reset();
       }},
  };
  FakeFleet fleet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fake = webAntminer(fleet);
    auto machine = antminerOf(fake);
    if (c.setUp) c.setUp(machine, fake);
    // The default account is right in every case, including the one with a wrong password in the
    // map. That case must still fail, which shows that a login in the map is not replaced by the
    // default.
    auto b = run(payloadFor({machine}, c.cmdList, c.useDefault),
                 [](CommandIsolateHooks& h) { h.defaultAccount = {"root", "web-pw"}; });
    EXPECT_EQ(operations(fake), c.operations);
    // The fakes also take TCP commands, so an empty list shows that the web path did not fall back
    // to them.
    EXPECT_TRUE(fake.commands().empty()) << "nothing over TCP";
    expectResult(b, fake, std::string(c.result));
    if (c.check) c.check(fake);
  }

  // A machine whose web interface does not answer fails alone.
  auto& noWeb = fleet.add(FakeFamily::antminer);
  auto& fine = webAntminer(fleet);
  // Both machines share one batch, so the "成功" of the second shows that the failure of the first
  // did not end it.
  auto b = run(payloadFor({antminerOf(noWeb), antminerOf(fine)}, {"ascset|0,led,0-1"}));
  EXPECT_EQ(b.results(), (std::map<std::string, std::string>{{noWeb.ip(), "失败"}, {fine.ip(), "成功"}}));
}

TEST(CommandIsolate, SwitchModePath) {
  // setUp takes just the fake here, because these cases change its answers and leave the machine's
  // map entry alone.
  struct Case {
    const char* name;
    FakeFamily family;
    std::vector<std::string> cmdList;
    std::vector<std::string> sent;
    std::optional<std::string> result;
    std::function<void(FakeMiner&)> setUp = {};
    const char* machineType = "orvane";
  };
  const std::string setOk = "Msg=ASC 0 set OK";
  // A Z83 gets its commands translated: work mode 2 becomes set,0 and level code 12 becomes
  // worklevel,set,2. Level code 16 and work mode 1 have no translation and are left out, so a list
  // ending in one gives no result. A Z81 gets the text unchanged. This path judges replies by
  // their words: "failed" or the lack of a success word counts as a failure. It also tries a
  // silent machine once, where the standard path tries three times.
  const std::vector<Case> cases = {
      {"a Z83's power mode, level code 12", FakeFamily::orvaneZ83,
       {"ascset|0,workmode,2", "ascset|0,power-level-set,12", kReboot},
       {"ascset|0,workmode,set,0", "ascset|0,worklevel,set,2", kReboot}, setOk},
      {"level code 16 is not sent to a Z83", FakeFamily::orvaneZ83,
       {"ascset|0,workmode,2", "ascset|0,power-level-set,16"}, {"ascset|0,workmode,set,0"}, std::nullopt},
      {"a Z83 has no work mode 1", FakeFamily::orvaneZ83, {"ascset|0,workmode,1"}, {}, std::nullopt},
      {"a Z81 gets the commands as they are", FakeFamily::orvaneZ81,
       {"ascset|0,workmode,2", "ascset|0,power-level-set,12"},
       {"ascset|0,workmode,2", "ascset|0,power-level-set,12"}, setOk},
      {"a reply with \"failed\"", FakeFamily::orvaneZ81, {"ascset|0,workmode,0", kReboot}, {"ascset|0,workmode,0"},
       "失败", [](FakeMiner& f) { f.setAnswer("ascset|0,workmode,0", "STATUS=S,Msg=set failed|"); }},
      {"a reply without a success word", FakeFamily::orvaneZ81, {"ascset|0,workmode,0"}, {"ascset|0,workmode,0"},
       "失败", [](FakeMiner& f) { f.setAnswer("ascset|0,workmode,0", "OK"); }},
      {"silence: one try", FakeFamily::orvaneZ81, {"ascset|0,workmode,0", kReboot}, {"ascset|0,workmode,0"},
       "未响应", [](FakeMiner& f) { f.silenceCommand("ascset|0,workmode"); }},
      {"an Antminer is skipped", FakeFamily::antminer, {"ascset|0,workmode,0"}, {}, std::nullopt, {}, "antminer"},
      {"a Whatsminer is skipped", FakeFamily::orvaneZ81, {"ascset|0,workmode,0"}, {}, std::nullopt, {}, "whatsminer"},
  };
  FakeFleet fleet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fake = fleet.add(c.family);
    if (c.setUp) c.setUp(fake);
    auto machine = machineOf(fake, c.family == FakeFamily::orvaneZ83 ? "Z83" : "Z81", c.machineType);
    // Has to exist before the batch starts, since the skip line is written while it runs.
    LogCapture log;
    auto b = run(payloadFor({machine}, c.cmdList, false, "switchMode"));
    expectSent(fake, c.sent);
    expectResult(b, fake, c.result);
    auto pauses = b.pauses->list();
    // Counting against sent covers the skipped machines and dropped commands too: where nothing
    // was sent, no such pause may appear.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1000ms), static_cast<long>(c.sent.size()))
        << "one second after every send";
    if (std::string(c.machineType) != "orvane")
      EXPECT_TRUE(log.contains("[switch-mode] skip ip=" + fake.ip() + " machineType=" + c.machineType));
  }
}

TEST(CommandIsolate, RebootStaggerAboveTenMachines) {
  FakeFleet fleet;
  std::vector<ScanIpModel> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(machineOf(fleet.add(FakeFamily::orvaneZ81)));
  auto ten = std::vector<ScanIpModel>(eleven.begin(), eleven.begin() + 10);
  {
    LogCapture log;
    auto b = run(payloadFor(eleven, {"ascset|0,led,0-1", kReboot}));
    auto pauses = b.pauses->list();
    ASSERT_FALSE(pauses.empty());
    // The stagger must be the first pause of the whole batch, ahead of those the single machines
    // cause.
    EXPECT_EQ(pauses.front(), 17000ms) << "one wait, before the first machine";
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 17000ms), 1);
    EXPECT_TRUE(log.contains("[指令] - 批量设备超过10台(11)且含重启指令, 任务开始前延时17秒"));
    EXPECT_EQ(b.results().size(), 11u);
  }
  // Ten machines are still below the limit, even with a reboot in the list.
  EXPECT_FALSE(hasPause(run(payloadFor(ten, {"ascset|0,led,0-1", kReboot})).pauses->list(), 17000ms));
  // Eleven machines exceed the limit, but without a reboot there is nothing to spread out.
  EXPECT_FALSE(hasPause(run(payloadFor(eleven, {"ascset|0,led,0-1"})).pauses->list(), 17000ms));

  // The default draw lies in 10 to 30 seconds.
  auto pauses = std::make_shared<Pauses>();
  CommandIsolateHooks h;
  h.sleep = [pauses](std::chrono::milliseconds d) { return recordPause(pauses, d); };
  // These hooks leave staggerSeconds at its default, so the real draw is used, and the recording
  // sleep makes twenty of them cost no time.
  for (int i = 0; i < 20; ++i) runOnIo(maybeApplyRebootStagger({kReboot}, 11, h));
  for (auto d : pauses->list()) {
    EXPECT_GE(d, 10s);
    EXPECT_LE(d, 30s);
  }
  // One pause per call; without this count the range check would also pass on an empty list.
  EXPECT_EQ(pauses->list().size(), 20u);
}

TEST(CommandIsolate, LoopsShareTheMachines) {
  FakeFleet fleet;
  // One size below the cap of 15 loops and one above it, so that with 20 machines some loops have
  // to take a second one.
  for (std::size_t n : {14u, 20u}) {
    std::vector<ScanIpModel> machines;
    std::vector<FakeMiner*> fakes;
    for (std::size_t i = 0; i < n; ++i) {
      fakes.push_back(&fleet.add(FakeFamily::orvaneZ81));
      // The delay keeps several loops busy at once, which gives two of them a chance to take the
      // same machine.
      fakes.back()->setDelay(20ms);
      machines.push_back(machineOf(*fakes.back()));
    }
    // No worker count given: 14 machines take 14 loops, more take 15.
    auto payload = payloadFor(machines, {"ascset|0,led,0-1"});
    auto map = payload.toJson();
    // payloadFor has already set the count, so it is removed to make fromJson choose it.
    map.erase("workerCount");
    payload = CommandIsolatePayload::fromJson(map);
    auto b = run(payload);
    EXPECT_EQ(b.done()["workers"], n == 14 ? 14 : 15);
    EXPECT_EQ(b.done()["machines"], n);
    EXPECT_EQ(b.results().size(), n);
    for (auto* f : fakes) EXPECT_EQ(f->commandCount(), 1u) << "no machine is taken twice";
  }
  // No machines: done with zeros at once.
  auto none = run(payloadFor({}, {"ascset|0,led,0-1"}));
  // The worker count is reported as 0 here, although an empty payload asks for 15 loops.
  EXPECT_EQ(none.done().dump(), R"({"type":"done","elapsedMs":0,"machines":0,"workers":0})");
}

TEST(CommandIsolate, AMachineWithoutAddressIsPassedOverAndABadMapIsTheBatchsError) {
  FakeFleet fleet;
  auto& a = fleet.add(FakeFamily::orvaneZ81);
  auto& b2 = fleet.add(FakeFamily::orvaneZ81);
  auto payload = payloadFor({machineOf(a), machineOf(b2)}, {"ascset|0,led,0-1"});
  // Placed between two good machines, so the second result shows that the loop went on after
  // passing it over.
  payload.machines.insert(payload.machines.begin() + 1, Message{{"ip", ""}, {"port", 4028}});
  // A single loop takes the machines in order, which makes it certain what comes before and after
  // the middle one.
  payload.workerCount = 1;
  auto ok = run(payload);
  EXPECT_EQ(ok.results().size(), 2u);
  // The machine without an address gives no result but is still part of the count.
  EXPECT_EQ(ok.done()["machines"], 3);

  a.clearCommands();
  b2.clearCommands();
  // The port is text and not a number. The map is read when the loop reaches it, so the batch
  // starts normally and the first machine is served before the error.
  payload.machines[1] = Message{{"ip", "127.0.0.1"}, {"port", "4028"}};
  auto bad = run(payload);
  ASSERT_TRUE(bad.log.has("error"));
  EXPECT_FALSE(bad.log.has("done"));
  EXPECT_NE(bad.log.of("error").front()["error"].get<std::string>().find("port"), std::string::npos);
  // That one result is from a; b2 comes after the bad map and is not reached.
  EXPECT_EQ(bad.results().size(), 1u) << "the loop ends at the bad map";
}

TEST(CommandIsolate, NoPasswordReachesTheLog) {
  // Fresh texts, so a line of an earlier run cannot be mistaken for this one's.
  const std::string tag = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string devicePw = "Dev-" + tag, workerPw = "Wk-" + tag, webPw = "Web-" + tag;
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  auto& z83 = fleet.add(FakeFamily::orvaneZ83);
  auto& refusing = fleet.add(FakeFamily::orvaneZ81);
  // A rejected pool command makes the failure line appear in the log, which repeats the command
  // and so has to be masked as well.
  refusing.rejectCommand("ascset|0,setpool");
  auto& ant = webAntminer(fleet);
  ant.setWebLogin("root", webPw);
  auto antMachine = antminerOf(ant);
  antMachine.httpPassword = webPw;

  std::vector<std::string> cmdList;
  // Fills slots 0 to 2 with ports 3330 to 3332. Each command carries two secrets: the device
  // password after the user name, and the worker password at its end.
  for (int i = 0; i < 3; ++i)
    cmdList.push_back(fmt::format("ascset|0,setpool,root,{},{},stratum+tcp://127.0.0.1:333{},site.[%work_ip%],{}",
                                  devicePw, i, i, workerPw));
  cmdList.push_back(kReboot);

  LogCapture log;
  // The four machines lead through different log lines: the plain pool command, the Z83 form, the
  // failure and the web path.
  auto b = run(payloadFor({machineOf(z81), machineOf(z83, "Z83"), machineOf(refusing), antMachine}, cmdList));
  auto results = b.results();
  EXPECT_EQ(results[ant.ip()], "成功");
  EXPECT_EQ(results[refusing.ip()], "失败");
  for (auto* f : {&z81, &z83}) {
    // The real worker password has to arrive at the machine, so masking must touch the logged text
    // and not the command that is sent.
    EXPECT_EQ(f->state().pools[2], (FakePool{"stratum+tcp://127.0.0.1:3332", "site." + workIp(f->ip()), workerPw}));
    EXPECT_EQ(f->state().rebootCount, 1);
  }
  EXPECT_EQ(ant.state().pools[0].pass, workerPw);

  // Unwritten lines would make the search for secrets pass without proof, so the test stops if the
  // flush does not finish.
  ASSERT_TRUE(flushLog(std::chrono::seconds(5)));
  std::ifstream in("app.log");
  std::stringstream text;
  text << in.rdbuf();
  // Each secret is looked for both in the file and in the captured lines.
  for (const auto& secret : {devicePw, workerPw, webPw}) {
    EXPECT_EQ(text.str().find(secret), std::string::npos) << secret << " is in app.log";
    EXPECT_FALSE(log.contains(secret)) << secret;
  }
  // A Digest Authorization header starts its value with these words, so this covers the login data
  // of the web path.
  EXPECT_FALSE(log.contains("Digest username"));
  EXPECT_TRUE(log.contains("[指令] - 指令: ascset|0,setpool,root,***,0,stratum+tcp://127.0.0.1:3330,site.[%work_ip%],***"));
  // The Z83 form has its password at another position, so it needs masking that fits that form.
  EXPECT_TRUE(log.contains("[指令] - 指令: setpool|root,***,1,stratum+tcp://127.0.0.1:3331,site.[%work_ip%],***"));
  EXPECT_TRUE(log.contains("[指令] - 指令执行失败: ascset|0,setpool,root,***,0,"));
  EXPECT_TRUE(log.contains("[antminer-http] ip=" + ant.ip() + " cmdList=[ascset|0,setpool,root,***,0,"));
}

TEST(CommandIsolate, ABatchWorkerAlwaysEndsWithOneClosingMessage) {
  // The result of the wait is not checked here; a missing closing message shows up in the size and
  // content checks of the callers. The worker is joined before got is returned, because the
  // callback refers to it.
  auto closing = [](WorkerHandle::Entry entry) {
    std::vector<Message> got;
    auto h = startBatchWorker("Batch", std::move(entry), [&](const Message& m) { got.push_back(m); });
    pumpUntil([&] { return !got.empty() && (got.back()["type"] == "done" || got.back()["type"] == "error"); }, 10s);
    pumpFor(50ms);  // nothing may follow the closing message
    h->dispose();
    WorkerReaper::joinAll();
    return got;
  };
  // The entry returns after an ordinary result, so startBatchWorker has to supply the closing
  // error itself, using the worker's name in the text.
  auto silent = closing([](WorkerContext& ctx) -> asio::awaitable<void> {
    ctx.send(Message{{"type", "result"}, {"results", Message::array()}});
    co_return;
  });
  ASSERT_EQ(silent.size(), 2u);
  EXPECT_EQ(silent[1].dump(), R"({"type":"error","error":"Batch ended without a last message","stack":""})");

  // The entry sends its own closing message, and a size of 1 shows that no second one is added on
  // return.
  auto done = closing([](WorkerContext& ctx) -> asio::awaitable<void> {
    ctx.send(Message{{"type", "done"}, {"elapsedMs", 1}, {"machines", 0}, {"workers", 0}});
    co_return;
  });
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["type"], "done");

  auto thrown = closing([](WorkerContext&) -> asio::awaitable<void> {
    throw std::runtime_error("broken");
    // Not reached, but it makes the lambda a coroutine, so the exception is raised when the worker
    // runs it and not when the entry is called.
    co_return;
  });
  ASSERT_EQ(thrown.size(), 1u);
  // The text of the exception is passed on as the error, and the size of 1 rules out an extra
  // message about a missing end.
  EXPECT_EQ(thrown[0]["error"], "broken");
}
