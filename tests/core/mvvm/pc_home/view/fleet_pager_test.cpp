// The pager row of the fleet page with its real controller: the navigator
// for a table of record counts and positions, the page-size menu, and the
// place and IP-range panels with a tap outside.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"

namespace quelt {
namespace {

using test::FleetPageTest;
using test::settle;

// Drives the pager row of a built fleet page and checks what its widgets show and what the
// controller ends up holding. The table test plants a count and a page number through probe(), so
// no records need to exist. The button and page-size tests seed 1001 records before build(),
// because the first page is already loaded when build() returns. Clicks start work that ends
// later, so the tests wait on the controller's value first and read the grid after waitIdle().
struct PagerCase {
  std::int64_t records;
  int page;  // one-based, as the controller holds it
  const char* pill;
  // Expected sensitivity in pairs: back stands for first and previous, forward for next and last.
  bool back, forward;
};

TEST_F(FleetPageTest, PagerFollowsTheCountAndThePage) {
  build();
  // A page holds 500 rows here, so 1000 records fill exactly 2 pages and 1001 need a third. No
  // records still count as one page. In the last case the pill shows page 6 as it is, without
  // clamping, and forward stays off.
  const PagerCase cases[] = {
      {0, 1, "1 / 1", false, false},   {1000, 1, "1 / 2", false, true}, {1000, 2, "2 / 2", true, false},
      {1001, 1, "1 / 3", false, true}, {1001, 2, "2 / 3", true, true},  {1001, 3, "3 / 3", true, false},
      {1001, 6, "6 / 3", true, false},  // beyond the last page
  };
  auto& nav = page->pagerNav();
  for (const auto& c : cases) {
    probe().dataCount() = c.records;
    probe().currentPage() = c.page;
    // The row is told by its region name to redraw; the test doesn't count on the two assignments
    // doing that.
    probe().regions().update({"data_pager"});
    settle();
    SCOPED_TRACE(std::to_string(c.records) + " records, page " + std::to_string(c.page));
    EXPECT_EQ(nav.pill().get_text(), c.pill);
    EXPECT_EQ(nav.total().get_text(), "Total: " + std::to_string(c.records));
    EXPECT_EQ(nav.firstButton().get_sensitive(), c.back);
    EXPECT_EQ(nav.previousButton().get_sensitive(), c.back);
    EXPECT_EQ(nav.nextButton().get_sensitive(), c.forward);
    EXPECT_EQ(nav.lastButton().get_sensitive(), c.forward);
  }
  // The toolkit's English labels in both languages.
  I18n::instance().setLanguage("zh");
  settle();
  EXPECT_EQ(nav.firstButton().get_tooltip_text(), "First page");
  EXPECT_EQ(nav.lastButton().get_tooltip_text(), "Last page");
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(nav.total().get_text().rfind("Total: ", 0), 0u);
}

TEST_F(FleetPageTest, PagerButtonsLoadTheirPage) {
  // Two full pages of 500 and one record over, so the last page is told apart by its single row.
  test::seed(PlaceService::to().currentPlaceId(), 1001);
  build();
  ASSERT_EQ(controller().dataCount(), 1001);
  auto& nav = page->pagerNav();
  test::clickCentre(nav.lastButton());
  ASSERT_TRUE(test::waitUntil([&] { return controller().currentPage() == 3; }));
  waitIdle();
  EXPECT_EQ(page->grid()->rowCount(), 1u);
  EXPECT_EQ(nav.pill().get_text(), "3 / 3");
  test::clickCentre(nav.previousButton());
  ASSERT_TRUE(test::waitUntil([&] { return controller().currentPage() == 2; }));
  test::clickCentre(nav.firstButton());
  ASSERT_TRUE(test::waitUntil([&] { return controller().currentPage() == 1; }));
  waitIdle();
  EXPECT_EQ(page->grid()->rowCount(), 500u);
}

TEST_F(FleetPageTest, PageSizeMenuHighlightsTheSizeAndOnlyAChangeReloads) {
  test::seed(PlaceService::to().currentPlaceId(), 1001);
  build();
  auto& button = page->rowsPerPageButton();
  EXPECT_EQ(button.shown(), 500);
  test::clickCentre(button);
  settle();
  ASSERT_NE(button.menu(), nullptr);
  std::vector<std::string> items, current;
  for (auto* child : button.menu()->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    items.push_back(item->get_label());
    // Collecting the labels catches a second highlighted item as well as a missing one.
    if (item->get_style_context()->has_class("current")) current.push_back(item->get_label());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"500", "1000", "2000"}));
  EXPECT_EQ(current, (std::vector<std::string>{"500"}));
  button.menu()->popdown();

  // The size already shown changes nothing.
  probe().currentPage() = 2;
  // Page 2 was planted as a marker: a real change of size goes back to page 1, as checked below,
  // so a surviving 2 shows that nothing was reloaded.
  button.choose(500);
  waitIdle();
  EXPECT_EQ(controller().currentPage(), 2);

  button.choose(1000);
  EXPECT_EQ(button.shown(), 1000);  // at once
  ASSERT_TRUE(test::waitUntil([&] { return controller().rowsPerPage() == 1000; }));
  waitIdle();
  EXPECT_EQ(controller().currentPage(), 1);
  EXPECT_EQ(page->grid()->rowCount(), 1000u);
  EXPECT_EQ(page->pagerNav().pill().get_text(), "1 / 2");

  // A size outside the list shows as 500.
  CustomDataPagerRowsPerPage fresh([](int) {});
  fresh.update(750);
  EXPECT_EQ(fresh.shown(), 500);
}

TEST_F(FleetPageTest, PlaceAndIpRangePanelsOpenAboveTheirChipAndATapOutsideClosesThem) {
  build();
  auto& places = PlaceService::to();
  // A copy, so the later comparisons use the place as it was before the tap.
  const auto place = *places.currentPlace();
  test::setPlaceSegments({"127.0.3.1-20", "127.0.4.1-20"});

  auto& chip = page->placeChip();
  EXPECT_EQ(chip.text().get_text(), "Farm: " + place.placeName.value_or(""));
  test::clickCentre(chip);
  settle();
  ASSERT_TRUE(chip.isOpen());
  auto* panel = chip.panel();
  ASSERT_NE(panel, nullptr);
  // Pinned by its lower-left corner to the chip's upper-left corner.
  int px = 0, py = 0, cx = 0, cy = 0;
  panel->translate_coordinates(window->stack, 0, 0, px, py);
  chip.translate_coordinates(window->stack, 0, 0, cx, cy);
  EXPECT_NEAR(px, cx, 1);
  // Both points are in the stack's coordinates, with y growing downwards. A panel 160 high above a
  // chip at y 860 must start at 700.
  EXPECT_NEAR(py + panel->get_allocated_height(), cy, 1);
  EXPECT_EQ(panel->get_allocated_width(), 220);
  EXPECT_LE(panel->get_allocated_height(), 160);
  // Tapping the current place closes the panel and changes nothing.
  auto* line = dynamic_cast<Gtk::Button*>(
      dynamic_cast<Gtk::Container*>(chip.content())->get_children().front());
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->get_style_context()->has_class("current"));
  line->clicked();
  settle();
  EXPECT_FALSE(chip.isOpen());
  EXPECT_EQ(places.currentPlaceId(), place.id.value_or(""));

  auto& segments = page->segmentChip();
  test::clickCentre(segments);
  settle();
  ASSERT_TRUE(segments.isOpen());
  auto lines = dynamic_cast<Gtk::Container*>(segments.content())->get_children();
  // One line for each of the two segments set above.
  ASSERT_EQ(lines.size(), 2u);
  auto* first = dynamic_cast<Gtk::CheckButton*>(lines.front());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->get_active());
  first->clicked();
  settle();
  // Switched, stored, and the panel stays open for the next one.
  EXPECT_TRUE(segments.isOpen());
  // Each default is the value that fails its check, so a segment without a stored flag can't pass.
  EXPECT_FALSE(places.segmentList().front().enable.value_or(true));
  EXPECT_TRUE(places.segmentList().back().enable.value_or(false));

  // A tap outside the panel closes it without a change.
  test::click(window->stack, window->stack.get_allocated_width() - 20, 20);
  settle();
  EXPECT_FALSE(segments.isOpen());
  EXPECT_FALSE(places.segmentList().front().enable.value_or(true));
  test::setPlaceSegments({});
}

TEST_F(FleetPageTest, EmptyPanelsSayWhereToAddPlacesAndSegments) {
  build();
  test::setPlaceSegments({});
  auto& segments = page->segmentChip();
  segments._togglePanel();
  settle();
  // Without segments the content is a plain label in place of the container of check buttons.
  auto* label = dynamic_cast<Gtk::Label*>(segments.content());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "No segments, go to Settings to add one");
  segments._togglePanel();
  settle();
  EXPECT_FALSE(segments.isOpen());
}

}  // namespace
}  // namespace quelt
