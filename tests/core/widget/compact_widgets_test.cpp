// The compact screens' bars and buttons on a real window.

#include <gtest/gtest.h>

#include "core/widget/compact_bars.h"
#include "core/widget/gtk_harness.h"
#include "core/widget/icon_button_widget.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Each test gets its own window and mounts one widget as the base page through place(), then
// drives it with real clicks and keys. The tests create their widgets in the body, after win has
// brought GTK up.
class CompactWidgets : public testing::Test {
 protected:
  // Takes a freshly allocated widget and hands it to the page box through Gtk::manage, so the
  // returned reference is good only while that page lives. Shrink packing keeps the widget at its
  // requested height, and settling first gives it the allocation that clickCentre aims by.
  template <class W>
  W& place(W* widget) {
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->pack_start(*Gtk::manage(widget), Gtk::PACK_SHRINK);
    win.stack.setBasePage(page);
    test::settle();
    return *widget;
  }
  // The natural height the widget asks for, whatever it is allocated.
  static int requestedHeight(Gtk::Widget& w) {
    int min = 0, nat = 0;
    w.get_preferred_height(min, nat);
    return nat;
  }
  // Waits until a slide has ended where it is going.
  static bool slid(Gtk::Revealer& r) {
    // The reveal target changes at once, while get_child_revealed follows only when the transition
    // ends, so equality means a finished slide in either direction.
    return test::waitUntil([&] { return r.get_child_revealed() == r.get_reveal_child(); });
  }
  test::TestWindow win{800, 600};
};

TEST_F(CompactWidgets, TheFilterBarKeepsItsChipsAcrossHidingAndTellsTheHandlerFirst) {
  std::vector<std::pair<std::string, bool>> told;
  // Null until place() has returned; the handler dereferences it, so no click may come before the
  // assignment below.
  FilterBarWidget* bar = nullptr;
  auto& b = place(new FilterBarWidget(true, [&](const std::string& field, bool selected) {
    // The handler hears before the bar has stored the new selection.
    told.emplace_back(field, selected);
    // The click is already recorded, so the count equals the index of the clicked chip: the second
    // click makes it 2 and checks chip 2. The bar must still report the old value, true, against
    // the new false.
    EXPECT_NE(bar->selected(told.size() == 1 ? 1 : told.size()), selected);
  }));
  bar = &b;
  ASSERT_EQ(FilterBarWidget::chips().size(), 15u);
  EXPECT_EQ(std::string(FilterBarWidget::chips()[0].field), "DNA_FIELD");
  EXPECT_EQ(std::string(FilterBarWidget::chips()[14].field), "BOOTBY_FIELD");
  for (std::size_t i = 0; i < 15; ++i) EXPECT_TRUE(b.selected(i)) << i;

  // The order matters, because the handler derives the chip index from the number of clicks so
  // far.
  for (std::size_t i : {1u, 2u, 3u}) test::clickCentre(b.chipButton(i));
  EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{
                      {"ELAPSED_FIELD", false}, {"THSAV_FIELD", false}, {"TEMP_FIELD", false}}));
  b.setVisibleFlag(false);
  ASSERT_TRUE(slid(b.slide()));
  EXPECT_EQ(requestedHeight(b), 0) << "hidden, it takes no room";
  b.setVisibleFlag(true);
  ASSERT_TRUE(slid(b.slide()));
  // Chips 1 to 3 stay off after the hide and show; 0 and 4 to 14 stay on.
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(b.selected(i), i < 1 || i > 3) << i;
  EXPECT_FALSE(b.chipButton(2).get_active());
}

TEST_F(CompactWidgets, TheSearchBarSearchesByItsButtonOnlyAndEmptiesWhenHidden) {
  std::vector<std::string> searches;
  auto& s = place(new SearchBarWidget(true, "搜索IP", [&](const std::string& t) { searches.push_back(t); }));
  EXPECT_EQ(s.entry().get_placeholder_text(), "搜索IP");
  s.entry().set_text("127.0.0.5");
  s.entry().grab_focus();
  test::pressKey(s.entry(), GDK_KEY_Return);
  EXPECT_TRUE(searches.empty()) << "Enter does not search";
  test::clickCentre(s.searchButton());
  // Hidden and shown again without a wait: the text must go even when the slide had no time to
  // finish. The wait below lets the button reach its place before it is clicked.
  s.setVisibleFlag(false);
  s.setVisibleFlag(true);
  ASSERT_TRUE(slid(s.slide()));
  EXPECT_EQ(s.entry().get_text(), "");
  test::clickCentre(s.searchButton());
  // An empty entry is searched too, so the second click reports an empty string.
  EXPECT_EQ(searches, (std::vector<std::string>{"127.0.0.5", ""}));
}

TEST_F(CompactWidgets, AnIconButtonTurnsHalfATurnAndBack) {
  std::vector<bool> states;
  auto& b = place(new IconButtonWidget("view-sort-descending-symbolic", "view-sort-ascending-symbolic",
                                       [&](bool s) { states.push_back(s); }, "Sort"));
  EXPECT_FALSE(b.state());
  EXPECT_EQ(b.get_tooltip_text(), "Sort");
  test::clickCentre(b);
  // The target jumps with the click while turn() catches up frame by frame. Both ends are exact in
  // binary, so the waits can compare with ==.
  EXPECT_EQ(b.turnTarget(), 0.5);
  ASSERT_TRUE(test::waitUntil([&] { return b.turn() == 0.5; }));
  test::clickCentre(b);
  EXPECT_EQ(b.turnTarget(), 0.0);
  ASSERT_TRUE(test::waitUntil([&] { return b.turn() == 0.0; }));
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(CompactWidgets, ASlideCreatedHiddenTakesNoRoomUntilShown) {
  auto* child = Gtk::manage(new Gtk::Label("chips"));
  // The -1 leaves the width to the label; 40 is the height that the shown slide must request and
  // receive.
  child->set_size_request(-1, 40);
  auto& slide = place(new TranslateAnimationWidget(*child, false));
  EXPECT_EQ(requestedHeight(slide), 0);
  slide.setVisibleFlag(true);
  ASSERT_TRUE(slid(slide));
  EXPECT_EQ(requestedHeight(slide), 40);
  EXPECT_EQ(slide.get_allocated_height(), 40);
}

}  // namespace
}  // namespace quelt
