// The compact screens on a real window 590 pixels wide, over the real view
// models, database and settings store: the frame and its kept pages, the
// home cards, the detail page, the report chart, the settings page with its
// places and IP-segment pages, and the dialogs of the compact screen.

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/mvvm/home/views/home_page.h"
#include "core/mvvm/home/views/machine_card.h"
#include "core/mvvm/home/views/machine_detail_page.h"
#include "core/mvvm/main/views/bottom_navigator.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/mvvm/main/views/gtk_compact_screen.h"
#include "core/mvvm/report/views/report_page.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "core/mvvm/setting/views/mining_place_config_page.h"
#include "core/mvvm/setting/views/scan_network_config_page.h"
#include "core/mvvm/setting/views/setting_page.h"
#include "core/widget/alert_dialogs.h"
#include "core/widget/compact_bars.h"
#include "core/widget/form_controls.h"
#include "core/widget/gtk_harness.h"
#include "core/widget/icon_button_widget.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// The tests click, type and scroll in a real window, then compare the widgets with the view
// models, the stored settings and the database behind them. A page goes into the window through
// show() or homeOver(), which also let the loop settle so that the first layout is done. Whatever
// loads or slides in later is awaited with until() before it is read or clicked. Pushed pages,
// alerts and dialogs end up in the fake screen, which answers from queues filled beforehand; only
// the last test opens the GTK dialogs themselves.
class CompactScreens : public test::CompactTest {
 protected:
  void SetUp() override {
    CompactTest::SetUp();
    LayerStack::setCurrent(&win.stack);
    setModalHost(std::make_shared<GtkModalHost>());
  }
  // The empty box takes the tested page off the window while the models it watches still exist.
  // Both globals are cleared before the base class tears down, since the layer stack is a member
  // of this fixture's window and the pointer would dangle afterwards.
  void TearDown() override {
    win.stack.setBasePage(Gtk::manage(new Gtk::Box()));
    for (LayerHandle h : win.stack.openLayers()) win.stack.close(h);
    test::settle();
    setModalHost(nullptr);
    LayerStack::setCurrent(nullptr);
    CompactTest::TearDown();
  }
  template <class W>
  W& show(W* page) {
    // Gtk::manage hands the page over to its container, so tests pass a plain new and never delete
    // it. The returned reference holds only until the base page is replaced.
    win.stack.setBasePage(Gtk::manage(page));
    page->show_all();
    test::settle();
    return *page;
  }
  // Waits for a condition, with ten seconds as the upper bound. The result has to be checked by
  // the caller, because a timeout only returns false.
  bool until(const std::function<bool()>& f) { return test::waitUntil(f, 10s); }
  // The home page over n seeded records of the current place, with its
  // first pages loaded.
  HomePage& homeOver(int n, int pages = 1) {
    // The compact screen starts on an empty table and the rows come afterwards, so the page is
    // already showing when loadData() brings the first cards and has to follow the change.
    startCompact();
    seedCurrent(n);
    auto& page = show(new HomePage(screen));
    blockOn(home->loadData());
    // Counts from 1 because the load above was page 1: with pages = 3 this adds two more, giving
    // 60 cards when there are enough rows.
    for (int i = 1; i < pages; ++i) blockOn(home->loadData(true));
    test::settle();
    return page;
  }
  // A row built after a stored change is clicked once it is on screen: under
  // load its first layout can come after the change is reported.
  void clickShown(Gtk::Widget& widget) {
    // GTK gives a widget a 1 by 1 allocation before its first layout, so a width above 1 tells
    // that it has a real place to click.
    ASSERT_TRUE(until([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; }));
    test::settle();
    test::clickCentre(widget);
  }
  // Records of the current place; every fifth without hash rate, temperature
  // or fan speed.
  void seedCurrent(int n) {
    std::vector<MachineLogModel> records;
    for (int i = 0; i < n; ++i) {
      MachineLogModel r;
      r.id = i + 1;
      r.placeId = placeId();
      r.ip = "127.0.3." + std::to_string(i + 1);
      if (i % 5 != 4) {
        r.ghsspd = std::to_string(100 + i) + ".25";
        r.temp = "61";
        r.fanr = "5400";
      }
      records.push_back(r);
    }
    blockOn(db().machineDao->saveBatchMachineLog(records));
  }
  // Tells where the revealer is heading, which changes at once. get_child_revealed() turns true
  // only when the slide has ended, so tests wait for that one before they click something inside.
  static bool revealed(Gtk::Revealer& r) { return r.get_reveal_child(); }
  // Higher than wide, so the frame starts in portrait with its navigation bar.
  test::TestWindow win{590, 1000};
};

TEST_F(CompactScreens, TheFrameSwitchesKeptPagesByItsBarWhichShowsOnlyInPortrait) {
  startServices();
  // Only registers how the view models are made. Each is created at its first lookup, which is why
  // the home model does not exist yet on the next line but does once the frame is built.
  InitialBinding::dependencies();
  EXPECT_FALSE(Registry::instance().isCreated<HomeViewModel>());
  auto& frame = show(new BottomNavigator());
  EXPECT_TRUE(Registry::instance().isCreated<MainViewModel>());
  EXPECT_TRUE(Registry::instance().isCreated<HomeViewModel>()) << "the home page looked it up";
  ASSERT_TRUE(until([&] { return frame.navigationBar().get_visible(); }));
  EXPECT_EQ(frame.pageView().get_visible_child_name(), "home");
  EXPECT_TRUE(frame.destinationButton(0).get_active());
  Gtk::Widget* home = frame.page(0);
  auto* homePage = dynamic_cast<HomePage*>(home);
  ASSERT_NE(homePage, nullptr);
  // The open search bar serves as a mark: if the home page were rebuilt on the way back, the bar
  // would be closed again.
  test::clickCentre(homePage->searchButton());
  ASSERT_TRUE(revealed(homePage->searchBar().slide()));

  test::clickCentre(frame.destinationButton(2));
  EXPECT_EQ(frame.pageView().get_visible_child_name(), "setting");
  EXPECT_EQ(frame.viewModel().currentIndex.get(), 2);
  EXPECT_TRUE(frame.destinationButton(2).get_active());
  EXPECT_FALSE(frame.destinationButton(0).get_active());
  test::clickCentre(frame.destinationButton(2));
  EXPECT_TRUE(frame.destinationButton(2).get_active()) << "pressing the selected destination keeps it";
  test::clickCentre(frame.destinationButton(1));
  EXPECT_EQ(frame.pageView().get_visible_child_name(), "report");
  test::clickCentre(frame.destinationButton(0));
  EXPECT_EQ(frame.page(0), home) << "the home page is kept, not rebuilt";
  EXPECT_TRUE(revealed(homePage->searchBar().slide())) << "with its search bar still open";

  // Less high than wide now. The bar goes with the new layout, which arrives after resize() has
  // returned, so the test waits.
  win.resize(590, 400);
  EXPECT_TRUE(until([&] { return !frame.navigationBar().get_visible(); })) << "landscape: no bar";
  win.resize(590, 1000);
  EXPECT_TRUE(until([&] { return frame.navigationBar().get_visible(); }));
}

TEST_F(CompactScreens, HomeCardsLoadByPagesAndShowTheirValues) {
  auto& page = homeOver(45);
  ASSERT_EQ(page.cardCount(), 20u);
  EXPECT_EQ(page.listAreaShows(), "cards");
  // Only rows near the view have a card, and cardAt() gives null for the others. Row 4 is
  // therefore brought into view before its card is used below.
  ASSERT_NE(page.showCard(4), nullptr);
  MachineCard& first = *page.cardAt(0);
  EXPECT_EQ(first.ipLabel().get_text(), "127.0.3.1");
  EXPECT_EQ(first.valueLabel(0).get_text(), "100.25 TH/s");
  EXPECT_EQ(first.valueLabel(1).get_text(), "61 ℃");
  EXPECT_EQ(first.valueLabel(2).get_text(), "5400");
  // Row 4 has no stored values; each label falls back to 0 and the units stay.
  MachineCard& bare = *page.cardAt(4);
  EXPECT_EQ(bare.valueLabel(0).get_text(), "0 TH/s");
  EXPECT_EQ(bare.valueLabel(1).get_text(), "0 ℃");
  EXPECT_EQ(bare.valueLabel(2).get_text(), "0");
  EXPECT_FALSE(revealed(first.checkSlide())) << "no check box outside multi-selection";

  Gtk::Widget* kept = page.cardAt(0);
  // Called directly in place of scrolling. The pages hold 20, 20 and 5 rows, so the third call
  // asks for a page that brings nothing.
  page.reachedEnd();
  ASSERT_TRUE(until([&] { return page.cardCount() == 40; }));
  EXPECT_EQ(page.cardAt(0), kept) << "a page is appended, the cards before stay";
  page.reachedEnd();
  ASSERT_TRUE(until([&] { return page.cardCount() == 45; }));
  page.reachedEnd();
  ASSERT_TRUE(until([&] { return home->pageIndex == 3; }));
  test::settle();
  EXPECT_EQ(page.cardCount(), 45u);

  // A tap opens the detail page of that record.
  test::clickCentre(page.cardAt(1)->card());
  EXPECT_EQ(screen->pushed, (std::vector<std::string>{"detail 2"}));
  // The menu's entries carry the raw label keys.
  Gtk::Menu& menu = page.cardAt(0)->openMenu();
  auto items = menu.get_children();
  ASSERT_EQ(items.size(), 14u);
  EXPECT_EQ(dynamic_cast<Gtk::MenuItem*>(items[0])->get_label(), "开灯");
  EXPECT_EQ(dynamic_cast<Gtk::MenuItem*>(items[13])->get_label(), "导出");
  menu.popdown();
}

TEST_F(CompactScreens, MultiSelectionTicksCardsAndUnlocksTheCommandRow) {
  auto& page = homeOver(6);
  ASSERT_EQ(page.cardCount(), 6u);
  // All six rows fit in the view, so the loops over boundCards() below cover every row of the
  // list.
  ASSERT_EQ(page.boundCards().size(), 6u);
  for (auto* b : page.commandRow().buttons()) EXPECT_FALSE(b->get_sensitive());

  test::clickCentre(page.multipleChoiceButton());
  EXPECT_TRUE(home->isMultipleChoice.get());
  for (auto* c : page.boundCards()) EXPECT_TRUE(revealed(c->checkSlide()));
  for (auto* b : page.commandRow().buttons()) EXPECT_TRUE(b->get_sensitive());
  // The check box slides in, and a click at its centre would miss while it is still moving.
  ASSERT_TRUE(until([&] { return page.cardAt(2)->checkSlide().get_child_revealed(); }));
  test::settle();
  test::clickCentre(page.cardAt(2)->checkBox());
  test::clickCentre(page.cardAt(0)->checkBox());
  // The ids stand in the order of ticking, not of the list: row 2 was clicked first and has id 3,
  // then row 0 with id 1.
  EXPECT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{3, 1}));
  // The ticks survive a reload.
  blockOn(home->loadData());
  test::settle();
  EXPECT_TRUE(page.cardAt(2)->checkBox().get_active());
  EXPECT_TRUE(page.cardAt(0)->checkBox().get_active());

  test::clickCentre(*page.commandRow().buttons()[2]);
  ASSERT_FALSE(screen->alerts.empty());
  EXPECT_EQ(screen->alerts.back().second, "当前已经选择的Card : [3, 1]");
  EXPECT_TRUE(screen->pushed.empty()) << "nothing is sent or opened";

  test::clickCentre(page.multipleChoiceButton());
  test::settle();
  // Leaving multi-selection drops the selection in the view model, and the ticks on the cards have
  // to follow.
  EXPECT_TRUE(home->selectedIds.get().empty());
  for (auto* c : page.boundCards()) EXPECT_FALSE(c->checkBox().get_active());
  for (auto* b : page.commandRow().buttons()) EXPECT_FALSE(b->get_sensitive());

  // List mode: the empty picture only, and the filter button slides in.
  EXPECT_FALSE(revealed(page.filterButtonSlide()));
  test::clickCentre(page.viewButton());
  test::settle();
  EXPECT_EQ(page.listAreaShows(), "empty");
  EXPECT_TRUE(revealed(page.filterButtonSlide()));
  // The filter button is clickable only after its slide has ended, as with the check boxes above.
  ASSERT_TRUE(until([&] { return page.filterButtonSlide().get_child_revealed(); }));
  test::settle();
  test::clickCentre(page.filterButton());
  EXPECT_TRUE(revealed(page.filterBar().slide()));
  test::clickCentre(page.viewButton());
  test::settle();
  EXPECT_EQ(page.listAreaShows(), "cards");
  EXPECT_FALSE(revealed(page.filterBar().slide())) << "leaving list mode closes the filter bar";
}

// What the card of a row seeded by seedCurrent must read.
void expectShowsRow(MachineCard& card, std::size_t row) {
  const std::string ip = "127.0.3." + std::to_string(row + 1);
  EXPECT_EQ(card.ipLabel().get_text(), ip);
  // A reused card has to renew its accessible names along with its labels, or a screen reader
  // would announce the machine it showed before.
  EXPECT_EQ(card.card().get_accessible()->get_name(), ip);
  EXPECT_EQ(card.checkBox().get_accessible()->get_name(), ip);
  // Row 3 reads "103.25 TH/s", while row 4, seeded without a rate, reads "0 TH/s".
  EXPECT_EQ(card.valueLabel(0).get_text(), row % 5 == 4 ? "0 TH/s" : std::to_string(100 + row) + ".25 TH/s");
  EXPECT_EQ(card.valueLabel(1).get_text(), row % 5 == 4 ? "0 ℃" : "61 ℃");
}

TEST_F(CompactScreens, OnlyTheCardsInViewExistAndAreReboundAsTheListScrolls) {
  auto& page = homeOver(200);
  auto adj = page.cardScroller().get_vadjustment();
  // Scrolling to the end loads the next page.
  adj->set_value(adj->get_upper() - adj->get_page_size());
  ASSERT_TRUE(until([&] { return page.cardCount() == 40; }));
  // From 40 to 200 rows takes eight loads of twenty. Waiting for the count to rise in each round
  // makes a load that brings nothing fail the test instead of looping forever.
  while (page.cardCount() < 200) {
    const std::size_t had = page.cardCount();
    blockOn(home->loadData(true));
    ASSERT_TRUE(until([&] { return page.cardCount() > had; }));
  }
  test::settle();
  EXPECT_LT(page.cardWidgetCount(), 30u) << "200 rows, a few cards";
  // The scroll range covers all 200 rows although few have a card: one row height for each, plus
  // the padding at the top and at the bottom.
  EXPECT_DOUBLE_EQ(adj->get_upper(), 2 * VirtualCardList::kPad + 200.0 * page.cardList().rowHeight());

  test::clickCentre(page.multipleChoiceButton());
  ASSERT_NE(page.showCard(0), nullptr);
  ASSERT_TRUE(until([&] { return page.cardAt(3)->checkSlide().get_child_revealed(); }));
  test::settle();
  test::clickCentre(page.cardAt(1)->checkBox());
  test::clickCentre(page.cardAt(3)->checkBox());  // keeps the focus
  // Rows 1 and 3 have the ids 2 and 4.
  ASSERT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{2, 4}));

  // Forward, on to the last row, then back up, so cards are rebound in both scroll directions.
  for (std::size_t far : {150u, 199u, 60u}) {
    ASSERT_NE(page.showCard(far), nullptr);
    test::settle();
    const double top = adj->get_value(), bottom = top + adj->get_page_size();
    const int h = page.cardList().rowHeight();
    std::size_t inView = 0;
    for (MachineCard* card : page.boundCards()) {
      Gtk::Widget* w = card;
      auto row = page.cardList().rowOf(*w);
      ASSERT_TRUE(row.has_value());
      SCOPED_TRACE("row " + std::to_string(*row) + " after scrolling to " + std::to_string(far));
      expectShowsRow(*card, *row);
      // A card that once showed row 1 must not carry its tick to another row.
      EXPECT_EQ(card->checkBox().get_active(), *row == 1 || *row == 3);
      EXPECT_TRUE(revealed(card->checkSlide()));
      const double y = VirtualCardList::kPad + static_cast<double>(*row) * h;
      // Counts only rows that lie whole between the upper and the lower edge of the view.
      if (y >= top && y + h <= bottom) ++inView;
    }
    // One less than the rows that would fit, because the view can begin inside a row: a view 8.3
    // rows high that starts half-way through one holds only 7 whole rows.
    EXPECT_GE(inView, static_cast<std::size_t>(adj->get_page_size() / h) - 1);
    // Both rows are ticked, but only row 3 has the focus, from the last click. A tick alone does
    // not hold a card, since the selection lives in the view model.
    EXPECT_EQ(page.cardAt(1), nullptr) << "row 1 gave its card away";
    EXPECT_NE(page.cardAt(3), nullptr) << "the focused row keeps its card";
  }
  // Scrolled back: the ticks are those of the rows, not of the cards.
  ASSERT_NE(page.showCard(0), nullptr);
  test::settle();
  for (std::size_t row = 0; row < 6; ++row) EXPECT_EQ(page.cardAt(row)->checkBox().get_active(), row == 1 || row == 3);
  test::clickCentre(page.cardAt(2)->checkBox());
  EXPECT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{2, 4, 3}));

  // A reload of the same rows brings their new stored values to the cards.
  MachineLogModel changed = home->machineList.get()[0];
  // Saved under the same id, so the stored row changes and no new one is added.
  changed.temp = "77";
  blockOn(db().machineDao->saveMachineLog(changed));
  // Pulled at the top: page 1 again.
  g_signal_emit_by_name(page.cardScroller().gobj(), "edge-overshot", GTK_POS_TOP);
  // The signal was emitted by hand in place of a pull. The count falling from 200 to 20 shows that
  // page 1 has replaced the list and was not appended to it.
  ASSERT_TRUE(until([&] { return page.cardCount() == 20; }));
  test::settle();
  EXPECT_EQ(page.cardAt(0)->valueLabel(1).get_text(), "77 ℃");
  EXPECT_TRUE(page.cardAt(1)->checkBox().get_active());
  // The same twenty rows again: the cards stay and take the new values.
  Gtk::Widget* kept = page.cardAt(0);
  // This time the rows before and after the load are the same twenty, so the card has to be
  // updated in place; the pointer taken above proves that it was not replaced.
  changed.temp = "78";
  blockOn(db().machineDao->saveMachineLog(changed));
  blockOn(home->loadData());
  test::settle();
  EXPECT_EQ(page.cardAt(0), kept);
  EXPECT_EQ(page.cardAt(0)->valueLabel(1).get_text(), "78 ℃");
}

TEST_F(CompactScreens, TheKeyboardMovesCardByCardAndTheListFollows) {
  auto& page = homeOver(60, 3);
  ASSERT_EQ(page.cardCount(), 60u);
  // has_focus() is true only in a window that holds the input focus itself, so the window is made
  // active before any key is sent.
  test::activate(win.window());
  page.cardAt(0)->card().grab_focus();
  auto adj = page.cardScroller().get_vadjustment();
  const int h = page.cardList().rowHeight();
  // True when the row has a card, that card has the focus and the whole row lies in the view. The
  // half pixel allows for rounding of the scroll position.
  auto focusedRowInView = [&](std::size_t row) {
    MachineCard* card = page.cardAt(row);
    if (!card || !card->card().has_focus()) return false;
    const double y = VirtualCardList::kPad + static_cast<double>(row) * h;
    return y >= adj->get_value() && y + h <= adj->get_value() + adj->get_page_size() + 0.5;
  };
  for (int i = 0; i < 30; ++i) {
    test::pressKey(win.window(), GDK_KEY_Down);
    test::settle();
  }
  EXPECT_TRUE(focusedRowInView(30)) << "down to row 30, scrolled along";
  test::pressKey(win.window(), GDK_KEY_Tab);
  test::settle();
  EXPECT_TRUE(focusedRowInView(31));
  // Shift+Tab goes from row 31 back to 30, and Up from there to 29.
  test::pressKey(win.window(), GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  test::pressKey(win.window(), GDK_KEY_Up);
  test::settle();
  EXPECT_TRUE(focusedRowInView(29));
  // The focused card keeps its row while the list is scrolled away by the wheel.
  adj->set_value(adj->get_upper() - adj->get_page_size());
  test::settle();
  // Row 29 is far out of view by now. Its card must stay bound, because giving it to another row
  // would take the focus along to a different machine.
  ASSERT_NE(page.cardAt(29), nullptr);
  EXPECT_TRUE(page.cardAt(29)->card().has_focus());
  expectShowsRow(*page.cardAt(29), 29);
  test::pressKey(win.window(), GDK_KEY_Down);
  test::settle();
  EXPECT_TRUE(focusedRowInView(30)) << "the next key brings the focused row back";
  // The menu key opens the focused card's menu.
  test::pressKey(win.window(), GDK_KEY_Menu);
  test::settle();
  ASSERT_NE(page.cardAt(30)->menu(), nullptr);
  EXPECT_TRUE(page.cardAt(30)->menu()->get_visible());
  page.cardAt(30)->menu()->popdown();
  test::settle();

  // Page keys move by the cards that fit whole in the view, Home and End to
  // the loaded ends; every move clamps at an end and shows the focused card.
  const std::size_t screenful = static_cast<std::size_t>(adj->get_page_size()) / h;
  ASSERT_GE(screenful, 2u) << "a screenful must differ from one arrow step";
  // The last of the 60 rows, counted from 0. All of them are loaded already, so reaching the end
  // brings no further cards and the end stays where it is.
  const std::size_t last = 59;
  struct KeyCase {
    guint key;
    std::size_t start;
    std::size_t expected;
    bool scrolledAway;  // the wheel moved the view off the focused card first
  };
  // With three cards to a screenful, Page Down from row 10 would land on 13. From row 1 Page Up
  // stops at 0, from row 58 Page Down stops at 59, and a key pressed at the end itself leaves the
  // focus there but still scrolls the card into view.
  const KeyCase cases[] = {
      {GDK_KEY_Page_Down, 0, screenful, false},
      {GDK_KEY_Page_Down, 10, 10 + screenful, true},
      {GDK_KEY_KP_Page_Down, 10, 10 + screenful, false},
      {GDK_KEY_Page_Up, 40, 40 - screenful, false},
      {GDK_KEY_Page_Up, 1, 0, false},
      {GDK_KEY_Page_Down, last - 1, last, false},
      {GDK_KEY_Page_Down, last, last, true},
      {GDK_KEY_Page_Up, 0, 0, true},
      {GDK_KEY_Home, 40, 0, false},
      {GDK_KEY_End, 5, last, true},
      {GDK_KEY_End, last, last, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(gdk_keyval_name(c.key)) + " from row " + std::to_string(c.start));
    ASSERT_NE(page.showCard(c.start), nullptr);
    page.cardAt(c.start)->card().grab_focus();
    test::settle();
    if (c.scrolledAway) {
      // Scrolls to the far side: starts in the upper half get the bottom of the list, the others
      // the top, so the focused card is out of view when the key arrives.
      adj->set_value(c.start < 30 ? adj->get_upper() - adj->get_page_size() : 0);
      test::settle();
    }
    test::pressKey(win.window(), c.key);
    test::settle();
    EXPECT_TRUE(focusedRowInView(c.expected));
  }

  // A focused check box (multi-selection) moves along with its card.
  test::clickCentre(page.multipleChoiceButton());
  ASSERT_TRUE(home->isMultipleChoice.get());
  // The card is looked up anew on every try. The focus was last at row 59, so row 0 may have no
  // card until showCard() has scrolled there.
  ASSERT_TRUE(until([&] {
    MachineCard* first = page.showCard(0);
    return first && first->checkSlide().get_child_revealed();
  }));
  test::settle();
  // Accepts the focus on either the card or its check box. With neither focused it gives nullopt,
  // which fails the comparison below instead of being read as a row.
  auto focusedRow = [&]() -> std::optional<std::size_t> {
    for (MachineCard* card : page.boundCards())
      if (card->card().has_focus() || card->checkBox().has_focus()) return page.cardList().rowOf(*card);
    return std::nullopt;
  };
  // Reads the row height again rather than using h, which was taken before multi-selection was
  // switched on.
  auto rowInView = [&](std::size_t row) {
    const int rh = page.cardList().rowHeight();
    const double y = VirtualCardList::kPad + static_cast<double>(row) * rh;
    return y >= adj->get_value() && y + rh <= adj->get_value() + adj->get_page_size() + 0.5;
  };
  page.cardAt(0)->checkBox().grab_focus();
  // Each key starts where the one before ended: from row 0 down a screenful, on to row 59, and
  // back to row 0.
  const std::pair<guint, std::size_t> checkBoxMoves[] = {
      {GDK_KEY_Page_Down, screenful}, {GDK_KEY_End, last}, {GDK_KEY_Home, 0}};
  for (auto [key, expected] : checkBoxMoves) {
    SCOPED_TRACE(gdk_keyval_name(key));
    test::pressKey(win.window(), key);
    test::settle();
    EXPECT_EQ(focusedRow(), expected);
    EXPECT_TRUE(rowInView(expected));
  }
  ASSERT_NE(page.showCard(last), nullptr);
  page.cardAt(last)->checkBox().grab_focus();
  test::pressKey(win.window(), GDK_KEY_End);
  test::settle();
  EXPECT_TRUE(page.cardAt(last)->checkBox().has_focus()) << "clamped: the check box keeps the focus";
}

// The keyboard reaches the list's very end as the wheel does, so the next
// page is loaded there too: End, and Down onto the last card.
TEST_F(CompactScreens, TheKeyboardAtTheLastCardLoadsTheNextPage) {
  // Of 45 rows 20 are loaded, which leaves two pages: one for End to bring in and one for Down.
  auto& page = homeOver(45);
  ASSERT_EQ(page.cardCount(), 20u);
  test::activate(win.window());
  page.cardAt(0)->card().grab_focus();
  test::pressKey(win.window(), GDK_KEY_End);
  ASSERT_TRUE(until([&] { return page.cardCount() == 40; })) << "End did not reach the end of the list";
  test::settle();
  // Row 38 is the last but one of 40, so a single Down lands on row 39, the end of the loaded
  // list.
  ASSERT_NE(page.showCard(38), nullptr);
  page.cardAt(38)->card().grab_focus();
  test::settle();
  test::pressKey(win.window(), GDK_KEY_Down);
  ASSERT_TRUE(until([&] { return page.cardCount() == 45; })) << "Down onto the last card did not load more";
  test::settle();
  // Appending rows 40 to 44 must not rebind the focused card or move the focus.
  ASSERT_NE(page.cardAt(39), nullptr);
  EXPECT_TRUE(page.cardAt(39)->card().has_focus()) << "the focus stays where the keys left it";
}

TEST_F(CompactScreens, TheSearchBarSearchesAndClosingItShowsEveryCardAgain) {
  auto& page = homeOver(45);
  test::clickCentre(page.searchButton());
  ASSERT_TRUE(until([&] { return page.searchBar().slide().get_child_revealed(); }));
  test::settle();
  // The blanks around the address are trimmed, as the stored search text shows below.
  page.searchBar().entry().set_text(" 127.0.3.4 ");
  test::clickCentre(page.searchBar().searchButton());
  ASSERT_TRUE(until([&] { return page.cardCount() == 7; }));  // .4 and .40 to .45
  EXPECT_EQ(home->searchContent.get(), "127.0.3.4");
  page.searchBar().entry().set_text("127.0.3.2，127.0.3.9");
  test::clickCentre(page.searchBar().searchButton());
  ASSERT_TRUE(until([&] { return page.cardCount() == 2; }));
  // The same button closes the bar when pressed again. That empties the field and drops the
  // search, so the list returns to its first twenty cards.
  test::clickCentre(page.searchButton());
  ASSERT_TRUE(until([&] { return page.cardCount() == 20; }));
  EXPECT_EQ(page.searchBar().entry().get_text(), "");
}

TEST_F(CompactScreens, APageMadeOverLoadedRecordsOpensOnItsCards) {
  startCompact();
  seedCurrent(3);
  blockOn(home->loadData());
  // The records are in the view model before the page exists, and no change will follow. The page
  // has to read the current list while it is built; reacting to later changes alone would leave it
  // empty.
  auto& page = show(new HomePage(screen));
  EXPECT_EQ(page.listAreaShows(), "cards");
  ASSERT_EQ(page.boundCards().size(), 3u);
  expectShowsRow(*page.boundCards()[2], 2);
}

TEST_F(CompactScreens, TheEmptyListShowsThePicture) {
  startCompact();
  auto& page = show(new HomePage(screen));
  test::settle();
  EXPECT_EQ(page.cardCount(), 0u);
  EXPECT_TRUE(page.boundCards().empty());
  EXPECT_EQ(page.listAreaShows(), "empty");
}

TEST_F(CompactScreens, TheDetailPageListsEveryValueAndRereadsTheMachine) {
  startServices();
  MachineLogModel r;
  r.id = 9;
  r.ip = "127.0.250.77";  // nothing listens there
  r.dna = "";
  r.updateAt = 1700000000000;
  auto& page = show(new MachineDetailPage(r, screen));
  ASSERT_EQ(page.lines().size(), MachineLogModel::kColumnCount);
  EXPECT_EQ(page.lines()[0].key->get_text(), "id");
  for (const auto& line : page.lines()) {
    if (line.key->get_text() == "dna") {
      EXPECT_EQ(line.value, nullptr) << "an empty value shows the key alone";
    }
    if (line.key->get_text() == "status") {
      EXPECT_EQ(dynamic_cast<Gtk::Label*>(line.value->get_child())->get_text(), "null");
    }
  }
  EXPECT_FALSE(page.rawAnswerShown());
  EXPECT_EQ(page.appBar().title().get_text(), "127.0.250.77");

  // The flag is set from the signal because the button may be insensitive only briefly; checking
  // the button itself in a loop could miss that moment.
  bool sawInsensitive = false;
  page.refreshButton().property_sensitive().signal_changed().connect([&] {
    if (!page.refreshButton().get_sensitive()) sawInsensitive = true;
  });
  test::clickCentre(page.refreshButton());
  EXPECT_TRUE(until([&] { return sawInsensitive; })) << "insensitive while reading";
  ASSERT_TRUE(until([&] { return page.refreshButton().get_sensitive(); }));
  ASSERT_FALSE(screen->alerts.empty());
  EXPECT_EQ(screen->alerts.back().second, "未连接到机器请稍后再试");
  // A failed read brings no raw answer, so that part of the page stays hidden.
  EXPECT_FALSE(page.rawAnswerShown());
}

TEST_F(CompactScreens, TheReportShowsTheRingAndItsLegendOnlyWithValues) {
  startCompact();
  auto& page = show(new ReportPage());
  EXPECT_FALSE(page.chartShown());
  std::vector<MachineLogModel> records;
  // Rates of 0.00, 1.00, 2.00, 3.00 and 4.00.
  for (int i = 0; i < 5; ++i) {
    MachineLogModel m;
    m.id = i + 1;
    m.placeId = placeId();
    m.ip = "127.0.4." + std::to_string(i + 1);
    m.ghsspd = std::to_string(i) + ".00";
    records.push_back(m);
  }
  blockOn(db().machineDao->saveBatchMachineLog(records));
  run(home->doInit());
  test::settle();
  ASSERT_TRUE(page.chartShown());
  std::vector<std::string> legend;
  for (auto* l : page.legend()) legend.push_back(l->get_text());
  // A rate on a border counts in the class that starts there. Of the five rates, 0 falls in the
  // first class, 1 in "0 - 2.0", 2 in "2.0 - 3.0", and 3 and 4 in ">= 3.0", which makes 20, 20, 20
  // and 40 percent.
  EXPECT_EQ(legend, (std::vector<std::string>{"0", "0 - 2.0", "2.0 - 3.0", ">= 3.0"}));
  EXPECT_EQ(page.chart().targetShares(), (std::array<double, 4>{20, 20, 20, 40}));

  // Deleted behind the view model's back, so the chart learns of it only with the next doInit().
  sql("DELETE FROM tb_machine_log");
  run(home->doInit());
  test::settle();
  EXPECT_FALSE(page.chartShown()) << "an emptied table empties the chart";
}

TEST_F(CompactScreens, TheSettingsPageFollowsModePlaceAndScan) {
  startCompact();
  auto& page = show(new SettingPage(screen));
  EXPECT_TRUE(page.modeRadio(0).get_active());
  EXPECT_EQ(page.placeRowLabel().get_text(), tr("当前场地") + " : Default Farm");
  EXPECT_TRUE(page.segmentRow().get_visible());
  EXPECT_TRUE(page.scanButton().get_visible());
  EXPECT_TRUE(page.scanButton().get_sensitive());
  EXPECT_FALSE(page.progressBar().get_visible());

  // Set by hand in place of a real scan. The widgets are checked on the next lines without turning
  // the loop, so the page has to follow the value at once.
  setting->isScanning.set(true);
  EXPECT_TRUE(page.progressBar().get_visible());
  EXPECT_FALSE(page.scanButton().get_sensitive());
  setting->isScanning.set(false);
  EXPECT_FALSE(page.progressBar().get_visible());
  EXPECT_TRUE(page.scanButton().get_sensitive());

  // Mode 1 works without places: choosing it is stored and hides the place row, the segment row
  // and the scan button, which return with mode 0.
  test::clickCentre(page.modeRadio(1));
  EXPECT_EQ(setting->usageMode.get(), 1);
  EXPECT_EQ(storedRecord()["usageModel"], 1);
  EXPECT_FALSE(page.placeRow().get_visible());
  EXPECT_FALSE(page.segmentRow().get_visible());
  EXPECT_FALSE(page.scanButton().get_visible());
  test::clickCentre(page.modeRadio(0));
  EXPECT_TRUE(page.placeRow().get_visible());

  test::clickCentre(page.placeRow());
  test::clickCentre(page.segmentRow());
  EXPECT_EQ(screen->pushed, (std::vector<std::string>{"places", "segments"}));

  // Deleting the current place leaves none chosen. The place row stays with a dash for the name,
  // but segments and scanning belong to a place and are hidden.
  setting->delPlace(*setting->currentPlace.get());
  test::settle();
  EXPECT_EQ(page.placeRowLabel().get_text(), tr("当前场地") + " :  - ");
  EXPECT_FALSE(page.segmentRow().get_visible());
  EXPECT_FALSE(page.scanButton().get_visible());
}

TEST_F(CompactScreens, ThePlacesPageChoosesAddsAndDeletesPlaces) {
  startCompact();
  auto& page = show(new MiningPlaceConfigPage());
  ASSERT_EQ(page.rows().size(), 1u);
  EXPECT_TRUE(page.rows()[0].radio->get_active());

  // Queued before the click, because the fake screen answers the text dialog from this list.
  screen->typed.push_back({"Farm B"});
  test::clickCentre(page.addButton());
  ASSERT_TRUE(until([&] { return page.rows().size() == 2; }));
  test::settle();
  test::clickCentre(*page.rows()[1].radio);
  EXPECT_EQ(setting->currentPlace.get()->placeName, "Farm B");
  EXPECT_TRUE(page.rows()[1].radio->get_active());

  // The answer to the question whether to delete.
  screen->answers.push_back(true);
  test::clickCentre(*page.rows()[1].remove);
  ASSERT_TRUE(until([&] { return page.rows().size() == 1; }));
  // The remaining place is not chosen in its stead; the user has to pick one.
  EXPECT_FALSE(setting->currentPlace.get().has_value());
  EXPECT_FALSE(page.rows()[0].radio->get_active()) << "no radio is selected without a current place";
  // As many closes as shows, so no spinner is left covering the window.
  EXPECT_EQ(screen->spinnerShown, screen->spinnerClosed);
}

TEST_F(CompactScreens, TheSegmentPageAddsCountsSwitchesAndDeletesSegments) {
  startCompact();
  auto& page = show(new ScanNetworkConfigPage());
  EXPECT_EQ(page.header().get_text(), tr("场地") + ": Default Farm");
  EXPECT_TRUE(page.rows().empty());

  // Two tries in one dialog: the empty text is turned down with a message, then the range is
  // accepted. That is why a single dialog is recorded below, with the refusal as its first
  // verdict.
  screen->typed.push_back({"", "127.0.0.1-3"});
  test::clickCentre(page.addButton());
  ASSERT_TRUE(until([&] { return page.rows().size() == 1; }));
  ASSERT_EQ(screen->dialogs.size(), 1u);
  EXPECT_EQ(screen->dialogs[0].verdicts[0], tr("请输入网段"));
  EXPECT_TRUE(page.rows()[0].enable->get_active());

  clickShown(*page.rows()[0].text);
  ASSERT_TRUE(until([&] { return !screen->alerts.empty(); }));
  EXPECT_EQ(screen->alerts.back().second, "3");

  clickShown(*page.rows()[0].enable);
  test::settle();
  // A segment switched off stays in the list but no longer counts among those to scan.
  EXPECT_TRUE(setting->getCurrentEnableSegment().empty());
  EXPECT_FALSE(page.rows()[0].enable->get_active());

  screen->answers.push_back(true);
  test::clickCentre(*page.rows()[0].remove);
  ASSERT_TRUE(until([&] { return page.rows().empty(); }));
  EXPECT_EQ(screen->spinnerShown, screen->spinnerClosed);
}

TEST_F(CompactScreens, TheTextDialogKeepsItsFieldUntilTheValidatorAccepts) {
  auto gtkScreen = std::make_shared<GtkCompactScreen>();
  auto validator = [](const std::string& t) -> std::optional<std::string> {
    if (t.empty()) return std::string("请输入网段");
    return std::nullopt;
  };
  // The outer optional tells whether the dialog has ended at all, the inner one holds its answer,
  // which may itself be nothing.
  std::optional<std::optional<std::string>> result;
  auto run = [](std::shared_ptr<GtkCompactScreen> s, CompactScreen::Validator v,
                std::optional<std::optional<std::string>>* out) -> Task<void> {
    auto asked = s->textDialog("新增", "请输入新扫描网段", std::move(v));
    *out = co_await std::move(asked);
  };
  spawn(run(gtkScreen, validator, &result));
  test::settle();
  const LayerHandle dialog = gtkScreen->lastTextDialog();
  ASSERT_TRUE(win.stack.isOpen(dialog));
  auto* root = win.stack.rootOf(dialog);
  // Searches the dialog's widgets depth first by name and gives null when none matches, so the
  // three pointers are asserted before use.
  auto find = [&](const char* name) -> Gtk::Widget* {
    std::function<Gtk::Widget*(Gtk::Widget*)> walk = [&](Gtk::Widget* w) -> Gtk::Widget* {
      if (w->get_name() == name) return w;
      if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (auto* child : c->get_children())
          if (auto* f = walk(child)) return f;
      return nullptr;
    };
    return walk(root);
  };
  auto* entry = dynamic_cast<Gtk::Entry*>(find("compact-text-dialog-entry"));
  auto* ok = dynamic_cast<Gtk::Button*>(find("compact-text-dialog-ok"));
  auto* error = dynamic_cast<Gtk::Label*>(find("compact-text-dialog-error"));
  ASSERT_TRUE(entry && ok && error);
  test::clickCentre(*ok);
  EXPECT_TRUE(win.stack.isOpen(dialog)) << "an empty text keeps the dialog open";
  EXPECT_TRUE(error->get_visible());
  EXPECT_EQ(error->get_text(), "请输入网段");
  entry->set_text("127.0.0.1");
  // The message goes as soon as the text changes, before OK is pressed again.
  EXPECT_FALSE(error->get_visible()) << "the message follows the text";
  test::clickCentre(*ok);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::optional<std::string>("127.0.0.1"));

  // The spinner covers the window until it is closed, once per show.
  gtkScreen->showSpinner();
  // Two shows need two closes: after the first close one user of the spinner is left and the layer
  // stays, and only the second removes it.
  gtkScreen->showSpinner();
  const LayerHandle spinner = gtkScreen->spinnerLayer();
  EXPECT_TRUE(win.stack.isOpen(spinner));
  gtkScreen->closeSpinner();
  EXPECT_TRUE(win.stack.isOpen(spinner));
  gtkScreen->closeSpinner();
  EXPECT_FALSE(win.stack.isOpen(spinner));
}

}  // namespace
}  // namespace quelt
