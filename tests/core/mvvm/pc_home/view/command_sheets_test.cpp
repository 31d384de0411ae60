// The fleet page's command sheets under Xvfb with the real controller: each
// opens at its width and reads its fields from the controller; the command
// sheet's target line in the order of ticking, its replies looked up only
// when they are keys, its bar while a batch runs; the pool cards, their
// tooltip, the worker format and the device login; the mode sheet's level
// checks and restart choice; the busy page, gone after a worker error; and
// the pool change as an operator makes it, against fake machines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/style/app_theme.h"
#include "core/mvvm/pc_home/widgets/sheet_page/change_pool_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/send_command_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/switch_mode_sheet_page.h"
#include "core/widget/modal_sheet.h"
#include "core/utils/hi_constant.h"
#include "support/fake_fleet.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::FleetPageTest;
using test::settle;

using test::collectLabels;
using test::showsText;

class CommandSheets : public FleetPageTest {
 protected:
  void TearDown() override {
    // The pool list sits in a shared service and would carry over into the next test, so it is
    // emptied here.
    PlaceService::to().poolList.set({});
    FleetPageTest::TearDown();
  }

  // A tick on a row's box, as the display delivers a click.
  void tick(const std::string& ip) {
    auto& grid = *page->grid();
    // The row count serves as the mark for not found, which the assertion after the loop catches.
    // Should two rows share an IP, the last one is taken.
    std::size_t row = grid.rowCount();
    for (std::size_t i = 0; i < grid.rowCount(); ++i)
      if (grid.rowAt(i).value("ip", "") == ip) row = i;
    ASSERT_LT(row, grid.rowCount()) << ip;
    auto area = grid.cellArea(row, "select");
    ASSERT_TRUE(area);
    // The tick column is asked for its own tree view, since the event has to go to the window of
    // the view that draws it. That window has its own origin, so the centre of the cell is
    // converted from widget coordinates first.
    Gtk::TreeView& view = *grid.viewOf("select");
    int bx = 0, by = 0;
    view.convert_widget_to_bin_window_coords(area->get_x() + area->get_width() / 2,
                                             area->get_y() + area->get_height() / 2, bx, by);
    GdkWindow* bin = view.get_bin_window()->gobj();
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      // gdk_event_free drops a reference on the event's window, so the event is given one of its
      // own; without it the view's window would lose a reference with each click.
      ev->button.window = GDK_WINDOW(g_object_ref(bin));
      ev->button.send_event = TRUE;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.x = bx;
      ev->button.y = by;
      ev->button.button = 1;
      // An event made by hand has no device, and GTK looks up grabs and the click's source through
      // it, so the seat's pointer is filled in.
      gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(ev);
      gdk_event_free(ev);
    }
    settle();
  }

  // The command bar's button of that key, clicked.
  void pressToolbar(const std::string& key) {
    // The buttons stand in the order of the key list, so the index of the key is the index of the
    // button. An unknown key leaves the index at the end of the list. A failed assertion leaves
    // this helper only, not the test that called it.
    const auto& buttons = page->commandButtons().buttons();
    const auto& keys = HiConstant::buttonListTxt();
    std::size_t i = 0;
    while (i < keys.size() && keys[i].key != key) ++i;
    ASSERT_LT(i, buttons.size()) << key;
    ASSERT_TRUE(buttons[i]->get_sensitive());
    buttons[i]->clicked();
    waitIdle();
  }

  // Layers are listed from the bottom up, so the last is the one on top; 0 means that none is
  // open.
  LayerHandle topLayer() {
    auto layers = window->stack.openLayers();
    return layers.empty() ? 0 : layers.back();
  }
  template <class Page>
  Page* openPage() {
    // Layers that are not modal sheets give no frame and are passed over. The result is null when
    // no open sheet holds a page of this type, and it must be fetched again after a sheet is
    // closed and reopened.
    for (auto h : window->stack.openLayers())
      if (auto* frame = modalSheetFrame(window->stack, h))
        if (auto* p = dynamic_cast<Page*>(frame->page())) return p;
    return nullptr;
  }
  ModalSheetFrame* frameOf(Gtk::Widget& page) {
    return modalSheetFrame(window->stack, window->stack.layerOf(page));
  }
  // The confirmation or alert on top, answered.
  void answer(const std::string& result) {
    settle();
    // Closing the layer with a result takes the place of pressing its button: whoever waits for
    // the dialog receives the text. The idle wait then lets the controller act on it before the
    // test looks.
    ASSERT_TRUE(window->stack.close(topLayer(), result));
    waitIdle();
  }
};

TEST_F(CommandSheets, EachSheetOpensAtItsWidthAndItsCloseButtonResetsTheInputs) {
  test::seed(PlaceService::to().currentPlaceId(), 3);
  build();
  tick("127.0.3.1");
  struct Case {
    const char* key;
    int width;
  };
  // Key 6 opens the command sheet, 7 the pool sheet and 5 the mode sheet. One tick made before the
  // loop serves all three, since closing a sheet leaves the selection usable.
  for (const Case& c : {Case{"6", 700}, Case{"7", 560}, Case{"5", 560}}) {
    SCOPED_TRACE(c.key);
    pressToolbar(c.key);
    ASSERT_EQ(window->stack.openLayers().size(), 1u);
    auto* frame = modalSheetFrame(window->stack, topLayer());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->type(), ModalType::dialog);
    EXPECT_EQ(frame->restingArea().get_width(), c.width);
    // A tap outside leaves it open.
    test::click(*window->stack.rootOf(topLayer()), 5, 5);
    settle();
    EXPECT_EQ(window->stack.openLayers().size(), 1u);
    // Both inputs are moved off their defaults first, otherwise the reset on closing could not be
    // told from fields that were never touched.
    controller().dialogs().command.setText("estats");
    controller().dialogs().workType.set(2);
    controller().closeDialog();
    waitIdle();
    EXPECT_TRUE(window->stack.openLayers().empty());
    EXPECT_EQ(controller().dialogs().command.text(), "");
    EXPECT_EQ(controller().dialogs().workType.get(), 1);
  }
}

TEST_F(CommandSheets, TheCommandSheetNamesItsTargetsInTheOrderOfTickingAndLooksUpOnlyKeys) {
  test::seed(PlaceService::to().currentPlaceId(), 3);
  build();
  // Ticked as 2, 1, 3, so that neither the row order nor a sort by IP would give the expected
  // target line.
  for (const char* ip : {"127.0.3.2", "127.0.3.1", "127.0.3.3"}) tick(ip);
  pressToolbar("6");
  auto* sheet = openPage<SendCommandSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->sendToField().text(), "Send To: 127.0.3.2 , 127.0.3.1 , 127.0.3.3");
  EXPECT_EQ(test::atkName(sheet->commandField().input()), "Command");
  EXPECT_TRUE(sheet->commandField().input().is_focus());

  // Send with no command: the field's message, no batch, no bar.
  sheet->sendButton().clicked();
  waitIdle();
  EXPECT_EQ(sheet->commandField().message().get_text(), "This field is required");
  EXPECT_FALSE(controller().dialogs().sendCommandBusy.get());
  EXPECT_FALSE(sheet->busyBar().get_visible());

  // The bar follows the busy flag; Send stays enabled meanwhile.
  controller().dialogs().sendCommandBusy.set(true);
  settle();
  EXPECT_TRUE(sheet->busyBar().get_visible());
  EXPECT_TRUE(sheet->sendButton().get_sensitive());
  controller().dialogs().sendCommandBusy.set(false);
  settle();
  EXPECT_FALSE(sheet->busyBar().get_visible());

  auto& replies = controller().dialogs().replies;
  // The first text is a translation key and shows as "No response" in English; the second is not
  // one and stays as it was received.
  replies["127.0.3.2"] = "未响应";
  replies["127.0.3.1"] = "失败";
  // The replies are a plain container that announces no change, so the region is updated by name
  // to make the sheet read them again.
  probe().regions().update({"send_command_sheet"});
  settle();
  EXPECT_EQ(sheet->repliesText(), "127.0.3.2\nNo response\n127.0.3.1\n失败\n");
  // A second reply replaces the first in its place; a new IP goes last.
  replies["127.0.3.3"] = "STATUS=S";
  replies["127.0.3.2"] = "STATUS=S,When=1";
  probe().regions().update({"send_command_sheet"});
  settle();
  EXPECT_EQ(sheet->repliesText(), "127.0.3.2\nSTATUS=S,When=1\n127.0.3.1\n失败\n127.0.3.3\nSTATUS=S\n");
  replies["127.0.3.2"] = "未响应";
  // The language change alone has to redraw the replies; no region update is made here. The stored
  // text is still the key, which is why it can turn from English to Chinese while the sheet is
  // open.
  I18n::instance().setLanguage("zh");
  settle();
  EXPECT_EQ(sheet->repliesText(), "127.0.3.2\n未响应\n127.0.3.1\n失败\n127.0.3.3\nSTATUS=S\n");
}

TEST_F(CommandSheets, ThePoolSheetShowsItsCardsTheWorkerFormatAndTheDeviceLogin) {
  auto& places = PlaceService::to();
  test::seed(places.currentPlaceId(), 1);
  build();
  tick("127.0.3.1");

  // No preset: the empty state and the button that leads to the settings.
  pressToolbar("7");
  auto* sheet = openPage<ChangePoolSheetPage>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet->emptyState(), nullptr);
  EXPECT_TRUE(showsText(*sheet, "No pools configured"));
  EXPECT_EQ(sheet->saveButton().get_label(), "Add Mining Pool");
  controller().closeDialog();
  waitIdle();

  // The second address is empty and the third is absent. Both count as not set, so the tooltip of
  // this card has a single line, while the other card lists three.
  PoolModel a{"p1", "Alpha", "acct.x", "stratum+tcp://a:3333", "", std::nullopt, "pw"};
  PoolModel b{"p2", "Beta", "acct", "stratum+tcp://b:3333", "stratum+tcp://b2:3333", "stratum+tcp://b3:3333", "pw"};
  places.poolList.set({a, b});
  pressToolbar("7");
  // The earlier page went away with its sheet, so the pointer is taken anew.
  sheet = openPage<ChangePoolSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->emptyState(), nullptr);
  ASSERT_EQ(sheet->cards().size(), 2u);
  EXPECT_EQ(sheet->saveButton().get_label(), "Save");
  EXPECT_EQ(sheet->poolRow(0)->get_tooltip_text(), "Pool 1: stratum+tcp://a:3333");
  EXPECT_EQ(sheet->poolRow(1)->get_tooltip_text(),
            "Pool 1: stratum+tcp://b:3333\nPool 2: stratum+tcp://b2:3333\nPool 3: stratum+tcp://b3:3333");
  // Nothing is chosen when the sheet opens; the check widget exists only on a chosen card.
  EXPECT_EQ(sheet->cardCheck(0), nullptr);

  test::clickCentre(*sheet->cards()[0]);
  settle();
  EXPECT_NE(sheet->cardCheck(0), nullptr);
  test::clickCentre(*sheet->cards()[1]);
  settle();
  // Choosing the second card takes the check from the first: at most one pool is selected, and the
  // controller keeps it by its id.
  EXPECT_EQ(sheet->cardCheck(0), nullptr);
  ASSERT_NE(sheet->cardCheck(1), nullptr);
  EXPECT_TRUE(sheet->cards()[1]->get_style_context()->has_class("selected"));
  EXPECT_EQ(controller().dialogs().selectedPool, "p2");

  // A radio's text chooses it; a tap on the chosen one keeps it.
  EXPECT_TRUE(sheet->workerFormat1().get_active());
  test::clickCentre(sheet->workerFormat2());
  settle();
  EXPECT_EQ(controller().dialogs().workType.get(), 2);
  test::clickCentre(sheet->workerFormat2());
  settle();
  EXPECT_EQ(controller().dialogs().workType.get(), 2);
  EXPECT_TRUE(sheet->workerFormat2().get_active());

  // The login section opens under the chevron, the password obscured.
  EXPECT_FALSE(sheet->accountFields().get_visible());
  test::clickCentre(sheet->accountToggle());
  settle();
  EXPECT_TRUE(sheet->accountFields().get_visible());
  EXPECT_EQ(sheet->usernameField().text(), "root");
  EXPECT_TRUE(sheet->passwordField().obscured());
  // The obscured flag and the entry's real visibility are checked apart, because the entry is what
  // decides whether the characters are drawn.
  EXPECT_FALSE(sheet->passwordField().entry()->get_visibility());
  sheet->passwordField().eyeButton()->clicked();
  EXPECT_TRUE(sheet->passwordField().entry()->get_visibility());

  // A separator in the login never reaches a machine: the alert, the sheet stays.
  sheet->usernameField().entry()->set_text("ro,ot");
  sheet->saveButton().clicked();
  waitIdle();
  // The alert lies above the pool sheet, so it is the top layer. Answering it closes that layer
  // only.
  auto* alert = window->stack.contentOf(topLayer());
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(showsText(*alert, tr("不能包含逗号、竖线或换行")));
  answer("ok");
  EXPECT_NE(openPage<ChangePoolSheetPage>(), nullptr);
}

TEST_F(CommandSheets, TheModeSheetChecksTheLevelAndKeepsTheRestartChoice) {
  test::seed(PlaceService::to().currentPlaceId(), 1);
  build();
  tick("127.0.3.1");
  pressToolbar("5");
  auto* sheet = openPage<SwitchModeSheetPage>();
  ASSERT_NE(sheet, nullptr);
  // The level field exists only in mode "3". It is null before that and after leaving the mode, so
  // it is asked for again each time and not kept in a variable.
  EXPECT_EQ(sheet->levelField(), nullptr);
  EXPECT_EQ(sheet->modeChoice().get_active_text(), "Normal Mode");
  sheet->restartRow().yes().clicked();
  EXPECT_EQ(controller().dialogs().restartType.get(), 1);

  sheet->modeChoice().set_active_id("3");
  settle();
  ASSERT_NE(sheet->levelField(), nullptr);
  // Showing the level field must not set the restart row back to its default.
  EXPECT_TRUE(sheet->restartRow().yes().get_active());
  struct Level {
    const char* text;
    const char* message;
  };
  const char* range = "Between 0 and 4 or 11 and 16";
  // The values lie on the edges of the two ranges: 4 and 11 pass, 5 and 10 do not. "04" and "1.0"
  // are numbers, yet they get the range message, so the text has to be written as a plain integer.
  // Text that is no number and an empty field have their own messages.
  for (const Level& l : {Level{"0", ""}, Level{"4", ""}, Level{"11", ""}, Level{"16", ""}, Level{"5", range},
                         Level{"10", range}, Level{"04", range}, Level{"1.0", range},
                         Level{"abc", "This field must be a number"}, Level{"", "This field is required"}}) {
    SCOPED_TRACE(l.text);
    sheet->levelField()->entry()->set_text(l.text);
    settle();
    EXPECT_EQ(sheet->levelField()->message().get_text(), l.message);
  }
  // Another mode empties the level.
  sheet->levelField()->entry()->set_text("12");
  // The level 12 is valid, so it is the change of mode that clears it and not a failed check.
  sheet->modeChoice().set_active_id("1");
  settle();
  EXPECT_EQ(sheet->levelField(), nullptr);
  EXPECT_EQ(controller().dialogs().powerLevel.text(), "");

  // The restart choice outlives the sheet; the mode does not.
  controller().closeDialog();
  waitIdle();
  pressToolbar("5");
  sheet = openPage<SwitchModeSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->restartRow().yes().get_active());
  EXPECT_EQ(sheet->modeChoice().get_active_id(), "1");
}

TEST_F(CommandSheets, TheBusyPageShowsWhileTheBatchStartsAndGoesAfterAWorkerError) {
  test::seed(PlaceService::to().currentPlaceId(), 1);
  build();
  tick("127.0.3.1");
  bool busyShown = false;
  // The hook runs at the moment the controller starts its worker, which is when the busy page
  // should already be open. It notes whether the page is there and then throws, as if the thread
  // could not be started.
  probe().startCommandWorker() = [&](Message, WorkerHandle::OnMessage,
                                     CommandIsolateHooks) -> std::shared_ptr<WorkerHandle> {
    for (auto h : window->stack.openLayers())
      if (auto* frame = modalSheetFrame(window->stack, h); frame && frame->page()->get_name() ==
                                                                       "CommonCommandSheetPage") {
        busyShown = true;
      }
    throw std::runtime_error("no thread");
  };
  pressToolbar("1");  // LED on: no confirmation
  // Both conditions are needed: the stack is also empty before the busy page opens, so emptiness
  // alone could end the wait too early.
  ASSERT_TRUE(test::waitUntil([&] { return busyShown && window->stack.openLayers().empty(); }));
}

// The road an operator takes: tick fake machines in the grid, open the pool
// sheet from the command bar, choose a card, save, confirm; the busy page
// shows until the machines have their pools, then the summary.
TEST_F(CommandSheets, APoolChangeFromTheGridReachesTheFakeMachines) {
  test::FakeFleet fleet;
  auto& z81a = fleet.add(test::FakeFamily::orvaneZ81);
  auto& z81b = fleet.add(test::FakeFamily::orvaneZ81);
  auto& places = PlaceService::to();
  std::vector<MachineLogModel> records;
  for (auto* m : {&z81a, &z81b}) {
    // The generated record gets the fake machine's own address, so that a command sent to the row
    // arrives at that machine. Its cpu is set to match the fake's family.
    auto r = test::machine(places.currentPlaceId(), static_cast<int>(records.size() + 1));
    r.ip = m->ip();
    r.cpu = "Z81";
    records.push_back(r);
  }
  // The records are stored before the page is built, so that its first load finds them and the
  // rows can be ticked.
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
  // A short delay keeps the batch quick. The value lives in the shared service and outlasts the
  // test, so it is set again at the end.
  places.threadDelaySelectedValue = 0.01;
  places.poolList.set({PoolModel{"p1", "Farm", "farm1.old", "stratum+tcp://a:3333", "stratum+tcp://b:3333",
                                 "stratum+tcp://c:3333", "PoolSecret"}});
  build();
  // The command code sleeps through this hook; returning at once removes its pauses.
  probe().commandHooks().sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  tick(z81b.ip());
  tick(z81a.ip());
  pressToolbar("7");
  auto* sheet = openPage<ChangePoolSheetPage>();
  ASSERT_NE(sheet, nullptr);
  test::clickCentre(*sheet->cards()[0]);
  settle();
  sheet->saveButton().clicked();
  waitIdle();
  auto* confirm = window->stack.contentOf(topLayer());
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(showsText(*confirm, tr("修改矿池后机器会自动进行重启")));
  answer("ok");
  // Once confirmed, the pool sheet closes by itself and leaves the screen to the busy page.
  EXPECT_EQ(openPage<ChangePoolSheetPage>(), nullptr);
  // Each machine has to reboot exactly once. The change runs outside the test's own steps, so the
  // loop is run until both have done so, for up to 20 seconds.
  ASSERT_TRUE(test::waitUntil([&] { return z81a.state().rebootCount == 1 && z81b.state().rebootCount == 1; }, 20s));
  // The reboots happen before the batch has ended, so the busy page is waited for separately.
  ASSERT_TRUE(test::waitUntil([&] {
    for (auto h : window->stack.openLayers())
      if (auto* frame = modalSheetFrame(window->stack, h); frame && frame->page()->get_name() ==
                                                                       "CommonCommandSheetPage")
        return false;
    return true;
  }, 20s));
  auto worker = [](const test::FakeMiner& m) {
    std::string w = m.ip();
    for (auto& ch : w)
      if (ch == '.') ch = 'x';
    return "farm1." + w;
  };
  // The first slot on one machine and the third on the other: together they show that both
  // machines were written and that the addresses kept their order.
  EXPECT_EQ(z81a.state().pools[0], (test::FakePool{"stratum+tcp://a:3333", worker(z81a), "PoolSecret"}));
  EXPECT_EQ(z81b.state().pools[2], (test::FakePool{"stratum+tcp://c:3333", worker(z81b), "PoolSecret"}));
  places.threadDelaySelectedValue = 0.2;
}

// Pictures of the sheets for docs/screenshots, light English and dark
// Chinese: the command sheet with replies and its bar, the pool sheet with a
// card chosen and the login open, the mode sheet in power mode with a bad
// level, the busy page.
TEST_F(CommandSheets, Screenshots) {
  const char* dir = std::getenv("QUELT_SCREENSHOT_DIR");
  // The pictures are made on request only; without a directory the test is skipped and not failed.
  if (!dir || !*dir) GTEST_SKIP() << "QUELT_SCREENSHOT_DIR not set";
  std::filesystem::create_directories(dir);
  auto& places = PlaceService::to();
  test::seed(places.currentPlaceId(), 3);
  places.poolList.set({PoolModel{"p1", "Farm north", "farm1.old", "stratum+tcp://pool.example:3333",
                                 "stratum+tcp://pool2.example:3333", "", "secret"},
                       PoolModel{"p2", "Farm south", "farm2", "stratum+tcp://south.example:443", "", "", "secret"}});
  build(1600, 1000);
  for (const char* ip : {"127.0.3.2", "127.0.3.1", "127.0.3.3"}) tick(ip);
  auto shoot = [&](const std::string& name) {
    test::awaitFrames();
    settle();
    // Frames are drawn and the loop then runs for 600 ms more, which gives moving or fading parts
    // time to come to rest before the picture is taken.
    test::runLoopFor(600ms);
    settle();
    auto gdkWindow = window->window().get_window();
    int x = 0, y = 0;
    gdkWindow->get_origin(x, y);
    // The picture is cut from the root window at the place of the page's window, so it holds what
    // is on the screen there, sheets and overlays included. Nothing else may cover that area.
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, x, y, gdkWindow->get_width(), gdkWindow->get_height());
    ASSERT_TRUE(pixbuf);
    pixbuf->save(std::string(dir) + "/" + name + ".png", "png");
  };
  for (auto [language, mode] : {std::pair{"en", ThemeMode::light}, std::pair{"zh", ThemeMode::dark}}) {
    I18n::instance().setLanguage(language);
    ThemeController::instance().setMode(mode);
    waitIdle();
    // Gives names such as sheet-command-light-en.png.
    const std::string suffix = std::string(mode == ThemeMode::dark ? "-dark-" : "-light-") + language;

    pressToolbar("6");
    controller().dialogs().command.setText("estats");
    // One long raw reply, one that is a key and one that is not, so the picture shows all three
    // kinds.
    controller().dialogs().replies["127.0.3.2"] = "STATUS=S,When=1766780000,Code=70,Msg=CGMiner stats,Description=cgminer 4.11.1|STATS=0,ID=Z81,Elapsed=86400";
    controller().dialogs().replies["127.0.3.1"] = "未响应";
    controller().dialogs().replies["127.0.3.3"] = "失败";
    // No batch runs here; the flag is set by hand to show the bar and taken back before the sheet
    // is closed.
    controller().dialogs().sendCommandBusy.set(true);
    probe().regions().update({"send_command_sheet"});
    shoot("sheet-command" + suffix);
    controller().dialogs().sendCommandBusy.set(false);
    controller().closeDialog();
    waitIdle();

    pressToolbar("7");
    controller().selectPool(places.poolList.get()[0]);
    controller().dialogs().deviceAccountExpanded.set(true);
    shoot("sheet-pool" + suffix);
    controller().closeDialog();
    waitIdle();

    pressToolbar("5");
    controller().changeSwitchMode("3");
    // The level field appears only after the mode change has been handled. The "5" typed into it
    // lies outside the ranges and brings up the message.
    waitIdle();
    if (auto* sheet = openPage<SwitchModeSheetPage>(); sheet && sheet->levelField())
      sheet->levelField()->entry()->set_text("5");
    shoot("sheet-mode" + suffix);
    controller().closeDialog();
    waitIdle();
  }
  // The loop ended in dark Chinese and that setting still holds, hence the fixed names of the last
  // two pictures.
  places.poolList.set({});
  pressToolbar("7");
  shoot("sheet-pool-empty-dark-zh");
  controller().closeDialog();
  waitIdle();
  SheetRequest busy;
  busy.sheet = PcHomeSheet::busy;
  // The busy page is opened directly on the screen, without a command behind it. No batch will
  // close it, so it is closed by its handle.
  auto opened = page->screen()->openSheet(busy);
  shoot("sheet-busy-dark-zh");
  page->screen()->closeSheet(opened.handle);
  // Language and theme belong to singletons that outlive the test, so light English is set again
  // for the tests that follow.
  I18n::instance().setLanguage("en");
  ThemeController::instance().setMode(ThemeMode::light);
  waitIdle();
}

}  // namespace
}  // namespace quelt
