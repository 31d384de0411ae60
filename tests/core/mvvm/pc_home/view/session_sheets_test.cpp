// The upgrade, change-IP and monitor-log sheets under Xvfb with the real
// controller and its sessions: the drop area (case of the extension, the
// first of several files, the fade while dragging), the progress area
// (moving bar before the first report, the bar's value, counters, the
// warning), the close requests during and outside a run; the change-IP
// table in LED order against fake machines and the locked form; the
// monitor sheet's frequency checks; and a firmware upgrade of fake
// machines from the grid, put together byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/style/app_theme.h"
#include "core/mvvm/pc_home/widgets/sheet_page/change_ip_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/monitor_log_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/upgrade_sheet_page.h"
#include "core/utils/hi_constant.h"
#include "core/utils/isolate/upgrade_isolate.h"
#include "core/widget/modal_sheet.h"
#include "support/fake_fleet.h"
#include "support/temp_dir.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::FleetPageTest;
using test::settle;

using test::collectLabels;
using test::showsText;

// Drives the session sheets the way an operator does: rows are ticked in the grid, a toolbar
// button opens a sheet, and the test then reads the sheet's widgets and the session behind it.
// Ticks come before the toolbar press, because the sheet works on the ticked machines. Some tests
// feed worker messages straight into the upgrade session through a probe, while others let the
// sessions talk to fake machines. Sheets and dialogs share one layer stack, so the helpers look up
// the topmost layer anew for every answer. Widgets are read after settle, waitIdle or a wait for a
// condition, since changes reach them through the loop.
class SessionSheets : public FleetPageTest {
 protected:
  void TearDown() override {
    // The sheets go first, while the page and controller of the base fixture still stand.
    closeLayers();
    FleetPageTest::TearDown();
  }
  // Ticks a row in three steps: the check state in the grid, the controller's handler, then the
  // grid's own notification. The row is found by its ip and not by position. An ip that is not in
  // the grid records a failure with that ip as its text, and the test goes on.
  void tick(const std::string& ip) {
    auto& grid = *page->grid();
    for (std::size_t i = 0; i < grid.rowCount(); ++i)
      if (grid.rowAt(i).value("ip", "") == ip) {
        grid.setRowChecked(i, true);
        controller().handleGridRowChecked({false, true, grid.rowAt(i)});
        grid.notifyRowCheckChanged();
        settle();
        return;
      }
    ADD_FAILURE() << ip;
  }
  // The position of the key in buttonListTxt serves as the index into the page's buttons, so both
  // lists must keep the same order. A failed ASSERT here returns from this helper only, which is
  // one reason why callers check the sheet's pointer before using it.
  void pressToolbar(const std::string& key) {
    const auto& buttons = page->commandButtons().buttons();
    const auto& keys = HiConstant::buttonListTxt();
    std::size_t i = 0;
    while (i < keys.size() && keys[i].key != key) ++i;
    ASSERT_LT(i, buttons.size()) << key;
    buttons[i]->clicked();
    waitIdle();
  }
  // With an alert over a sheet this is the alert's handle. 0 stands for an empty stack.
  LayerHandle topLayer() {
    auto layers = window->stack.openLayers();
    return layers.empty() ? 0 : layers.back();
  }
  // Depth-first search that tries the root itself before its children and returns the first match,
  // so with two widgets of the same type the earlier one in child order wins.
  template <class W>
  W* find(Gtk::Widget& root) {
    if (auto* w = dynamic_cast<W*>(&root)) return w;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
      for (auto* child : container->get_children())
        if (auto* w = find<W>(*child)) return w;
    return nullptr;
  }
  // Layers that are not sheets, such as alerts, have no frame and are passed over, so a sheet is
  // found even with a dialog above it. Null means that no open sheet holds a W.
  template <class W>
  W* openBody() {
    for (auto h : window->stack.openLayers())
      if (auto* frame = modalSheetFrame(window->stack, h); frame && frame->page())
        if (auto* w = find<W>(*frame->page())) return w;
    return nullptr;
  }
  // Settles first so that a dialog still on its way is the topmost layer; otherwise the result
  // would go to the sheet below it and close that instead.
  void answer(const std::string& result) {
    settle();
    ASSERT_TRUE(window->stack.close(topLayer(), result));
    waitIdle();
  }
  // A firmware file of that many bytes in the test's folder.
  std::string firmware(const std::string& name, std::size_t bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream out(path, std::ios::binary);
    // Byte i is (i * 131 + 7) mod 256, which starts 7, 138, 13. As 131 is odd, the pattern repeats
    // only after 256 bytes, so lost data or data shifted by anything but a multiple of 256 shows
    // up in a comparison.
    for (std::size_t i = 0; i < bytes; ++i) out.put(static_cast<char>((i * 131 + 7) & 0xff));
    // The stream is closed as the function returns, so the file is complete on disk when the
    // caller gets its path.
    return path;
  }
  void drop(UpgradeWidget& w, const std::vector<std::string>& paths) {
    std::vector<std::string> uris;
    for (const auto& p : paths) uris.push_back(Glib::filename_to_uri(p));
    w.dropArea().dropped(uris);
    // A drop ends in one of two ways: a file name in the session, or a second layer with the
    // alert. With a file already chosen the first condition holds at once, and it is the waitIdle
    // below that lets the new drop run its course.
    ASSERT_TRUE(test::waitUntil([&] { return !controller().upgradeSession().fileName().empty() ||
                                             window->stack.openLayers().size() > 1; }));
    waitIdle();
  }
  test::TempDir dir;
};

TEST_F(SessionSheets, TheDropAreaTakesTheFirstFirmwareFileInAnyCaseAndFadesWhileDragging) {
  test::seed(PlaceService::to().currentPlaceId(), 1);
  build();
  tick("127.0.3.1");
  pressToolbar("9");
  auto* w = openBody<UpgradeWidget>();
  ASSERT_NE(w, nullptr);
  // The upload button and the file name take each other's place: the accessor of the one not shown
  // returns null. Both are therefore asked for again after each change and not kept in a variable.
  ASSERT_NE(w->uploadButton(), nullptr);
  EXPECT_FALSE(w->upgradeButton().get_sensitive());
  EXPECT_EQ(w->sendToField().text(), "Send To: 127.0.3.1");
  EXPECT_FALSE(w->progressArea().get_visible());

  w->dropArea().dragEntered();
  EXPECT_TRUE(w->dropArea().dragging());
  w->dropArea().dragLeft();
  EXPECT_FALSE(w->dropArea().dragging());

  // Both files have an accepted extension, so only their order decides which one is taken. The
  // upper-case extension of the first shows that case does not matter.
  drop(*w, {firmware("FW.BMU", 3000), firmware("second.aup", 10)});
  EXPECT_EQ(controller().upgradeSession().fileName(), "FW.BMU");
  ASSERT_NE(w->fileName(), nullptr);
  EXPECT_EQ(w->fileName()->get_text(), "FW.BMU");
  EXPECT_EQ(w->uploadButton(), nullptr);
  EXPECT_TRUE(w->upgradeButton().get_sensitive());

  // A file of another kind: the alert, the chosen file stays.
  drop(*w, {firmware("fw.bin", 10)});
  auto* alert = window->stack.contentOf(topLayer());
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(showsText(*alert, "Upgrade file extension type is wrong"));
  answer("ok");
  EXPECT_EQ(w->fileName()->get_text(), "FW.BMU");

  // Removing it brings the button back and disables Upgrade.
  w->removeButton()->clicked();
  waitIdle();
  EXPECT_NE(w->uploadButton(), nullptr);
  EXPECT_FALSE(w->upgradeButton().get_sensitive());
}

TEST_F(SessionSheets, TheProgressAreaFollowsTheRun) {
  test::seed(PlaceService::to().currentPlaceId(), 4);
  build();
  for (int i = 1; i <= 4; ++i) tick("127.0.3." + std::to_string(i));
  pressToolbar("9");
  auto* w = openBody<UpgradeWidget>();
  ASSERT_NE(w, nullptr);
  auto& s = controller().upgradeSession();
  // No worker runs in this test. The total and the running flag are written directly into the
  // session, so the two regions that show them have to be asked to rebuild by hand.
  PcHomeControllerProbe::upgradeTotal(s) = 4;
  PcHomeControllerProbe::upgradeInProgress(s) = true;
  probe().regions().update({"upgrade_progress", "upgrade_response"});
  settle();
  ASSERT_TRUE(w->progressArea().get_visible());
  EXPECT_TRUE(w->note().get_visible());
  EXPECT_EQ(w->note().get_text(), tr("升级关闭将停止任务"));
  EXPECT_EQ(w->doneText().get_text(), "0 of 4 completed");
  EXPECT_TRUE(w->barPulsing()) << "no report yet: the bar moves without a value";
  EXPECT_FALSE(w->counters().get_visible());
  EXPECT_FALSE(w->statusArea().get_visible());

  // Builds a worker message from the fields of the case plus its type and generation. The
  // generation is read from the session at each call, so the message belongs to the current run.
  auto msg = [&](const char* type, Message extra) {
    extra["type"] = type;
    extra["gen"] = s.generation();
    PcHomeControllerProbe::upgradeMessage(s, extra);
  };
  // A result is a JSON object dumped to a string, with the ip under "key" and the machine's text
  // under "value". The results list holds such strings, not objects.
  auto result = [](const std::string& ip, const std::string& text) {
    return nlohmann::json{{"key", ip}, {"value", text}}.dump();
  };
  for (int i = 1; i <= 4; ++i) msg("begin", {{"ip", "127.0.3." + std::to_string(i)}});
  // The text need not be exactly "Success": "Upgrade ok(1)" is counted as a success too, and its
  // status line below reads "Success".
  msg("result", {{"results", {result("127.0.3.1", "Upgrade ok(1)")}}});
  msg("progress", {{"ip", "127.0.3.2"}, {"sent", 50}, {"total", 100}});
  settle();
  EXPECT_FALSE(w->barPulsing());
  // The finished machine counts as 1 and the second, with 50 of 100 sent, as 0.5; the other two
  // add nothing. 1.5 of 4 machines gives 0.375.
  EXPECT_DOUBLE_EQ(w->bar().get_fraction(), 0.375);
  EXPECT_TRUE(w->counters().is_visible() && w->counter(0).is_visible());
  EXPECT_TRUE(w->statusArea().is_visible() && w->statusList().is_visible());
  EXPECT_EQ(w->doneText().get_text(), "1 of 4 completed");
  EXPECT_EQ(w->counter(0).get_text(), "1 Success");
  EXPECT_EQ(w->counter(1).get_text(), "0 Failed");
  // Machines that have begun and have no result yet: 4 begun less 1 finished is 3, the half-sent
  // one included.
  EXPECT_EQ(w->counter(2).get_text(), "3 Upgrading");

  msg("result", {{"results", {result("127.0.3.2", "HTTP upgrade failed: 500"), result("127.0.3.3", "Success")}}});
  msg("done", {});
  settle();
  EXPECT_EQ(w->counter(1).get_text(), "1 Failed");
  EXPECT_EQ(w->doneText().get_text(), "3 of 4 completed");
  // One machine never reported.
  EXPECT_TRUE(w->warning().get_visible());
  // The list stays in machine order and shows a short state in place of the machine's own text, so
  // "HTTP upgrade failed: 500" reads "Failed". A machine without a result keeps "Upgrading" even
  // after the run has ended.
  EXPECT_EQ(w->statusLine(0), "127.0.3.1: Success");
  EXPECT_EQ(w->statusLine(1), "127.0.3.2: Failed");
  EXPECT_EQ(w->statusLine(3), "127.0.3.4: Upgrading");
}

TEST_F(SessionSheets, CloseRequestsAskDuringARunAndEscapeOutsideOneKeepsTheFile) {
  test::seed(PlaceService::to().currentPlaceId(), 1);
  build();
  tick("127.0.3.1");
  pressToolbar("9");
  auto* w = openBody<UpgradeWidget>();
  ASSERT_NE(w, nullptr);
  drop(*w, {firmware("fw.aup", 2000)});
  // Kept to tell the layers apart: while topLayer() differs from this handle, a dialog lies over
  // the sheet.
  const LayerHandle sheet = topLayer();
  auto& s = controller().upgradeSession();

  // During a run a tap outside asks; Cancel keeps the sheet and the run.
  PcHomeControllerProbe::upgradeInProgress(s) = true;
  // The click goes to the root of the layer near its corner, and not to the sheet's own frame, so
  // it counts as a tap beside the sheet.
  test::click(*window->stack.rootOf(sheet), 5, 5);
  waitIdle();
  ASSERT_NE(topLayer(), sheet);
  EXPECT_TRUE(showsText(*window->stack.contentOf(topLayer()), "Close upgrade?"));
  answer("cancel");
  EXPECT_TRUE(window->stack.isOpen(sheet));
  EXPECT_TRUE(s.inProgress());
  // So does Escape during a run.
  w->upgradeButton().grab_focus();
  test::pressKey(w->upgradeButton(), GDK_KEY_Escape);
  waitIdle();
  ASSERT_NE(topLayer(), sheet);
  answer("cancel");

  // Outside a run Escape closes the sheet alone: the file stays chosen.
  PcHomeControllerProbe::upgradeInProgress(s) = false;
  w->upgradeButton().grab_focus();
  test::pressKey(w->upgradeButton(), GDK_KEY_Escape);
  waitIdle();
  EXPECT_FALSE(window->stack.isOpen(sheet));
  EXPECT_EQ(s.fileName(), "fw.aup");

  // A tap outside outside a run closes at once and forgets the file.
  pressToolbar("9");
  // The reopened sheet is a new layer with a handle of its own, and w, which belonged to the
  // closed one, is not used again. The session still holds fw.aup here, so the empty name at the
  // end can only come from this tap.
  const LayerHandle again = topLayer();
  test::click(*window->stack.rootOf(again), 5, 5);
  waitIdle();
  EXPECT_FALSE(window->stack.isOpen(again));
  EXPECT_EQ(s.fileName(), "");
}

// The road an operator takes: tick fake machines in the grid, open the
// upgrade sheet, drop the firmware, Upgrade, confirm; every machine puts
// the file together byte for byte and the list shows them upgraded.
TEST_F(SessionSheets, AFirmwareUpgradeFromTheGridReachesTheFakesByteForByte) {
  test::FakeFleet fleet;
  auto& a = fleet.add(test::FakeFamily::orvaneZ81);
  auto& b = fleet.add(test::FakeFamily::orvaneZ81);
  auto& places = PlaceService::to();
  std::vector<MachineLogModel> records;
  // The ids come out as 1 and 2 because the list grows by one per round. The seeded ip is replaced
  // by the fake's own, so that the commands for a grid row reach that fake.
  for (auto* m : {&a, &b}) {
    auto r = test::machine(places.currentPlaceId(), static_cast<int>(records.size() + 1));
    r.ip = m->ip();
    r.cpu = "Z81";
    records.push_back(r);
  }
  // The records have to be stored before the page is built, because the rows ticked below come
  // from them.
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
  build();
  UpgradeIsolateSession::Options fast;
  // Runs the real worker entry with both response timeouts set to 2 s, so a chunk that gets no
  // answer does not hold up the test for long. The options are handed over before Upgrade is
  // clicked, which is when the worker is needed.
  fast.entry = [](WorkerContext& ctx, UpgradeIsolatePayload p) {
    UpgradeIsolateOptions o;
    o.chunkResponseTimeout = 2000ms;
    o.finalChunkResponseTimeout = 2000ms;
    return upgradeIsolateEntry(ctx, std::move(p), o);
  };
  controller().upgradeSession().setWorkerOptions(fast);
  tick(a.ip());
  tick(b.ip());
  pressToolbar("9");
  auto* w = openBody<UpgradeWidget>();
  ASSERT_NE(w, nullptr);
  const std::string path = firmware("image.bmu", 5 * 1300 + 77);
  drop(*w, {path});
  ASSERT_TRUE(w->upgradeButton().get_sensitive());
  w->upgradeButton().clicked();
  waitIdle();
  EXPECT_TRUE(showsText(*window->stack.contentOf(topLayer()), tr("成功升级后机器会自动进行重启")));
  answer("ok");
  EXPECT_TRUE(w->progressArea().get_visible());
  // The run ends on real traffic with two fakes, so the test waits up to 60 s for the session's
  // flag and then lets the sheet catch up before its texts are read.
  ASSERT_TRUE(test::waitUntil([&] { return !controller().upgradeSession().inProgress(); }, 60s));
  waitIdle();
  // The expected bytes are read back from the dropped file, so the comparison is with what was on
  // disk.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto* m : {&a, &b}) {
    // Completeness, recorded errors and content are checked apart and for each machine, so a
    // failure tells which machine and which of the three went wrong.
    auto image = m->upgradeImage();
    EXPECT_TRUE(image.complete) << m->ip();
    EXPECT_TRUE(image.errors.empty()) << m->ip();
    EXPECT_EQ(image.bytes, bytes) << m->ip();
  }
  EXPECT_EQ(w->doneText().get_text(), "2 of 2 completed");
  EXPECT_EQ(w->counter(0).get_text(), "2 Success");
  EXPECT_FALSE(w->warning().get_visible());
}

TEST_F(SessionSheets, TheChangeIpSheetOrdersMachinesAsTheirLedsLightAndLocksWhileListening) {
  test::FakeFleet fleet;
  auto& A = fleet.add(test::FakeFamily::orvaneZ81);
  auto& B = fleet.add(test::FakeFamily::orvaneZ81);
  auto& C = fleet.add(test::FakeFamily::orvaneZ81);
  auto& places = PlaceService::to();
  std::vector<MachineLogModel> records;
  for (auto* m : {&A, &B, &C}) {
    auto r = test::machine(places.currentPlaceId(), static_cast<int>(records.size() + 1));
    r.ip = m->ip();
    r.cpu = "Z81";
    records.push_back(r);
  }
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
  build();
  // Ticked in the order A, B, C, so the table starts in that order and the later B, A, C can only
  // come from the LEDs.
  for (auto* m : {&A, &B, &C}) tick(m->ip());
  pressToolbar("4");
  auto* w = openBody<ChangeIpWidget>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->tableRows(), 3);
  // The columns read here and below are 0 for the order, 1 for the present ip, 2 for the LED and 3
  // for the new address.
  EXPECT_EQ(w->cellText(0, 1), A.ip());
  EXPECT_EQ(w->cellText(0, 2), "off");
  ASSERT_NE(w->listenButton(), nullptr);
  EXPECT_EQ(w->listenButton()->get_label(), "Listen start");
  // The network fields follow "Manually".
  EXPECT_FALSE(w->networkField(0).get_sensitive());
  w->manualCheck().set_active(true);
  settle();
  EXPECT_TRUE(w->networkField(0).get_sensitive());
  w->manualCheck().set_active(false);
  settle();

  w->rangeField().entry()->set_text("10.0.0.20-21");
  w->listenButton()->clicked();
  waitIdle();
  ASSERT_TRUE(controller().changeIpSession().listening());
  EXPECT_FALSE(w->rangeField().get_sensitive());
  EXPECT_FALSE(w->manualCheck().get_sensitive());
  ASSERT_NE(w->listenButton(), nullptr);
  EXPECT_EQ(w->listenButton()->get_label(), "Stop");
  ASSERT_NE(w->spinner(), nullptr);
  // The allocated width is compared, so a spinner stretched by the space around it would fail
  // here.
  EXPECT_EQ(w->spinner()->get_allocated_width(), 16);

  // The whole state is read, changed and written back, so only the LED differs afterwards.
  auto light = [&](test::FakeMiner& m) {
    auto st = m.state();
    st.ledOn = true;
    m.setState(st);
  };
  // Looks the machine up by ip because rows move once they have an order. "?" can never be equal
  // to a number, so a missing row just keeps the wait going until it times out.
  auto orderOf = [&](const std::string& ip) -> std::string {
    for (int r = 0; r < w->tableRows(); ++r)
      if (w->cellText(r, 1) == ip) return w->cellText(r, 0);
    return "?";
  };
  light(B);
  // Each machine must have its number before the next LED goes on; two lit together could be
  // noticed in either order.
  ASSERT_TRUE(test::waitUntil([&] { return orderOf(B.ip()) == "1"; }, 10s));
  light(A);
  ASSERT_TRUE(test::waitUntil([&] { return orderOf(A.ip()) == "2"; }, 10s));
  light(C);
  // The last LED ends the listening by itself; Stop is not pressed.
  ASSERT_TRUE(test::waitUntil([&] { return !controller().changeIpSession().listening(); }, 10s));
  waitIdle();
  // Ordered rows first, by order.
  EXPECT_EQ(w->cellText(0, 1), B.ip());
  // Addresses follow the order of the LEDs: B lit up first and gets the first address, although A
  // was ticked first.
  EXPECT_EQ(w->cellText(0, 3), "10.0.0.20");
  EXPECT_EQ(w->cellText(1, 1), A.ip());
  EXPECT_EQ(w->cellText(1, 3), "10.0.0.21");
  EXPECT_EQ(w->cellText(2, 0), "3");
  EXPECT_EQ(w->cellText(2, 2), "on");
  EXPECT_EQ(w->cellText(2, 3), "");
  EXPECT_TRUE(w->rangeField().get_sensitive());
  EXPECT_EQ(w->listenButton()->get_label(), "Listen start");
}

TEST_F(SessionSheets, OneMachineTakesASingleAddressWithoutListening) {
  test::FakeFleet fleet;
  auto& m = fleet.add(test::FakeFamily::orvaneZ81);
  auto r = test::machine(PlaceService::to().currentPlaceId(), 1);
  r.ip = m.ip();
  r.cpu = "Z81";
  r.mask = "255.255.255.0";
  r.gateway = "10.0.0.1";
  blockOn(DbService::to().machineDao->saveBatchMachineLog({r}));
  // The value sits in the shared PlaceService and outlasts this test, so the last line sets it to
  // 0.2 again.
  PlaceService::to().threadDelaySelectedValue = 0.01;
  build();
  // The replaced hook ends at once, so the pauses that the command code takes through it cost no
  // time.
  probe().commandHooks().sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  tick(m.ip());
  pressToolbar("4");
  auto* w = openBody<ChangeIpWidget>();
  ASSERT_NE(w, nullptr);
  // With a single machine there is no order to find out, so the sheet offers no listening and the
  // range field takes one plain address.
  EXPECT_EQ(w->listenButton(), nullptr);
  w->rangeField().entry()->set_text("10.0.0.9");
  w->saveButton().clicked();
  waitIdle();
  answer("ok");  // the machine restarts
  // Two dialogs follow each other. After the first answer the new address is already in the row,
  // and the second dialog has to be answered as well before the machine is waited for.
  EXPECT_EQ(w->cellText(0, 3), "10.0.0.9");
  EXPECT_TRUE(showsText(*window->stack.contentOf(topLayer()), "Only change this single data?"));
  answer("ok");
  ASSERT_TRUE(test::waitUntil([&] { return m.state().rebootCount == 1; }, 20s));
  bool sent = false;
  // rfind with position 0 is a starts-with test: the command and the address must match, and what
  // follows the address is left open.
  for (const auto& cmd : m.commands()) sent = sent || cmd.rfind("ascset|0,ip,s,10.0.0.9,", 0) == 0;
  EXPECT_TRUE(sent);
  PlaceService::to().threadDelaySelectedValue = 0.2;
}

TEST_F(SessionSheets, TheMonitorSheetTakesAWholeNumberOfSecondsFromOneTo3600) {
  test::seed(PlaceService::to().currentPlaceId(), 1);
  build();
  tick("127.0.3.1");
  pressToolbar("12");
  auto* sheet = openBody<MonitorLogSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->cycleChoice().get_active_text(), "9000");
  EXPECT_EQ(sheet->frequencyField().text(), "10");
  const std::string range = "Please enter a number between 1 and 3600";
  struct Case {
    const char* text;
    bool passes;
  };
  // Takes both ends of the range and their outer neighbours 0 and 3601, then a fraction, an empty
  // field and a word.
  for (const Case& c : {Case{"abc", false}, Case{"0", false}, Case{"3601", false}, Case{"2.5", false},
                        Case{"", false}, Case{"1", true}, Case{"3600", true}}) {
    SCOPED_TRACE(c.text);
    sheet->frequencyField().entry()->set_text(c.text);
    settle();
    // An empty message is how the field shows that a value passes, so its emptiness is compared
    // with the expected outcome.
    EXPECT_EQ(sheet->frequencyField().message().get_text().empty(), c.passes)
        << sheet->frequencyField().message().get_text();
  }
  // The two refusals have texts of their own: one for input that is no number, one for a number
  // out of range.
  sheet->frequencyField().entry()->set_text("abc");
  settle();
  EXPECT_EQ(sheet->frequencyField().message().get_text(), "Please enter number");
  sheet->frequencyField().entry()->set_text("0");
  settle();
  EXPECT_EQ(sheet->frequencyField().message().get_text(), range);

  // set_active_id takes the key of the entry, not the text shown. The choice reaches the schedule
  // at once, without the sheet being saved.
  sheet->cycleChoice().set_active_id("2");
  settle();
  EXPECT_EQ(controller().monitorLogSchedule().monitoringCycleKey(), "2");
  controller().closeDialog();
  waitIdle();
  pressToolbar("12");
  // The closed sheet's widget is gone, so the pointer is fetched again. The refused "0" left in
  // the field does not come back: the new sheet shows 5.
  sheet = openBody<MonitorLogSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->cycleChoice().get_active_text(), "9000");
  EXPECT_EQ(sheet->frequencyField().text(), "5");
}

// Pictures for docs/screenshots, light English and dark Chinese: the upgrade
// sheet with a file and a run under way, the change-IP sheet while it
// listens with two machines ordered, the monitor sheet with a bad frequency.
TEST_F(SessionSheets, Screenshots) {
  const char* out = std::getenv("QUELT_SCREENSHOT_DIR");
  if (!out || !*out) GTEST_SKIP() << "QUELT_SCREENSHOT_DIR not set";
  std::filesystem::create_directories(out);
  test::seed(PlaceService::to().currentPlaceId(), 6);
  build(1600, 1000);
  for (int i = 1; i <= 6; ++i) tick("127.0.3." + std::to_string(i));
  auto shoot = [&](const std::string& name) {
    // The picture is cut out of the root window at this window's position, so it holds whatever
    // the screen shows there. Hence the waits for frames, for pending work and then 600 ms for
    // movement on screen to end.
    test::awaitFrames();
    settle();
    test::runLoopFor(600ms);
    settle();
    auto gdkWindow = window->window().get_window();
    int x = 0, y = 0;
    gdkWindow->get_origin(x, y);
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, x, y, gdkWindow->get_width(), gdkWindow->get_height());
    ASSERT_TRUE(pixbuf);
    pixbuf->save(std::string(out) + "/" + name + ".png", "png");
  };
  const std::string fw = firmware("Z81_firmware_2026.bmu", 4000);
  for (auto [language, mode] : {std::pair{"en", ThemeMode::light}, std::pair{"zh", ThemeMode::dark}}) {
    I18n::instance().setLanguage(language);
    ThemeController::instance().setMode(mode);
    waitIdle();
    // Each mode has its one language, giving names such as "sheet-upgrade-empty-light-en.png". The
    // six ticks made before the loop serve both passes.
    const std::string suffix = std::string(mode == ThemeMode::dark ? "-dark-" : "-light-") + language;

    pressToolbar("9");
    auto* w = openBody<UpgradeWidget>();
    ASSERT_NE(w, nullptr);
    shoot("sheet-upgrade-empty" + suffix);
    drop(*w, {fw});
    auto& s = controller().upgradeSession();
    PcHomeControllerProbe::upgradeTotal(s) = 6;
    PcHomeControllerProbe::upgradeInProgress(s) = true;
    auto msg = [&](const char* type, Message extra) {
      extra["type"] = type;
      extra["gen"] = s.generation();
      PcHomeControllerProbe::upgradeMessage(s, extra);
    };
    // Brings several states into one picture: a success, a failure, a machine at 60 of 100 and
    // three that have only begun.
    for (int i = 1; i <= 6; ++i) msg("begin", {{"ip", "127.0.3." + std::to_string(i)}});
    msg("result", {{"results",
                    {nlohmann::json{{"key", "127.0.3.1"}, {"value", "Success"}}.dump(),
                     nlohmann::json{{"key", "127.0.3.2"}, {"value", "HTTP upgrade failed: 500"}}.dump()}}});
    msg("progress", {{"ip", "127.0.3.3"}, {"sent", 60}, {"total", 100}});
    shoot("sheet-upgrade-run" + suffix);
    // Four of the six machines have no result when the run ends, so the last picture shows an
    // unfinished run.
    msg("done", {});
    shoot("sheet-upgrade-after" + suffix);
    controller().closeDialog();
    waitIdle();

    pressToolbar("4");
    auto* ip = openBody<ChangeIpWidget>();
    ASSERT_NE(ip, nullptr);
    ip->rangeField().entry()->set_text("10.0.0.20-25");
    controller().changeIpSession().setUseDefaultMachineGateway(true);
    shoot("sheet-change-ip" + suffix);
    controller().closeDialog();
    waitIdle();

    pressToolbar("12");
    auto* monitor = openBody<MonitorLogSheetPage>();
    ASSERT_NE(monitor, nullptr);
    monitor->frequencyField().entry()->set_text("3601");
    shoot("sheet-monitor" + suffix);
    controller().closeDialog();
    waitIdle();
  }
  // Language and theme belong to the whole process; left as they are, later tests would run in
  // dark Chinese.
  I18n::instance().setLanguage("en");
  ThemeController::instance().setMode(ThemeMode::light);
  waitIdle();
}

}  // namespace
}  // namespace quelt
