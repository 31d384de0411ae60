// Command batches of the fleet page against fake machines: the summary and
// its "Check", the busy page closed at every end, the schedule jobs' silent
// batches, confirmations before the selection check, the pool, mode and
// free-text pages, and no password in either log.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/mvvm/pc_home/controller/command_batch.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/platform/registry.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "pc_home_test_env.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns a comma-separated list into a set, for comparisons where the order of the addresses does
// not matter.
std::set<std::string> split(const std::string& text) {
  std::set<std::string> out;
  std::stringstream s(text);
  for (std::string part; std::getline(s, part, ',');) out.insert(part);
  return out;
}

// Given both to the controller's command hooks and to the fake antminer in the pool test. The two
// must be equal, or the web requests would not reach the fake.
constexpr int kWebPort = 8080;

// Runs the real controller against fake machines that record each command, a fake backend for
// records and logins, and a fake screen that records what was shown. Most tests tick machines with
// select(), press a segment, wait for the summary, and then read the machines' command lists.
class PcHomeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    // The few English texts the summary shows, the rest as their keys.
    setTextLookup([](const std::string& key, const TextParams& params) {
      static const std::map<std::string, std::string> en = {
          {"操作成功", "@count successful"}, {"操作失败", "@count failed"}, {"查看失败列表", "Check"},
          {"指令为空", "looked up"}};
      // A key without an English text comes back as itself, which is why many expectations below
      // are written with the Chinese keys.
      auto it = en.find(key);
      return fillTextParams(it == en.end() ? key : it->second, params);
    });
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    backend->threadDelaySeconds = 0.01;
    c = std::make_unique<PcHomeController>(screen, backend);
    probe(*c).commandHooks().httpPort = kWebPort;
    // The worker's pauses (after a mode send, before a closing reboot) pass at once.
    probe(*c).commandHooks().sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  }
  void TearDown() override {
    // The controller goes first, while the text lookup and the cache it may use are still in
    // place.
    c.reset();
    setTextLookup(nullptr);
    HiCache::getInstance().store().flush();
  }
  // A machine on the grid and in the stored records, ticked.
  void select(test::FakeMiner& m, std::int64_t id, const char* machineType = "orvane", const char* cpu = "Z81") {
    MachineLogModel r;
    r.id = id;
    r.ip = m.ip();
    r.machineType = machineType;
    r.cpu = cpu;
    r.placeId = backend->placeId;
    backend->records.push_back(r);
    GridRow row = GridRow::object();
    row["id"] = id;
    row["ip"] = m.ip();
    row["cpu"] = cpu;
    row["machineType"] = machineType;
    probe(*c).selectedRows().put(id, row);
  }
  // Returns false after 20 seconds instead of hanging, so callers wrap it in ASSERT_TRUE.
  bool wait(const std::function<bool()>& done) { return test::waitFor(done, 20s); }

  // Declared before the controller and therefore destroyed after it.
  test::FakeFleet fleet;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

// Ids 1 to 3 accept the LED command, and 4 and 5 refuse it, giving the summary "3 successful, 2
// failed". The summary's action then has to narrow the grid to just the two that refused.
TEST_F(PcHomeCommands, SummaryOfThreeAnsweringAndTwoFailingAndItsCheck) {
  std::vector<test::FakeMiner*> miners;
  for (int i = 0; i < 5; ++i) miners.push_back(&fleet.add(test::FakeFamily::orvaneZ81));
  // The rejection is given without the argument, and it still applies to the full
  // "ascset|0,led,0-1" that is sent.
  miners[3]->rejectCommand("ascset|0,led");
  miners[4]->rejectCommand("ascset|0,led");
  for (int i = 0; i < 5; ++i) select(*miners[i], i + 1);

  c->onSegmentPressed("1");
  ASSERT_EQ(screen->openSheets(), (std::vector<PcHomeSheet>{PcHomeSheet::busy}));
  ASSERT_TRUE(wait([&] { return !screen->snackBars.empty(); }));
  const auto& bar = screen->snackBars[0];
  EXPECT_EQ(bar.text, "3 successful\n2 failed");
  EXPECT_EQ(bar.actionText, "Check");
  EXPECT_EQ(bar.width, 800);
  EXPECT_TRUE(screen->openSheets().empty());  // the busy page
  // The refusing machines are included: each one received the command once, with no second
  // attempt.
  for (auto* m : miners) EXPECT_EQ(m->commands(), (std::vector<std::string>{"ascset|0,led,0-1"}));
  EXPECT_NE(readFile("operation.log").find("LED_ON " + miners[0]->ip() + "," + miners[1]->ip()), std::string::npos);

  // "Check": page one of the failed machines, counted again.
  probe(*c).currentPage() = 3;
  bar.onAction();
  ASSERT_TRUE(wait([&] { return c->dataSource().rows().size() == 2 && c->dataCount() == 2; }));
  // Compared as a set because the failed addresses are collected in the order the replies come in.
  EXPECT_EQ(split(c->searchInput().get()), (std::set<std::string>{miners[3]->ip(), miners[4]->ip()}));
  EXPECT_EQ(c->currentPage(), 1);
  EXPECT_TRUE(probe(*c).regions().pending().count("home_search"));

  test::LogCapture log;
  bar.onClosed();
  EXPECT_TRUE(log.contains("SnackBar关闭了, 清空successList 与 failList"));
}

TEST_F(PcHomeCommands, TheChangeOfIpSavesThroughABatchWithThePagesNetworkFlag) {
  auto& first = fleet.add(test::FakeFamily::orvaneZ81);
  auto& second = fleet.add(test::FakeFamily::orvaneZ81);
  select(first, 1);
  select(second, 2);
  for (std::int64_t id : {1, 2}) {
    auto row = *probe(*c).selectedRows().find(id);
    // These differ from the values typed later, so the command shows which source was used.
    row["mask"] = "255.255.0.0";
    row["gateway"] = "10.0.0.1";
    probe(*c).selectedRows().put(id, row);
  }
  auto& ip = c->changeIpSession();
  // An empty local configuration and a path that does not exist keep the network settings of the
  // host running the test out of the page.
  ip.setNetworkSource({[] { return LocalNetworkSettings{}; }, "/nonexistent/resolv.conf"});
  auto litInOrder = [&] {
    // Read at each call, because the helper is used again after the page is reopened and the
    // messages have to carry the run that is current then.
    const auto run = PcHomeControllerProbe::changeIpRun(ip);
    PcHomeControllerProbe::changeIpMessage(ip, run, Message::array({kLedFoundLit, second.ip()}));
    PcHomeControllerProbe::changeIpMessage(ip, run, Message::array({kLedFoundLit, first.ip()}));
  };

  // With the flag: the typed settings and the DNS go out, each machine to
  // its own new address.
  c->onSegmentPressed("4");
  // The short form covers the last part of the address: 11 and 12, one for each of the two
  // machines.
  ip.rangeInput().setText("10.9.0.11-12");
  litInOrder();
  ip.setUseDefaultMachineGateway(true);
  ip.maskInput().setText("255.255.255.0");
  ip.gatewayInput().setText("10.9.0.1");
  ip.dns1Input().setText("8.8.8.8");
  ip.dns2Input().setText("1.1.1.1");
  screen->confirmAnswers = {true};
  blockOn(ip.changeIpSave());
  ASSERT_TRUE(wait([&] { return !screen->snackBars.empty(); }));
  // The order matters as well as the content: DNS first, then the address, then the reboot.
  EXPECT_EQ(second.commands(), (std::vector<std::string>{"ascset|0,dns,8.8.8.8,1.1.1.1",
                                                        "ascset|0,ip,s,10.9.0.11,255.255.255.0,10.9.0.1",
                                                        "ascset|0,reboot,1"}));
  EXPECT_EQ(first.commands().at(1), "ascset|0,ip,s,10.9.0.12,255.255.255.0,10.9.0.1");
  EXPECT_TRUE(screen->openSheets().empty()) << "the summary closes the change-of-IP page";
  EXPECT_NE(readFile("operation.log").find("CHANGE_IP"), std::string::npos);

  // Without it: no DNS command, and each machine keeps its own mask and
  // gateway.
  first.clearCommands();
  second.clearCommands();
  c->onSegmentPressed("4");
  ip.rangeInput().setText("10.9.0.21-22");
  litInOrder();
  screen->confirmAnswers = {true};
  blockOn(ip.changeIpSave());
  // The first summary is still in the fake screen's list, so the new one makes it two.
  ASSERT_TRUE(wait([&] { return screen->snackBars.size() == 2; }));
  EXPECT_EQ(second.commands(),
            (std::vector<std::string>{"ascset|0,ip,s,10.9.0.21,255.255.0.0,10.0.0.1", "ascset|0,reboot,1"}));
}

// A schedule job reaches the controller through the sink that onInit() registers, and the batch
// must leave no snack bar, alert or sheet. onClose() has to take the registration away again.
TEST_F(PcHomeCommands, AScheduleBatchRunsSilently) {
  auto& m = fleet.add(test::FakeFamily::orvaneZ81);
  c->onInit();
  auto sink = Registry::instance().tryFind<ScheduledCommandSink>();
  ASSERT_TRUE(sink);
  ScanIpModel target;
  target.ip = m.ip();
  target.port = 4028;
  // Capturing starts before the batch does. With nothing shown on screen, the "done" line is what
  // tells the test that the batch has ended.
  test::LogCapture log;
  spawn(sink->multiCommonAction({target}, {"ascset|0,softoff"}, false));
  ASSERT_TRUE(wait([&] { return log.contains("[command-batch] done"); }));
  EXPECT_TRUE(m.state().softOff);
  EXPECT_TRUE(screen->snackBars.empty());
  EXPECT_TRUE(screen->alerts.empty());
  EXPECT_TRUE(screen->sheets.empty());
  c->onClose();
  EXPECT_FALSE(Registry::instance().isRegistered<ScheduledCommandSink>());
}

// The settings page talks to the controller through a port that is registered from onInit() to
// onClose(). The test keeps its pointer past the close to show that a late call changes nothing.
TEST_F(PcHomeCommands, TheSettingsPageReachesTheControllerWhileItLives) {
  c->onInit();
  auto port = Registry::instance().tryFind<FleetSettingsPort>();
  ASSERT_TRUE(port);
  port->setTempUnitLabel(" °F ");
  EXPECT_EQ(c->tempUnitText(), " °F ");
  EXPECT_TRUE(probe(*c).regions().pending().count("data_table"));
  blockOn(port->openMonitorLogPath());
  ASSERT_EQ(screen->openedUris.size(), 1u);
  EXPECT_NE(screen->openedUris[0].find("/Documents/machine_logs"), std::string::npos);
  EXPECT_FALSE(port->monitorActive());
  c->onClose();
  EXPECT_FALSE(Registry::instance().isRegistered<FleetSettingsPort>());
  port->setTempUnitLabel(" °C ");  // a closed controller is left alone
  EXPECT_EQ(c->tempUnitText(), " °F ");
}

// The answers are used up in order: "11" is declined and ends there, while "8" is accepted and
// only then meets the alert about the empty selection. An LED command goes straight to that alert.
TEST_F(PcHomeCommands, DestructiveCommandsAskBeforeTheSelectionIsChecked) {
  screen->confirmAnswers = {false, true};
  c->onSegmentPressed("11");
  ASSERT_TRUE(wait([&] { return screen->confirms.size() == 1; }));
  EXPECT_EQ(screen->confirms[0].message, "确认要继续执行吗?");
  EXPECT_TRUE(screen->confirms[0].destructive);
  // The condition is never true, so this is a fixed pause of 100 ms in which a wrong alert would
  // have time to appear.
  test::waitFor([] { return false; }, 100ms);
  EXPECT_TRUE(screen->alerts.empty());
  c->onSegmentPressed("8");
  ASSERT_TRUE(wait([&] { return screen->alerts.size() == 1; }));
  EXPECT_EQ(screen->confirms[1].message, "修改后机器会自动进行重启");
  EXPECT_EQ(screen->alerts[0], (std::pair<std::string, std::string>{"错误", "请选择机器"}));
  // LED asks nothing.
  c->onSegmentPressed("2");
  ASSERT_TRUE(wait([&] { return screen->alerts.size() == 2; }));
  EXPECT_EQ(screen->confirms.size(), 2u);
  EXPECT_TRUE(screen->sheets.empty());
}

// One pool change goes to two Orvane models and an antminer, and then a typed command carries
// secrets of its own. Each secret is a distinct string, so a hit in a log shows which input leaked
// into it.
TEST_F(PcHomeCommands, PoolChangesLeaveNoPasswordInEitherLog) {
  auto& z81 = fleet.add(test::FakeFamily::orvaneZ81);
  auto& z83 = fleet.add(test::FakeFamily::orvaneZ83);
  auto& ant = fleet.add({.family = test::FakeFamily::antminer, .httpPort = kWebPort});
  // The fake's web login and the one stored in the backend below must be the same for the antminer
  // to accept the change.
  ant.setWebLogin("antuser", "AntSecret1");
  LoginCredentialsModel login;
  login.username = "antuser";
  login.password = "AntSecret1";
  backend->logins[{"2", backend->placeId}] = login;
  PoolModel preset;
  preset.id = "p1";
  preset.name = "Main";
  preset.worker = "farm.w1";
  preset.pool1 = "stratum+tcp://one.example:3333";
  preset.pool2 = "stratum+tcp://two.example:3333";
  preset.pool3 = "stratum+tcp://three.example:3333";
  preset.password = "PoolSecret1";
  backend->pools = {preset};
  select(z81, 1, "orvane", "Z81");
  select(z83, 2, "orvane", "Z83");
  select(ant, 3, "antminer", "");

  c->dialogs().devicePassword.setText("DevSecret1");
  c->selectPool(preset);
  screen->confirmAnswers = {true};
  c->onSegmentPressed("7");  // the pool page
  blockOn(c->changePool());
  ASSERT_TRUE(wait([&] { return !screen->snackBars.empty(); }));
  EXPECT_EQ(screen->snackBars[0].text, "3 successful");
  EXPECT_TRUE(screen->openSheets().empty());  // the pool page and the busy page
  EXPECT_EQ(c->dialogs().selectedPool, "");
  // Closing the page put the account's password back in place of the typed one.
  EXPECT_EQ(c->dialogs().devicePassword.text(), backend->account.password);

  const auto workerOf = [](const std::string& ip) {
    std::string w = ip;
    for (char& ch : w)
      if (ch == '.') ch = 'x';
    return "farm." + w;
  };
  EXPECT_EQ(z81.state().pools[0], (test::FakePool{*preset.pool1, workerOf(z81.ip()), "PoolSecret1"}));
  EXPECT_EQ(z83.state().pools[2], (test::FakePool{*preset.pool3, workerOf(z83.ip()), "PoolSecret1"}));
  EXPECT_EQ(z81.state().rebootCount, 1);
  EXPECT_EQ(ant.state().pools[1].url, *preset.pool2);

  // The free-text page's command goes as typed, over TCP, and its replies
  // come back by address.
  c->dialogs().command.setText("ascset|0,setpool,root,DevSecret2,0,url,w,PoolSecret2");
  c->sendCommand();
  EXPECT_TRUE(c->dialogs().sendCommandBusy.get());
  ASSERT_TRUE(wait([&] { return !c->dialogs().sendCommandBusy.get(); }));
  // One reply for each of the three machines, the antminer included. The snack bar count stays at
  // one, because this page shows replies instead of a summary.
  EXPECT_EQ(c->dialogs().replies.size(), 3u);
  EXPECT_EQ(screen->snackBars.size(), 1u);

  // Log lines still waiting to be written would be missing from the files, and the search for
  // secrets would then prove nothing.
  ASSERT_TRUE(flushLog());
  const auto app = readFile("app.log");
  const auto ops = readFile("operation.log");
  // Both actions have to be in the operation log, so the password check below runs on a log that
  // really describes them.
  EXPECT_NE(ops.find("CHANGE_POOL"), std::string::npos);
  EXPECT_NE(ops.find("SEND_COMMAND"), std::string::npos);
  for (const char* secret : {"DevSecret1", "PoolSecret1", "AntSecret1", "DevSecret2", "PoolSecret2"}) {
    EXPECT_EQ(app.find(secret), std::string::npos) << secret << " in app.log";
    EXPECT_EQ(ops.find(secret), std::string::npos) << secret << " in operation.log";
  }
}

// Commands are built by joining fields with commas and bars, so such a character inside a field
// would change the command's meaning. The refusal comes before the confirmation, and the machine
// receives nothing.
TEST_F(PcHomeCommands, SeparatorsInAPoolFieldAreRefusedBeforeAnythingIsSent) {
  auto& m = fleet.add(test::FakeFamily::orvaneZ81);
  select(m, 1);
  PoolModel preset;
  preset.id = "p1";
  preset.worker = "w";
  preset.pool1 = "stratum+tcp://a.example:1,2";
  backend->pools = {preset};
  c->selectPool(preset);
  blockOn(c->changePool());
  ASSERT_EQ(screen->alerts.size(), 1u);
  EXPECT_EQ(screen->alerts[0].second, "不能包含逗号、竖线或换行");
  // The comma is gone from the stored preset, which leaves the username as the field with the
  // forbidden character.
  backend->pools[0].pool1 = "stratum+tcp://a.example:1";
  // The length is passed because a string built from the literal alone would end at the zero byte.
  // The three values add three alerts to the first one, four in all.
  for (const std::string bad : {std::string("a|b"), std::string("a\nb"), std::string("a\0b", 3)}) {
    c->dialogs().deviceUsername.setText(bad);
    blockOn(c->changePool());
  }
  EXPECT_EQ(screen->alerts.size(), 4u);
  EXPECT_TRUE(screen->confirms.empty());
  EXPECT_EQ(m.commandCount(), 0u);
}

// Level 5 is refused by the form before any confirmation, and level 12 goes through. The page's
// mode "3" is sent as workmode 2, followed by the level and, with restart type 1, the reboot. The
// ticked antminer is skipped with a log line and receives no command.
TEST_F(PcHomeCommands, ModeSaveSkipsAntminersAndItsSummaryClosesThePage) {
  auto& orvane = fleet.add(test::FakeFamily::orvaneZ81);
  auto& ant = fleet.add(test::FakeFamily::antminer);
  select(orvane, 1);
  select(ant, 2, "antminer", "");
  c->onSegmentPressed("5");
  c->changeSwitchMode("3");
  c->dialogs().powerLevel.setText("5");
  blockOn(c->saveSwitchMode());
  EXPECT_TRUE(screen->confirms.empty());  // the level failed its form
  c->dialogs().powerLevel.setText("12");
  c->setRestartType(1);
  test::LogCapture log;
  screen->confirmAnswers = {true};
  blockOn(c->saveSwitchMode());
  ASSERT_TRUE(wait([&] { return !screen->snackBars.empty(); }));
  EXPECT_EQ(orvane.commands(), (std::vector<std::string>{"ascset|0,workmode,2", "ascset|0,power-level-set,12",
                                                         "ascset|0,reboot,1"}));
  EXPECT_EQ(ant.commandCount(), 0u);
  EXPECT_TRUE(log.contains("[switch-mode] skip ip=" + ant.ip() + " machineType=antminer (Orvane-only workmode)"));
  EXPECT_TRUE(screen->openSheets().empty());
  EXPECT_NE(readFile("operation.log").find("SWITCH_MODE " + orvane.ip() + " | mode=Power模式 level=12"),
            std::string::npos);
}

// Every input is moved away from its default first, so each check below shows a real reset. The
// restart choice and the busy flag keep their values on purpose.
TEST_F(PcHomeCommands, ClosingAPageResetsItsInputsButTheRestartChoiceAndTheBusyFlag) {
  auto& d = c->dialogs();
  // Two pages are opened one over the other, so the close can show that it takes away only the
  // upper one.
  c->onSegmentPressed("6");
  c->onSegmentPressed("12");
  d.command.setText("estats");
  d.replies["127.0.0.9"] = "x";
  d.selectedPool = "p";
  d.workType.set(2);
  d.deviceUsername.setText("someone");
  d.deviceAccountExpanded.set(true);
  d.selectedMode = "3";
  d.powerLevel.setText("12");
  c->monitorLogSchedule().changeMonitoringCycle("1");
  c->monitorLogSchedule().monitorFrequencyInput().setText("60");
  c->changeIpSession().setUseDefaultMachineGateway(true);
  c->changeIpSession().rangeInput().setText("10.0.0.1-5");
  d.restartType.set(1);
  d.sendCommandBusy.set(true);
  c->closeDialog();
  EXPECT_EQ(screen->openSheets(), (std::vector<PcHomeSheet>{PcHomeSheet::sendCommand}));  // the topmost went
  EXPECT_EQ(d.command.text(), "");
  EXPECT_TRUE(d.replies.empty());
  EXPECT_EQ(d.selectedPool, "");
  EXPECT_EQ(d.workType.get(), 1);
  EXPECT_EQ(d.deviceUsername.text(), "root");
  EXPECT_FALSE(d.deviceAccountExpanded.get());
  EXPECT_EQ(d.selectedMode, "1");
  EXPECT_EQ(d.powerLevel.text(), "");
  EXPECT_EQ(c->monitorLogSchedule().monitoringCycleKey(), "7");
  EXPECT_EQ(c->monitorLogSchedule().monitorFrequencyInput().text(), "5");
  EXPECT_FALSE(c->changeIpSession().useDefaultMachineGateway().get());
  EXPECT_EQ(c->changeIpSession().rangeInput().text(), "");
  EXPECT_EQ(d.restartType.get(), 1);
  EXPECT_TRUE(d.sendCommandBusy.get());
  // With false the inputs are reset but no page is closed, so the one left open is still there.
  c->closeDialog(false);
  EXPECT_EQ(screen->openSheets().size(), 1u);
}

// Without any pool preset the save takes the operator to the presets tab of
// the settings page, and closes the pool page.
TEST(PcHomePoolPresets, NoPresetLeadsToThePresetsTab) {
  test::startStores();
  test::setAlertRules({}, {});
  auto screen = std::make_shared<test::FakeScreen>();
  auto c = std::make_unique<PcHomeController>(screen);
  c->onSegmentPressed("7");
  ASSERT_EQ(screen->openSheets(), (std::vector<PcHomeSheet>{PcHomeSheet::changePool}));
  blockOn(c->changePool());
  auto navigator = Registry::instance().tryFind<PcNavigatorController>();
  auto settings = Registry::instance().tryFind<PcSettingController>();
  // Both are looked up after the save and must exist for the selected page and tab to be read.
  ASSERT_TRUE(navigator && settings);
  EXPECT_EQ(navigator->currentPageIndex, 1);
  EXPECT_EQ(settings->selectedCategoryIndex, 3);
  EXPECT_TRUE(screen->openSheets().empty());
  EXPECT_TRUE(screen->alerts.empty());
  // The controller goes before the stores it uses are stopped. The two navigation controllers live
  // in the shared registry and are removed so that later tests do not find them.
  c.reset();
  Registry::instance().remove<PcSettingController>();
  Registry::instance().remove<PcNavigatorController>();
  test::stopStores();
}

// ---------------------------------------------------------------------------
// The batch's ends, with workers that say what a test makes them say.

class FakePage : public CommandBatchPage {
 public:
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> summaries;
  std::vector<LayerHandle> closed;
  std::vector<std::pair<std::string, std::string>> replies;
  void batchAlert(const std::string& t, const std::string& m) override { alerts.emplace_back(t, m); }
  void batchReplies(const std::vector<std::pair<std::string, std::string>>& r) override {
    replies.insert(replies.end(), r.begin(), r.end());
  }
  void batchSummary(std::vector<std::string> s, std::vector<std::string> f, LayerHandle) override {
    summaries.emplace_back(std::move(s), std::move(f));
  }
  void batchClosePage(LayerHandle page) override { closed.push_back(page); }
};

// A worker that sends these messages and ends.
CommandWorkerStart scripted(std::vector<Message> messages, std::shared_ptr<Message> payloadSeen = nullptr) {
  return [messages, payloadSeen](Message payload, WorkerHandle::OnMessage onMessage, CommandIsolateHooks) {
    if (payloadSeen) *payloadSeen = payload;
    return startBatchWorker(
        "CommandIsolate",
        [messages](WorkerContext& ctx) -> asio::awaitable<void> {
          for (const auto& m : messages) ctx.send(m);
          co_return;
        },
        std::move(onMessage));
  };
}

// Each entry of "results" is JSON in text form, so the inner object is dumped to a string before
// it goes into the list.
Message resultOf(const std::string& ip, const std::string& value) {
  return Message{{"type", "result"}, {"results", {Message{{"key", ip}, {"value", value}}.dump()}}};
}

// One batch with its page, its life token and a completion counter. The token can be cancelled
// before run() to play a page that is already gone.
struct BatchRun {
  FakePage page;
  CancelToken life;
  int completions = 0;
  std::shared_ptr<test::FakePcHomeBackend> backend = std::make_shared<test::FakePcHomeBackend>();

  void run(CommandBatchRequest r, CommandWorkerStart start, bool waitForEnd = true) {
    // Replaces whatever the request held: the callback feeds the counter, and the busy page gets
    // handle 77, which the tests expect to see closed.
    r.onAllComplete = [this] { ++completions; };
    r.busyPage = 77;
    CommandBatchStart s;
    s.backend = backend;
    s.placeId = "place";
    s.defaultAccount = {"root", "root"};
    s.startWorker = std::move(start);
    blockOn(CommandBatch::run(std::move(r), std::move(s), &page, life));
    // A timeout is not reported here. The tests find it through the number of completions.
    if (waitForEnd) test::waitFor([&] { return completions > 0; }, 10s);
  }
};

CommandBatchRequest request(std::vector<std::string> cmds, int machines) {
  CommandBatchRequest r;
  r.cmdList = std::move(cmds);
  for (int i = 0; i < machines; ++i) {
    ScanIpModel m;
    m.ip = "127.0.10." + std::to_string(i + 1);
    m.port = 4028;
    r.machines.push_back(m);
  }
  return r;
}

// The batch can end in several ways: no commands, no machines, no worker, an error, a silent stop
// or a normal "done". Each one must call the completion exactly once, and a busy page that is
// still alive must be closed, or the operator would be left behind it.
TEST(CommandBatchEnds, EveryEndClosesTheBusyPageAndCompletesOnce) {
  test::LogCapture log;
  {  // an empty list: the alert as written, not looked up
    BatchRun b;
    b.run(request({}, 2), scripted({}));
    EXPECT_EQ(b.page.alerts, (std::vector<std::pair<std::string, std::string>>{{"错误", "指令为空"}}));
    EXPECT_EQ(b.completions, 1);
    EXPECT_EQ(b.page.closed, (std::vector<LayerHandle>{77}));
    BatchRun quiet;
    auto r = request({}, 2);
    // With this flag the same empty list raises no alert.
    r.updateCommandSheet = true;
    quiet.run(std::move(r), scripted({}));
    EXPECT_TRUE(quiet.page.alerts.empty());
  }
  {  // no machines
    BatchRun b;
    b.run(request({"ascset|0,led,0-1"}, 0), scripted({}));
    EXPECT_EQ(b.completions, 1);
    EXPECT_TRUE(log.contains("[command-batch] 机器列表为空，跳过"));
  }
  {  // the worker cannot start
    BatchRun b;
    b.run(request({"ascset|0,led,0-1"}, 1),
          [](Message, WorkerHandle::OnMessage, CommandIsolateHooks) -> std::shared_ptr<WorkerHandle> {
            // An exception from the start function must not leave run() without completing the
            // batch.
            throw std::runtime_error("no thread");
          });
    EXPECT_EQ(b.completions, 1);
    EXPECT_EQ(b.page.closed, (std::vector<LayerHandle>{77}));
  }
  {  // an error after a result: no summary
    BatchRun b;
    b.run(request({"ascset|0,led,0-1"}, 2),
          scripted({resultOf("127.0.10.1", "ok"), Message{{"type", "error"}, {"error", "boom"}, {"stack", "s"}},
                    Message{{"type", "done"}}}));
    // The script sends "done" after the error. The pause gives that message time to arrive, so a
    // second completion would be counted.
    test::waitFor([] { return false; }, 100ms);
    EXPECT_EQ(b.completions, 1);
    EXPECT_TRUE(b.page.summaries.empty());
    EXPECT_EQ(b.page.closed, (std::vector<LayerHandle>{77}));
  }
  {  // a worker that ends without a last message ends the batch as an error
    BatchRun b;
    b.run(request({"ascset|0,led,0-1"}, 1), scripted({resultOf("127.0.10.1", "ok")}));
    EXPECT_EQ(b.completions, 1);
    EXPECT_TRUE(b.page.summaries.empty());
    EXPECT_TRUE(log.contains("ended without a last message"));
  }
  {  // "done" without its figures still logs them; the page gone, no summary
    BatchRun b;
    // The result text decides the side: "失败" and "未响应" count as failures and any other text, here
    // "x", as success. The worker's "done" carries no figures, so the logged worker count of 3
    // comes from the batch itself.
    b.run(request({"ascset|0,led,0-1"}, 3),
          scripted({resultOf("127.0.10.1", "失败"), resultOf("127.0.10.2", "未响应"), resultOf("127.0.10.3", "x"),
                    Message{{"type", "done"}}}));
    EXPECT_EQ(b.completions, 1);
    ASSERT_EQ(b.page.summaries.size(), 1u);
    EXPECT_EQ(b.page.summaries[0].first, (std::vector<std::string>{"127.0.10.3"}));
    EXPECT_EQ(b.page.summaries[0].second, (std::vector<std::string>{"127.0.10.1", "127.0.10.2"}));
    EXPECT_TRUE(log.contains("workers=3"));
    BatchRun gone;
    // With the page gone before the start, the completion still has to come, but the page must not
    // be called for a summary or a close.
    gone.life.cancel();
    gone.run(request({"ascset|0,led,0-1"}, 1), scripted({Message{{"type", "done"}}}));
    EXPECT_EQ(gone.completions, 1);
    EXPECT_TRUE(gone.page.summaries.empty());
    EXPECT_TRUE(gone.page.closed.empty());
  }
}

// The first part checks how a stored login is combined with the default account, and the second
// how the result is written into the payload for the worker.
TEST(CommandBatchEnds, TheWebLoginIsReadOnceAndFillsOnlyAntminers) {
  auto backend = std::make_shared<test::FakePcHomeBackend>();
  const DeviceAccount def{"root", "rootpw"};
  struct Case {
    std::optional<LoginCredentialsModel> stored;
    std::string place;
    DeviceAccount expected;
  };
  LoginCredentialsModel emptyUser;
  emptyUser.username = "";
  emptyUser.password = "stored";
  LoginCredentialsModel full;
  full.username = "u";
  full.password = "p";
  // The four cases are: nothing stored gives the default, an empty stored username takes "root"
  // but keeps the stored password, a full login is used as it is, and an empty place gives the
  // default although a login is stored.
  for (const auto& c : std::vector<Case>{{std::nullopt, "place", def},
                                         {emptyUser, "place", {"root", "stored"}},
                                         {full, "place", {"u", "p"}},
                                         {full, "", def}}) {
    backend->logins.clear();
    if (c.stored) backend->logins[{"2", "place"}] = *c.stored;
    const auto got = blockOn(CommandBatch::loadAntminerHttpCredentials(backend, c.place, def));
    EXPECT_EQ(got.username, c.expected.username);
    EXPECT_EQ(got.password, c.expected.password);
  }

  BatchRun b;
  b.backend->logins[{"2", "place"}] = full;
  auto r = request({"ascset|0,led,0-1"}, 3);
  // Both spellings of the type count as antminer and get the stored login. The Orvane machine
  // keeps the username it came with.
  r.machines[0].machineType = "antminer";
  r.machines[1].machineType = "蚂蚁矿机";
  r.machines[2].machineType = "orvane";
  r.machines[2].httpUsername = "kept";
  auto seen = std::make_shared<Message>();
  b.run(std::move(r), scripted({Message{{"type", "done"}}}, seen));
  // Two antminers need the login, yet the backend is asked once for the whole batch.
  EXPECT_EQ(b.backend->loginReads, 1);
  const auto& machines = (*seen)["machines"];
  ASSERT_EQ(machines.size(), 3u);
  EXPECT_EQ(machines[0]["httpUsername"], "u");
  EXPECT_EQ(machines[0]["httpPassword"], "p");
  EXPECT_EQ(machines[1]["httpUsername"], "u");
  EXPECT_EQ(machines[2]["httpUsername"], "kept");
  // Three machines give three workers.
  EXPECT_EQ((*seen)["workerCount"], 3);
}

}  // namespace
}  // namespace quelt
