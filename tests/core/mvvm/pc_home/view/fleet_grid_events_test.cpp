// What the fleet grid's presses reach, with the real controller: a double
// click opens the machine's page (Enter opens nothing), a right click opens
// the row menu at the pointer, Copy Row, single and Shift ticks and the
// check-all box; and the machine-detail sheet behind the menu's Detail.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/mvvm/pc_home/widgets/sheet_page/machine_detail_sheet_page.h"
#include "core/utils/hi_utils.h"
#include "core/utils/loading/loading.h"
#include "core/widget/modal_sheet.h"
#include "support/fake_fleet.h"

namespace quelt {
namespace {

using test::FleetPageTest;
using test::settle;

// Sends hand-built pointer events through GTK's main dispatch to the cells of the real grid, then
// reads what came of them from the controller, the toolbar label, the row menu or the window's
// layer stack. Setup swaps in an opener that only records addresses, so a double click can be
// checked without a browser starting. Tests that need machines store them before build(), because
// the page does its first load there. The sheet tests get to the detail content through the row
// menu, except the last one, which opens the sheet directly with a record id.
class FleetGridEvents : public FleetPageTest {
 protected:
  void SetUp() override {
    FleetPageTest::SetUp();
    // The opener captures this, so it must not outlive the test object; TearDown clears it for
    // that reason. Returning true reports the address as opened.
    PcHomePageScreen::setUriOpener([this](const std::string& uri) {
      opened.push_back(uri);
      return true;
    });
  }
  void TearDown() override {
    PcHomePageScreen::setUriOpener(nullptr);
    // Loading keeps its state outside the fixture, so a blocked input or an error left by one test
    // would still be there in the next.
    Loading::resetForTesting();
    FleetPageTest::TearDown();
  }

  // A press as the display delivers it (through the main loop's dispatch,
  // so the current event, with its modifier state, is this one).
  void press(const std::string& field, std::size_t row, GdkEventType type = GDK_BUTTON_PRESS, guint button = 1,
             guint state = 0) {
    auto& grid = *page->grid();
    auto area = grid.cellArea(row, field);
    // A failed ASSERT leaves only press(), not the test that called it, so later expectations
    // still run without the press.
    ASSERT_TRUE(area);
    Gtk::TreeView& view = *grid.viewOf(field);
    int bx = 0, by = 0;
    // The event goes to the bin window, which starts below the header, while the cell area is in
    // widget coordinates. Without the conversion the press would land a header's height too low.
    view.convert_widget_to_bin_window_coords(area->get_x() + area->get_width() / 2,
                                             area->get_y() + area->get_height() / 2, bx, by);
    GdkWindow* bin = view.get_bin_window()->gobj();
    GdkEvent* ev = gdk_event_new(type);
    // gdk_event_free drops a reference on the window, so the event has to hold one of its own.
    ev->button.window = GDK_WINDOW(g_object_ref(bin));
    ev->button.send_event = TRUE;
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = bx;
    ev->button.y = by;
    // Root coordinates are filled in as well, since a popup placed at the pointer is positioned on
    // the screen and not within the view.
    int ox = 0, oy = 0;
    gdk_window_get_origin(bin, &ox, &oy);
    ev->button.x_root = ox + bx;
    ev->button.y_root = oy + by;
    ev->button.button = button;
    ev->button.state = state;
    // A new event carries no device, and GTK's handlers ask for one, so the seat's pointer is
    // attached.
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    settle();
  }
  // Finds the row by address because the grid's order comes from the database and not from the
  // order of seeding. A missing address is reported as a failure but still gives row 0, so the
  // test runs on with that row.
  std::size_t rowOfIp(const std::string& ip) {
    auto& grid = *page->grid();
    for (std::size_t i = 0; i < grid.rowCount(); ++i)
      if (grid.rowAt(i).value("ip", "") == ip) return i;
    ADD_FAILURE() << ip;
    return 0;
  }
  // Gives nullptr both when no menu is open and when no item has exactly this label; labels are
  // the English ones the base fixture sets.
  Gtk::MenuItem* menuItem(const std::string& text) {
    auto* menu = page->screen()->contextMenu();
    if (!menu) return nullptr;
    for (auto* child : menu->get_children())
      if (auto* item = dynamic_cast<Gtk::MenuItem*>(child); item && item->get_label() == text) return item;
    return nullptr;
  }
  // Goes the user's way: right click, Detail, then the topmost layer. It gives nullptr as soon as
  // a step yields nothing, so callers assert on the result before using it.
  DetailContent* openDetail(std::size_t row) {
    press("ip", row, GDK_BUTTON_PRESS, 3);
    auto* detail = menuItem("Detail");
    if (!detail) return nullptr;
    detail->activate();
    // Activating the item from code runs its handler but leaves the menu up, so it is closed by
    // hand.
    page->screen()->contextMenu()->popdown();
    waitIdle();
    auto layers = window->stack.openLayers();
    if (layers.empty()) return nullptr;
    auto* content = window->stack.contentOf(layers.back());
    return findChild<DetailContent>(content);
  }
  template <class T>
  static T* findChild(Gtk::Widget* w) {
    // Depth first, with w itself tested before its children, so the outermost match on the first
    // matching branch wins.
    if (!w) return nullptr;
    if (auto* t = dynamic_cast<T*>(w)) return t;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children())
        if (auto* t = findChild<T>(child)) return t;
    return nullptr;
  }

  std::vector<std::string> opened;
};

TEST_F(FleetGridEvents, DoubleClickOpensTheMachinesPageAndEnterOpensNothing) {
  test::seed(PlaceService::to().currentPlaceId(), 5);
  build();
  const std::size_t row = rowOfIp("127.0.3.3");  // a Z81
  auto& view = *page->grid()->viewOf("worker");
  view.grab_focus();
  // Enter is tried before any press, while the list is still empty, so an address opened by the
  // key can't be mistaken for the double click's.
  test::pressKey(view, GDK_KEY_Return);
  waitIdle();
  EXPECT_TRUE(opened.empty());
  // GDK reports a double click as ordinary presses followed by a GDK_2BUTTON_PRESS, so a plain
  // press goes first here too.
  press("worker", row);
  press("worker", row, GDK_2BUTTON_PRESS);
  ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
  // An Orvane machine: the owner-only page that logs in, as a file address.
  EXPECT_EQ(opened.front().rfind("file://", 0), 0u) << opened.front();
  // The presses also make the cell current, which is kept as a pair of field and row.
  EXPECT_EQ(page->grid()->currentCell(), std::make_optional(std::make_pair(std::string("worker"), row)));
}

TEST_F(FleetGridEvents, RightClickOpensTheRowMenuAtThePointerAndCopyRowCopiesEveryCell) {
  test::seed(PlaceService::to().currentPlaceId(), 3);
  build();
  const std::size_t row = rowOfIp("127.0.3.3");
  press("ip", row, GDK_BUTTON_PRESS, 3);
  auto* menu = page->screen()->contextMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  for (auto* child : menu->get_children()) labels.push_back(dynamic_cast<Gtk::MenuItem*>(child)->get_label());
  EXPECT_EQ(labels, (std::vector<std::string>{"Detail", "Export Log", "Open with default browser", "Copy Row"}));
  // At the pointer: the menu's window starts where the press was.
  auto area = *page->grid()->cellArea(row, "ip");
  int px = 0, py = 0, mx = 0, my = 0;
  page->grid()->viewOf("ip")->get_window()->get_origin(px, py);
  menu->get_toplevel()->get_window()->get_origin(mx, my);
  // The origin of the view's window plus the middle of the cell is the same screen point that
  // press() put into x_root and y_root; two pixels are allowed for rounding.
  EXPECT_NEAR(mx, px + area.get_x() + area.get_width() / 2, 2);
  EXPECT_NEAR(my, py + area.get_y() + area.get_height() / 2, 2);

  menuItem("Copy Row")->activate();
  menu->popdown();
  waitIdle();
  // Builds the expected text from the row's own values: joined by tabs, null as nothing, strings
  // without quotes, the rest as JSON. Values 3, "a" and null would give "3", tab, "a", tab.
  std::string expected;
  bool first = true;
  for (const auto& [key, value] : page->grid()->rowAt(row).items()) {
    (void)key;
    expected += (first ? "" : "\t") + (value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump());
    first = false;
  }
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), expected);
  // Pins the first copied value to the id, although the grid has no column for it: the copy
  // follows the row's data and not the shown columns.
  EXPECT_EQ(expected.substr(0, expected.find('\t')), page->grid()->rowAt(row).at("id").dump());
}

TEST_F(FleetGridEvents, TicksShiftRangesAndTheCheckAllBoxReachTheSelectionAndTheToolbar) {
  test::seed(PlaceService::to().currentPlaceId(), 14);
  build();
  auto& grid = *page->grid();
  press("select", 2);
  press("select", 6);
  EXPECT_EQ(page->selectionLabel().get_text(), "Selected: 2");
  // The range runs from the last ticked row, 6, to 11, which is six rows; with row 2 ticked
  // before, that makes seven.
  press("select", 11, GDK_BUTTON_PRESS, 1, GDK_SHIFT_MASK);
  EXPECT_EQ(controller().selectedRows().size(), 7u);  // row 2, and 6 to 11
  for (std::size_t i = 0; i < grid.rowCount(); ++i)
    EXPECT_EQ(grid.isRowChecked(i), i == 2 || (i >= 6 && i <= 11)) << i;
  EXPECT_EQ(page->selectionLabel().get_text(), "Selected: 7");
  for (auto* b : page->commandButtons().buttons()) EXPECT_TRUE(b->get_sensitive());
  EXPECT_FALSE(grid.checkAllActive());

  // The check-all box sits in the title of the "select" column. With 7 of 14 rows ticked, the
  // first click ticks the rest and the second clears them all.
  test::clickCentre(*grid.column("select")->get_button());
  settle();
  EXPECT_TRUE(grid.checkAllActive());
  EXPECT_EQ(controller().selectedRows().size(), 14u);
  EXPECT_EQ(page->selectionLabel().get_text(), "Selected: 14");
  test::clickCentre(*grid.column("select")->get_button());
  settle();
  EXPECT_TRUE(controller().selectedRows().empty());
  EXPECT_EQ(page->selectionLabel().get_text(), "Selected: 0    Please select");
  for (std::size_t i = 0; i < grid.rowCount(); ++i) EXPECT_FALSE(grid.isRowChecked(i));
}

TEST_F(FleetGridEvents, DetailShowsEveryStoredFieldAndATapShowsTheRawValue) {
  auto record = test::machine(PlaceService::to().currentPlaceId(), 1);
  // An empty string and a null are shown differently: the empty worker gives an empty text without
  // even the colon, while the null pool3Url gives ": null".
  record.worker = "";
  record.updateAt = 1767225600000;  // 2026-01-01 00:00:00 UTC
  blockOn(DbService::to().machineDao->saveBatchMachineLog({record}));
  build();
  auto* detail = openDetail(0);
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !detail->viewModel().isLoading(); }));
  settle();
  const auto lines = detail->viewModel().lines();
  // One line is expected for each key of the model's JSON, so a field added to the model must turn
  // up in the sheet as well.
  ASSERT_EQ(lines.size(), MachineLogModel{}.toJson().size());
  auto line = [&](const std::string& key) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.key == key; });
    // A missing key is reported here and an empty Line returned, so the end iterator is never
    // read.
    EXPECT_NE(it, lines.end()) << key;
    return it == lines.end() ? MachineDetailViewModel::Line{} : *it;
  };
  EXPECT_EQ(line("worker").text, "");
  EXPECT_EQ(line("pool3Url").text, ": null");
  EXPECT_EQ(line("ip").text, ": 127.0.3.1");
  // The expected text comes from the same formatter, which keeps the check independent of the
  // machine's time zone.
  EXPECT_EQ(line("updateAt").text, ": " + HiUtils::formatTimestamp(1767225600000));
  EXPECT_EQ(line("updateAt").tapText, "1767225600000");
  ASSERT_EQ(detail->valueButtons().size(), lines.size());
  EXPECT_EQ(detail->keyLabels().front()->get_text(), lines.front().key);
  EXPECT_EQ(detail->rawButton()->get_label(), "RAW");
  EXPECT_EQ(detail->rawButton()->get_tooltip_text(), "Get the latest machine data");
  // 700 wide and nine tenths of the window high once it has grown in, however
  // late a loaded machine gets there; a tap outside leaves it open.
  auto* frame = modalSheetFrame(window->stack, window->stack.openLayers().back());
  ASSERT_NE(frame, nullptr);
  // The height is only final when the entry animation has reached 1; measured earlier, the card
  // would be too short.
  ASSERT_TRUE(test::waitUntil([&] { return frame->entryProgress() >= 1; }));
  settle();
  auto* sheet = window->stack.contentOf(window->stack.openLayers().back());
  // Climbs from the detail content to the direct child of the sheet, which is the widget whose
  // size is checked.
  Gtk::Widget* card = detail;
  while (card->get_parent() && card->get_parent() != sheet) card = card->get_parent();
  EXPECT_EQ(card->get_allocated_width(), 700);
  // The cast cuts off the fraction: a stack 900 high gives 810, one 895 high gives 805.
  EXPECT_EQ(card->get_allocated_height(), static_cast<int>(window->stack.get_allocated_height() * 0.9));
  test::click(window->stack, 10, window->stack.get_allocated_height() / 2);
  settle();
  ASSERT_EQ(window->stack.openLayers().size(), 1u);

  // A tap on the scan time shows the number as stored.
  const auto idx = static_cast<std::size_t>(
      std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.key == "updateAt"; }) - lines.begin());
  // Buttons and lines share one order, so the line's index also picks its button; the equal sizes
  // asserted above keep the index in range.
  detail->valueButtons()[idx]->clicked();
  settle();
  auto layers = window->stack.openLayers();
  ASSERT_EQ(layers.size(), 2u);
  auto* alert = window->stack.contentOf(layers.back());
  std::vector<std::string> texts;
  // A std::function and not auto, because the lambda calls itself by name.
  std::function<void(Gtk::Widget*)> collect = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) texts.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children()) collect(child);
  };
  collect(alert);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Content"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1767225600000"), texts.end());
}

TEST_F(FleetGridEvents, RawShowsTheLiveAnswersAndANoAnswerAsksToTryAgain) {
  test::FakeFleet fleet;
  auto& machine = fleet.add({.family = test::FakeFamily::orvaneZ81, .ip = "127.0.3.1"});
  (void)machine;
  // Both addresses are also seeded as stored records, so each has a row to open; only the live
  // request turns out differently.
  fleet.add({.mode = test::AnswerMode::refuse, .ip = "127.0.3.2"});
  test::seed(PlaceService::to().currentPlaceId(), 2);
  build();

  auto* detail = openDetail(rowOfIp("127.0.3.1"));
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return detail->rawButton() != nullptr; }));
  detail->rawButton()->clicked();
  // Checked straight after the click without waiting: the block has to be in place before any
  // answer can arrive.
  EXPECT_TRUE(Loading::inputBlocked());
  ASSERT_TRUE(test::waitUntil([&] { return detail->rawView() != nullptr; }, std::chrono::seconds(10)));
  const auto shown = detail->rawView()->get_buffer()->get_text();
  EXPECT_EQ(shown.rfind("[ESTATS]\n", 0), 0u) << shown;
  EXPECT_NE(std::string(shown).find("[VERSION]\n"), std::string::npos);
  EXPECT_EQ(detail->rawButton()->get_label(), "Format");
  // The text can appear before the block is lifted, so the end of the block is waited for before
  // the next click.
  ASSERT_TRUE(test::waitUntil([&] { return !Loading::inputBlocked(); }, std::chrono::seconds(5)));
  detail->rawButton()->clicked();
  ASSERT_TRUE(test::waitUntil([&] { return detail->rawView() == nullptr && detail->rawButton(); }));
  EXPECT_EQ(detail->rawButton()->get_label(), "RAW");
  // With the first sheet gone, a failed second opening leaves no layer and gives nullptr, instead
  // of finding the first machine's sheet again.
  closeLayers();

  auto* silent = openDetail(rowOfIp("127.0.3.2"));
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return silent->rawButton() != nullptr; }));
  silent->rawButton()->clicked();
  ASSERT_TRUE(test::waitUntil([&] { return Loading::frame().content == LoadingContent::error; },
                              std::chrono::seconds(10)));
  EXPECT_EQ(Loading::frame().text, "Please try again");
  settle();
  // After the failed request the sheet stays in its formatted state, so the button still offers
  // RAW.
  EXPECT_EQ(silent->rawView(), nullptr);
  EXPECT_EQ(silent->rawButton()->get_label(), "RAW");
}

TEST_F(FleetGridEvents, AFirstReadThatFindsNoRecordEndsTheSpinner) {
  build();
  // This test stores no records, so no id can be found, whatever its value.
  auto* box = Gtk::manage(MachineDetailSheetPage::build(987654, Registry::instance().tryFind<PcHomeController>()));
  window->stack.open(box);
  auto* detail = findChild<DetailContent>(box);
  ASSERT_NE(detail, nullptr);
  // Has to be read before the wait below, since the spinner is only there while the first read is
  // running.
  EXPECT_NE(detail->spinner(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !detail->viewModel().isLoading(); }));
  settle();
  EXPECT_EQ(detail->spinner(), nullptr);
  EXPECT_TRUE(detail->valueButtons().empty());
  EXPECT_EQ(detail->rawButton(), nullptr);
}

}  // namespace
}  // namespace quelt
