/*
 * Checks the polling that finds miners whose LED has been switched on, using a real worker and
 * fake machines. Pollers starts the worker with one slice of machines per poller and collects its
 * messages, which are pairs of a kind and a text. A test lights a fake, pumps until the matching
 * message has arrived, and then compares the order of reports with the commands the fakes
 * received. A poller ends when its slice runs empty or when it is told to stop.
 */
#include "core/utils/isolate/change_ip_led_isolate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_fleet.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

ScanIpModel target(const FakeMiner& miner, std::string cpu, std::string machineType = "orvane") {
  ScanIpModel m;
  m.ip = miner.ip();
  m.port = miner.port();
  m.cpuType = std::move(cpu);
  m.machineType = std::move(machineType);
  return m;
}

// setState replaces the whole state, so the change starts from a copy of the current one to keep
// the other fields.
void light(FakeMiner& miner, bool on = true) {
  auto st = miner.state();
  st.ledOn = on;
  miner.setState(st);
}

struct Pollers {
  // There is no lock: the tests read this list while they pump, and rely on the message callback
  // running on that same thread.
  std::vector<Message> all;
  std::shared_ptr<WorkerHandle> handle;

  explicit Pollers(std::vector<std::vector<ScanIpModel>> slices, ChangeIpLedOptions options = {}) {
    handle = WorkerHandle::start(
        "Isolate",
        [slices = std::move(slices), options](WorkerContext& ctx) mutable {
          // The slices are moved out of the closure, which is why it is mutable and can be used
          // for one start.
          return changeIpLedIsolateEntry(ctx, std::move(slices), options);
        },
        [this](const Message& m) { all.push_back(m); });
  }
  ~Pollers() {
    // The callback writes through this, so the worker has to be gone before the list of messages
    // is destroyed.
    handle->dispose();
    WorkerReaper::joinAll();
  }
  // Messages of another shape are skipped, and the texts keep the order of arrival.
  std::vector<std::string> of(int kind) const {
    std::vector<std::string> out;
    for (const auto& m : all)
      if (m.is_array() && m.size() == 2 && m[0] == kind) out.push_back(m[1].get<std::string>());
    return out;
  }
  void stop(const std::string& port) { handle->send(Message::array({kLedPollerStop, port})); }
};

}  // namespace

TEST(ChangeIpLedPollers, LitMachinesReportedInTheOrderLitAndSwitchedOff) {
  FakeFleet fleet;
  auto& a = fleet.add(FakeFamily::orvaneZ81);
  auto& b = fleet.add(FakeFamily::orvaneZ83);
  auto& c = fleet.add(FakeFamily::orvaneZ81);
  Pollers p({{target(a, "Z81"), target(b, "Z83")}, {target(c, "Z81")}});
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedPollerPort).size() == 2; }));
  EXPECT_EQ(p.of(kLedPollerPort), (std::vector<std::string>{"Isolate-1", "Isolate-2"}));

  light(c);
  // Waiting for c before lighting b fixes the order of the reports, so the list below must be c, b
  // although b sits in the first slice.
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedFoundLit).size() == 1; }));
  light(b);
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedFoundLit).size() == 2; }));
  EXPECT_EQ(p.of(kLedFoundLit), (std::vector<std::string>{c.ip(), b.ip()}));
  EXPECT_FALSE(b.state().ledOn) << "a machine found lit is switched off again";
  EXPECT_FALSE(c.state().ledOn);
  // A machine found lit leaves its slice, so the switch-off stays the last command it receives.
  EXPECT_TRUE(b.commands().back() == "ascset|0,led,0-0");
  EXPECT_EQ(b.commands().front(), "ascset|0,led,0-255") << "a Z83 is asked for its full LED value";
  EXPECT_EQ(a.commands().front(), "ascset|0,led,0-5");
  // The second slice is empty now: its poller ends on its own.
  ASSERT_TRUE(pumpUntil([&] { return !p.of(kLedPollerEnded).empty(); }));
  EXPECT_EQ(p.of(kLedPollerEnded), std::vector<std::string>{"Isolate-2"});

  // This poller still holds the unlit machine a, so it would go on polling until told to stop.
  p.stop("Isolate-1");
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedPollerEnded).size() == 2; }));
  EXPECT_TRUE(pumpUntil([&] { return !p.handle->isRunning(); })) << "the worker ends with its last poller";
}

TEST(ChangeIpLedPollers, NeighboursInOneSliceAreBothFound) {
  FakeFleet fleet;
  auto& a = fleet.add(FakeFamily::orvaneZ81);
  auto& b = fleet.add(FakeFamily::orvaneZ81);
  auto& c = fleet.add(FakeFamily::orvaneZ81);
  light(a);
  light(b);
  // a and b are lit before the start. When a is removed from index 0, b moves there; a loop that
  // stepped on to index 1 would skip b and poll c.
  Pollers p({{target(a, "Z81"), target(b, "Z81"), target(c, "Z81")}});
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedFoundLit).size() == 2; }));
  EXPECT_EQ(p.of(kLedFoundLit), (std::vector<std::string>{a.ip(), b.ip()}));
  // b took a's place in the slice and was polled right after it, before c.
  auto cmds = b.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ascset|0,led,0-5"), 1);
  // c may not have been reached yet when the second report arrives, so an empty list is accepted.
  EXPECT_TRUE(c.commands().empty() || c.commands().front() == "ascset|0,led,0-5");
}

TEST(ChangeIpLedPollers, TheOtherFamilysLitValueIsNotLit) {
  // A Z83 counts as lit at 170 and a Z81 at 1. A machine without a CPU type is not lit, even when
  // the value is empty.
  EXPECT_TRUE(ledValueIsLit(std::string("Z83"), "170"));
  EXPECT_FALSE(ledValueIsLit(std::string("Z83"), "1"));
  EXPECT_TRUE(ledValueIsLit(std::string("Z81"), "1"));
  EXPECT_FALSE(ledValueIsLit(std::string("Z81"), "170"));
  EXPECT_FALSE(ledValueIsLit(std::nullopt, ""));

  FakeFleet fleet;
  auto& z83 = fleet.add(FakeFamily::orvaneZ83);
  z83.setAnswer("ascset|0,led,0-255", "STATUS=I,When=1,Code=118,Msg=ASC 0 set info: LED[1],Description=cgminer 4.11.1|");
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  z81.setAnswer("ascset|0,led,0-5", "STATUS=I,When=1,Code=118,Msg=ASC 0 set info: LED[170],Description=cgminer 4.11.1|");
  Pollers p({{target(z83, "Z83"), target(z81, "Z81")}});
  // A third command means that at least two earlier answers have been dealt with, so a wrong match
  // would have had its chance to be reported.
  ASSERT_TRUE(z83.waitForCommands(3) && z81.waitForCommands(3));
  pumpFor(100ms);
  EXPECT_TRUE(p.of(kLedFoundLit).empty());
}

TEST(ChangeIpLedPollers, AntminerAndWhatsminerAreNotPolledAndTheRoundGoesOnPastASilentMachine) {
  FakeFleet fleet;
  auto& ant = fleet.add(FakeFamily::antminer);
  // This fake would answer as a Z81, so its empty command list shows that the machine type alone
  // keeps it from being polled.
  auto& whats = fleet.add(FakeFamily::orvaneZ81);
  auto& silent = fleet.add(FakeFamily::orvaneZ81, AnswerMode::refuse);
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  Pollers p({{target(ant, "", "antminer"), target(whats, "", "神马矿机"), target(silent, "Z81"), target(z81, "Z81")}});
  // z81 is last in the slice, so its second command comes after a whole further round, with the
  // refusing machine passed twice.
  ASSERT_TRUE(z81.waitForCommands(2)) << "the round goes on past a machine that does not answer";
  light(z81);
  ASSERT_TRUE(pumpUntil([&] { return p.of(kLedFoundLit).size() == 1; }));
  EXPECT_TRUE(ant.commands().empty());
  EXPECT_TRUE(whats.commands().empty());
}
