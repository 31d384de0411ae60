// The change of IP in LED order: rows, orders and new addresses as machines
// are lit, stop and save, the network inputs, and the session's end with
// its page and its controller.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "core/mvvm/pc_home/controller/change_ip_session.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_cache/hi_cache.h"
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

// Builds a selected grid row with the keys these tests need. The id is 1 throughout, so a caller
// that needs distinct ids sets them itself. Mask and gateway are the machine's own settings, which
// the save test expects to find again in the batch. The machineType decides whether listening
// accepts the row: "orvane" passes, "antminer" is skipped.
GridRow gridRow(const std::string& ip, const std::string& cpu = "Z81", const std::string& machineType = "orvane") {
  GridRow r = GridRow::object();
  r["id"] = 1;
  r["ip"] = ip;
  r["cpu"] = cpu;
  r["mask"] = "255.255.0.0";
  r["gateway"] = "10.0.0.1";
  r["machineType"] = machineType;
  return r;
}

// Plays the controller's part towards the session: tests script the selection and the answers to
// questions, and read back the alerts, questions and batches that the session produced.
class FakeChangeIpOwner : public ChangeIpSessionOwner {
 public:
  struct Batch {
    std::vector<std::string> cmdList;
    std::vector<ScanIpModel> machines;
    bool manualNetwork = false;
  };
  std::vector<GridRow> selection;
  std::vector<std::string> updated;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<ConfirmRequest> confirms;
  // Taken from the front, one per question. With none left the answer is no, so a question the
  // test did not foresee cancels the save.
  std::deque<bool> answers;
  std::vector<Batch> batches;
  // Upper bound on the pollers; the machines are divided among them. With a limit of 2, five
  // machines make slices of three and two.
  int limit = 30;

  std::vector<GridRow> changeIpSelectedRows() const override { return selection; }
  void changeIpUpdate(const std::vector<std::string>& regions) override {
    updated.insert(updated.end(), regions.begin(), regions.end());
  }
  void changeIpAlert(const std::string& title, const std::string& message) override {
    alerts.emplace_back(title, message);
  }
  Task<bool> changeIpConfirm(ConfirmRequest request) override {
    // Recorded before the answer is given, so a test can read the question even when it was
    // answered with no.
    confirms.push_back(request);
    bool a = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    co_return a;
  }
  void changeIpSendBatch(std::vector<std::string> cmdList, std::vector<ScanIpModel> machines, bool manual) override {
    batches.push_back({std::move(cmdList), std::move(machines), manual});
  }
  int changeIpPollerLimit() const override { return limit; }
};

// Pollers that announce their ports and then wait: the test reports the lit
// machines itself.
asio::awaitable<void> idlePollers(WorkerContext& ctx, std::vector<std::vector<ScanIpModel>> slices) {
  // One port message per slice, the same announcement the session counts on from real pollers.
  for (std::size_t i = 0; i < slices.size(); ++i) ctx.send(Message::array({kLedPollerPort, ledPollerName(i)}));
  // A timer set to the largest time point does not fire in practice, so the worker stays alive
  // until it is cancelled. redirect_error turns that cancellation into an error code, and the
  // coroutine returns normally instead of throwing.
  asio::steady_timer t(ctx.io(), asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Runs a session against the fake owner, without a controller. Most tests swap in idle pollers and
// hand over the reports of lit machines through lit(), which makes the order of events exact.
class ChangeIp : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<ChangeIpSession>(owner, life);
    // No computer's own network leaks into a test.
    ChangeIpSession::NetworkSource none;
    // Empty settings and a path where no file exists leave the four network inputs blank, so what
    // a test finds in them it has typed itself.
    none.local = [] { return LocalNetworkSettings{}; };
    none.resolvConfPath = (dir.path() / "no-resolv.conf").string();
    session->setNetworkSource(none);
  }
  void TearDown() override {
    life.cancel();  // as the controller's close does, before the session goes
    session.reset();
    // The workers are joined after the session is gone, and the short pump then runs what they had
    // still posted to the main loop, so nothing spills into the next test.
    WorkerReaper::joinAll();
    test::pumpFor(10ms);
  }
  // Changes just the owner's selection. The session takes it over at the next buildRows, so the
  // two calls belong together.
  void select(const std::vector<std::string>& ips) {
    owner.selection.clear();
    for (const auto& ip : ips) owner.selection.push_back(gridRow(ip));
  }
  void listenIdle(const std::string& range) {
    // The entry has to be replaced before the start, which launches the pollers.
    session->setPollerEntry(idlePollers);
    session->rangeInput().setText(range);
    blockOn(session->changeIpListenStart());
    ASSERT_TRUE(session->listening());
  }
  // Delivers the report a poller sends on finding a lit LED, tagged with the current run number.
  // The session compares that number to tell live reports from those of a stopped run.
  void lit(const std::string& ip) {
    PcHomeControllerProbe::changeIpMessage(*session, PcHomeControllerProbe::changeIpRun(*session),
                                           Message::array({kLedFoundLit, ip}));
  }
  // (ip, order, new address) of each row, in row order.
  std::vector<std::tuple<std::string, std::int64_t, std::string>> table() const {
    std::vector<std::tuple<std::string, std::int64_t, std::string>> out;
    // An unset address shows as "-" and an unset order as 0. This keeps a row that was never lit
    // ("-") apart from one that was lit after the range ran out, whose address is set but empty.
    for (const auto& r : session->rows())
      out.emplace_back(r.ip.value_or(""), r.order.value_or(0), r.targetIp.value_or("-"));
    return out;
  }

  test::TempDir dir;
  CancelToken life;
  FakeChangeIpOwner owner;
  // Declared last and so destroyed first, before the owner and the token it was built with.
  std::unique_ptr<ChangeIpSession> session;
};

// The one test here with the real pollers: they query the fake miners, notice the LED, switch it
// off and report, and the session numbers the rows.
TEST_F(ChangeIp, FiveMachinesLitInAChosenOrderGetTheirAddressesInThatOrder) {
  test::FakeFleet fleet;
  std::vector<test::FakeMiner*> miners;
  std::vector<std::string> ips;
  for (int i = 0; i < 5; ++i) {
    miners.push_back(&fleet.add(i % 2 ? test::FakeFamily::orvaneZ83 : test::FakeFamily::orvaneZ81));
    ips.push_back(miners.back()->ip());
  }
  owner.selection.clear();
  for (int i = 0; i < 5; ++i) owner.selection.push_back(gridRow(ips[i], i % 2 ? "Z83" : "Z81"));
  owner.limit = 2;  // two pollers: slices of three and two
  session->buildRows();
  session->rangeInput().setText("10.9.0.11-20");
  blockOn(session->changeIpListenStart());
  ASSERT_TRUE(session->listening());
  // Both pollers have announced themselves before the first LED goes on.
  ASSERT_TRUE(pumpUntil([&] { return PcHomeControllerProbe::changeIpPorts(*session).size() == 2; }));

  const std::vector<int> litOrder{3, 1, 4, 0, 2};
  for (std::size_t k = 0; k < litOrder.size(); ++k) {
    auto st = miners[litOrder[k]]->state();
    st.ledOn = true;
    miners[litOrder[k]]->setState(st);
    // Waits for each machine to be numbered before lighting the next; with two lit at once, the
    // pollers could report them in either order. Numbered rows move to the top in lighting order,
    // so the k-th machine appears at row k.
    ASSERT_TRUE(pumpUntil([&] { return session->rows()[k].order.has_value(); })) << "machine " << litOrder[k];
  }
  for (std::size_t k = 0; k < litOrder.size(); ++k) {
    const auto& row = session->rows()[k];
    EXPECT_EQ(row.ip, ips[litOrder[k]]);
    EXPECT_EQ(row.order, static_cast<std::int64_t>(k + 1));
    EXPECT_EQ(row.targetIp, "10.9.0." + std::to_string(11 + k));
    // The row keeps "on" as a record of the find, although the miner's own LED is already off
    // again, as the next check shows.
    EXPECT_EQ(row.led, "on");
    EXPECT_FALSE(miners[litOrder[k]]->state().ledOn) << "switched off again when found";
  }
  // Every slice is done: listening ends by itself, the orders stay.
  ASSERT_TRUE(pumpUntil([&] { return !session->listening(); }));
  EXPECT_FALSE(PcHomeControllerProbe::changeIpPolling(*session));
  EXPECT_TRUE(session->rows()[0].order.has_value());
}

// Covers both halves of a stop: the numbers already given are dropped, and a report that was still
// under way changes nothing.
TEST_F(ChangeIp, StopDropsTheOrdersAndALateReportOfTheStoppedRunIsIgnored) {
  select({"127.0.9.1", "127.0.9.2", "127.0.9.3"});
  session->buildRows();
  listenIdle("10.9.0.11-15");
  ASSERT_TRUE(pumpUntil([&] { return !PcHomeControllerProbe::changeIpPorts(*session).empty(); }));
  lit("127.0.9.2");
  lit("127.0.9.3");
  EXPECT_EQ(table(), (std::vector<std::tuple<std::string, std::int64_t, std::string>>{
                         {"127.0.9.2", 1, "10.9.0.11"}, {"127.0.9.3", 2, "10.9.0.12"}, {"127.0.9.1", 0, "-"}}));
  // Kept from before the stop, so the message below carries the number of the finished run, like
  // one that was still queued when the user pressed stop.
  const auto stoppedRun = PcHomeControllerProbe::changeIpRun(*session);
  session->changeIpListenStop();
  EXPECT_FALSE(session->listening());
  EXPECT_FALSE(PcHomeControllerProbe::changeIpPolling(*session));
  PcHomeControllerProbe::changeIpMessage(*session, stoppedRun, Message::array({kLedFoundLit, "127.0.9.1"}));
  for (const auto& r : session->rows()) EXPECT_FALSE(r.order) << "a stopped run numbers nothing";

  listenIdle("10.9.0.11-15");
  lit("127.0.9.3");
  EXPECT_EQ(session->rows()[0].ip, "127.0.9.3");
  EXPECT_EQ(session->rows()[0].order, 1) << "after a stop the numbering starts again";
  EXPECT_EQ(session->rows()[0].targetIp, "10.9.0.11");
}

// Three machines are lit for two addresses, then the save is tried with the manual flag, without
// it, and cancelled.
TEST_F(ChangeIp, MoreLitMachinesThanAddressesAndTheSaveWithAndWithoutTheManualFlag) {
  select({"127.0.9.1", "127.0.9.2", "127.0.9.3"});
  session->buildRows();
  listenIdle("10.9.0.11-12");
  lit("127.0.9.3");
  lit("127.0.9.1");
  lit("127.0.9.2");
  // The third machine is still numbered but gets an empty address, and the save leaves it out: the
  // batch holds two machines, not three.
  EXPECT_EQ(session->rows()[2].order, 3);
  EXPECT_EQ(session->rows()[2].targetIp, "") << "the range had two addresses";

  owner.answers = {true};
  // With the flag set, mask, gateway and both DNS inputs must be valid, and their values go into
  // the commands below.
  session->setUseDefaultMachineGateway(true);
  session->maskInput().setText("255.255.255.0");
  session->gatewayInput().setText("10.9.0.1");
  session->dns1Input().setText("8.8.8.8");
  session->dns2Input().setText("1.1.1.1");
  blockOn(session->changeIpSave());
  ASSERT_EQ(owner.batches.size(), 1u);
  const auto& b = owner.batches[0];
  // The commands are shared by the whole batch. [%ip%] stays in the text as a placeholder, while
  // each machine's new address travels in its targetIp. The reboot comes last, after both
  // settings.
  EXPECT_EQ(b.cmdList, (std::vector<std::string>{"ascset|0,dns,8.8.8.8,1.1.1.1",
                                                 "ascset|0,ip,s,[%ip%],255.255.255.0,10.9.0.1", "ascset|0,reboot,1"}));
  ASSERT_EQ(b.machines.size(), 2u);
  EXPECT_EQ(b.machines[0].ip, "127.0.9.3");
  EXPECT_EQ(b.machines[0].targetIp, "10.9.0.11");
  EXPECT_EQ(b.machines[1].targetIp, "10.9.0.12");
  // gridRow sets no port, so this value is filled in by the session.
  EXPECT_EQ(b.machines[0].port, 4028);
  EXPECT_EQ(b.machines[0].mask, "255.255.0.0") << "the machine's own, for the worker to use without the flag";
  EXPECT_TRUE(b.manualNetwork);
  EXPECT_EQ(owner.confirms.at(0).message, "修改后机器会自动进行重启");
  EXPECT_TRUE(owner.confirms.at(0).destructive);
  // The save ends listening, keeps the orders, clears the flag and the range.
  EXPECT_FALSE(session->listening());
  EXPECT_EQ(session->rows()[0].order, 1);
  EXPECT_FALSE(session->useDefaultMachineGateway().get());
  EXPECT_EQ(session->rangeInput().text(), "");

  // Without the flag, the batch is told to leave the machines' own settings.
  session->rangeInput().setText("10.9.0.11-12");
  // The first save cleared the range, which is why it is typed again. The orders survived, so the
  // same two machines can be sent without listening anew.
  owner.answers = {true};
  blockOn(session->changeIpSave());
  ASSERT_EQ(owner.batches.size(), 2u);
  EXPECT_FALSE(owner.batches[1].manualNetwork);

  // Cancel sends nothing.
  owner.answers = {false};
  blockOn(session->changeIpSave());
  EXPECT_EQ(owner.batches.size(), 2u);
}

// Three saves in which no machine has been lit: two rows, one row with one address, and one row
// with a range.
TEST_F(ChangeIp, SaveWithoutNewAddresses) {
  // Two rows, none lit: nothing to send.
  select({"127.0.9.1", "127.0.9.2"});
  session->buildRows();
  session->rangeInput().setText("10.9.0.11");
  owner.answers = {true};
  blockOn(session->changeIpSave());
  EXPECT_TRUE(owner.batches.empty());
  EXPECT_EQ(owner.alerts, (std::vector<std::pair<std::string, std::string>>{{"提示", "无IP数据"}}));

  // One row and one address: asked once more, then that machine alone.
  select({"127.0.9.7"});
  session->buildRows();
  owner.answers = {true, false};
  blockOn(session->changeIpSave());
  EXPECT_TRUE(owner.batches.empty()) << "cancelled at the second question";
  EXPECT_EQ(owner.confirms.back().message, "仅仅改这一条数据吗?");
  owner.answers = {true, true};
  blockOn(session->changeIpSave());
  ASSERT_EQ(owner.batches.size(), 1u);
  ASSERT_EQ(owner.batches[0].machines.size(), 1u);
  EXPECT_EQ(owner.batches[0].machines[0].targetIp, "10.9.0.11");

  // One row and a range: a batch with no machine, which does nothing.
  session->buildRows();
  session->rangeInput().setText("10.9.0.11-12");
  // One answer is enough: a second question would find the queue empty, be refused and leave the
  // batch count at 1. So the single-row question depends on there being exactly one address too.
  owner.answers = {true};
  blockOn(session->changeIpSave());
  ASSERT_EQ(owner.batches.size(), 2u);
  EXPECT_TRUE(owner.batches[1].machines.empty());
}

// Each step leaves one obstacle to starting: first the range, then the network inputs, then the
// machine type.
TEST_F(ChangeIp, NothingStartsWithoutAValidFormOrAnOrvaneMachine) {
  select({"127.0.9.1", "127.0.9.2"});
  session->buildRows();
  session->setPollerEntry(idlePollers);
  // Empty, three parts instead of four, and a range that runs backwards (5 down to 2).
  for (const char* bad : {"", "10.9.0", "10.9.5-2.1"}) {
    session->rangeInput().setText(bad);
    blockOn(session->changeIpListenStart());
    EXPECT_FALSE(session->listening()) << bad;
  }
  session->rangeInput().setText("10.9.0.11-12");
  session->setUseDefaultMachineGateway(true);  // the four network inputs are required now
  // The range is valid now, so the refusal comes from the network inputs: the mask has three
  // parts, and the others are blank.
  session->maskInput().setText("255.255.255");
  blockOn(session->changeIpListenStart());
  EXPECT_FALSE(session->listening());
  // Without the flag the form is valid again, so the last refusal can come from the machine types
  // alone.
  session->setUseDefaultMachineGateway(false);

  owner.selection = {gridRow("127.0.9.3", "", "antminer"), gridRow("127.0.9.4", "", "神马矿机")};
  session->buildRows();
  // Captures from here on, so it must exist before the start that writes the two lines checked
  // below.
  test::LogCapture logs;
  blockOn(session->changeIpListenStart());
  EXPECT_FALSE(session->listening());
  EXPECT_FALSE(PcHomeControllerProbe::changeIpPolling(*session));
  EXPECT_TRUE(logs.contains("[change-ip-listen] skip ip=127.0.9.3 machineType=antminer"));
  EXPECT_TRUE(logs.contains("[change-ip-listen] no orvane targets after filter, abort"));
}

TEST_F(ChangeIp, NetworkInputsFromThisComputer) {
  const auto conf = dir.path() / "resolv.conf";
  std::ofstream(conf) << "# nameserver 9.9.9.9\nnameserver 127.0.0.53\nnameserver 192.168.1.1\n";
  ChangeIpSession::NetworkSource source;
  source.local = [] { return LocalNetworkSettings{"255.255.255.0", "192.168.1.254"}; };
  source.resolvConfPath = conf.string();
  session->setNetworkSource(source);
  select({"127.0.9.1"});
  session->buildRows();
  // buildRows starts the fill but does not wait for it, so the loop is pumped until the values
  // have arrived.
  ASSERT_TRUE(pumpUntil([&] { return !session->dns2Input().text().empty(); }));
  EXPECT_EQ(session->maskInput().text(), "255.255.255.0");
  EXPECT_EQ(session->gatewayInput().text(), "192.168.1.254");
  EXPECT_EQ(session->dns1Input().text(), "192.168.1.1");
  EXPECT_EQ(session->dns2Input().text(), "192.168.1.1") << "one server fills both";

  // No usable server, or no file: the inputs stay as they are.
  session->dns1Input().setText("1.2.3.4");
  session->dns2Input().setText("5.6.7.8");
  // Opening the stream truncates the file, so the loopback server is its whole content now.
  std::ofstream(conf) << "nameserver 127.0.0.53\n";
  test::LogCapture logs;
  blockOn(session->fetchDNS());
  // The log text names /etc/resolv.conf whatever path the source gives; the file actually read is
  // the one in the temporary folder.
  EXPECT_TRUE(logs.contains("在 /etc/resolv.conf 中未找到 DNS 服务器。"));
  std::filesystem::remove(conf);
  blockOn(session->fetchDNS());
  EXPECT_TRUE(logs.contains("/etc/resolv.conf 文件不存在。"));
  EXPECT_EQ(session->dns1Input().text(), "1.2.3.4");
  EXPECT_EQ(session->dns2Input().text(), "5.6.7.8");
}

TEST_F(ChangeIp, AFillThatArrivesAfterThePageClosedIsDropped) {
  ChangeIpSession::NetworkSource slow;
  slow.local = [] {
    // Holds the answer back for 100 ms, so closeReset below runs before it arrives. The 300 ms of
    // pumping then go well past that moment, and a fill that was not dropped would show.
    std::this_thread::sleep_for(100ms);
    return LocalNetworkSettings{"255.0.0.0", "10.0.0.1"};
  };
  // The resolv.conf path keeps its default here, so the DNS inputs may depend on this computer;
  // the checks look at mask and gateway alone.
  session->setNetworkSource(slow);
  select({"127.0.9.1"});
  session->buildRows();
  session->closeReset();
  test::pumpFor(300ms);
  EXPECT_EQ(session->maskInput().text(), "");
  EXPECT_EQ(session->gatewayInput().text(), "");
}

// ---------------------------------------------------------------------------
// With the controller

class ChangeIpPage : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    // The cache is reset and loaded before the controller is built on top of it.
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    c = std::make_unique<PcHomeController>(screen, backend);
    auto& sel = probe(*c).selectedRows();
    // The order of ticking, not sorted: the page must list 3, 1, 2, so a sort by id on the way
    // would be noticed.
    for (int id : {3, 1, 2}) {
      // The "-x" imitates a grid cell that carries a suffix after the address; the session has to
      // cut it off.
      GridRow r = gridRow("127.0.9." + std::to_string(id) + "-x");
      r["id"] = id;
      sel.put(id, r);
    }
    // Idle pollers do not finish by themselves, so when the worker count drops to 0 the close must
    // have ended them.
    c->changeIpSession().setPollerEntry(idlePollers);
    ChangeIpSession::NetworkSource none;
    none.local = [] { return LocalNetworkSettings{}; };
    none.resolvConfPath = "/nonexistent/resolv.conf";
    c->changeIpSession().setNetworkSource(none);
  }
  void TearDown() override {
    c.reset();
    WorkerReaper::joinAll();
    // Flushed after the controller and the workers are gone, so no write of theirs can follow it.
    HiCache::getInstance().store().flush();
  }
  void listen() {
    c->changeIpSession().rangeInput().setText("10.9.0.11-20");
    blockOn(c->changeIpSession().changeIpListenStart());
    ASSERT_TRUE(c->changeIpSession().listening());
    // Waits until the worker is really running; otherwise the later wait for 0 could succeed
    // before it had even started. All slices share this one worker.
    ASSERT_TRUE(pumpUntil([&] { return WorkerReaper::liveWorkers() == 1; }));
  }

  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(ChangeIpPage, OpensWithTheSelectionInTickingOrderAndItsCloseEndsThePollers) {
  // Pressing segment "4" opens the change-IP sheet and fills the session's rows from the ticked
  // ones.
  c->onSegmentPressed("4");
  ASSERT_EQ(screen->openSheets(), std::vector<PcHomeSheet>{PcHomeSheet::changeIp});
  EXPECT_EQ(screen->sheets[0].request.minWidth, 900);
  const auto& rows = c->changeIpSession().rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ip, "127.0.9.3") << "the cell's suffix after '-' is not part of the address";
  EXPECT_EQ(rows[1].ip, "127.0.9.1");
  EXPECT_TRUE(c->changeIpSession().showListenButton());
  listen();

  // Closing the dialog must reset the session as well as remove the sheet: listening, rows and
  // range are cleared at once, while the worker ends a little later and is waited for.
  c->closeDialog();
  EXPECT_TRUE(screen->openSheets().empty());
  EXPECT_FALSE(c->changeIpSession().listening());
  EXPECT_TRUE(c->changeIpSession().rows().empty());
  EXPECT_EQ(c->changeIpSession().rangeInput().text(), "");
  EXPECT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; })) << "the pollers went on";
}

TEST_F(ChangeIpPage, TheControllersCloseEndsThePollers) {
  c->onSegmentPressed("4");
  listen();
  // The sheet is still open here, so the controller itself has to stop the session, without
  // closeDialog having run first.
  c->onClose();
  EXPECT_TRUE(pumpUntil([] { return WorkerReaper::liveWorkers() == 0; })) << "the pollers went on";
  EXPECT_FALSE(c->changeIpSession().listening());
}

}  // namespace
}  // namespace quelt
