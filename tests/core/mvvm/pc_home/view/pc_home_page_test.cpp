// The fleet page's frame under Xvfb with its real controller: scan bar,
// header, chips, toolbar and monitor pill as the controller's state and
// regions drive them; the filter button's guard; the grid area's pictures.

#include <gtest/gtest.h>

#include <functional>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"

namespace quelt {
namespace {

using test::FleetPageTest;
using test::settle;

// Checks the frame around the grid: what its widgets show for a given controller state, and what
// its controls do to the controller. The table cases pair a function that plants state through the
// probe with one that checks the page, and one parameterised test runs them all. Planted fields
// are followed by an update of the named regions and settle() before anything is read. The
// separate tests below work the real controls, and those that start a load or a stop wait for the
// controller before looking at the page.
struct FrameCase {
  const char* name;
  // Takes the probe by value; what a case writes through it still reaches the one controller
  // behind the page.
  std::function<void(PcHomeControllerProbe)> given;
  std::function<void(PcHomePage&)> shows;
};

// Cases print as their names.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Adds only the parameter. The page is not built here but at the start of the test body.
class FleetPageFrame : public FleetPageTest, public testing::WithParamInterface<FrameCase> {};

// The address is the same for any id, which is enough where only the number of selected rows
// matters.
GridRow rowWithId(std::int64_t id) { return GridRow{{"id", id}, {"ip", "127.0.3.1"}}; }

// Each entry holds a name, the state to plant and the checks. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
const FrameCase kFrameCases[] = {
    {"NoScanNoBar", [](PcHomeControllerProbe) {},
     [](PcHomePage& p) {
       EXPECT_FALSE(p.scanBar().get_reveal_child());
       EXPECT_EQ(p.scanButton().get_label(), "Rescan");
     }},
    {"ScanStartsAtZeroOfTotal",
     [](PcHomeControllerProbe c) {
       c.setIsScanning(true, "test");
       c.allScanCount() = 250;
       c.scanCounter() = 0;
     },
     [](PcHomePage& p) {
       EXPECT_TRUE(p.scanBar().get_reveal_child());
       EXPECT_EQ(p.scanTotal().get_text(), "250");
       EXPECT_EQ(p.scanScanned().get_text(), "0");
       EXPECT_DOUBLE_EQ(p.scanProgress().get_fraction(), 0.0);
       EXPECT_EQ(p.scanButton().get_label(), "Stop Scan");
     }},
    {"EmptyBarWhileTotalIsZero",
     [](PcHomeControllerProbe c) {
       c.setIsScanning(true, "test");
       c.allScanCount() = 0;
       c.scanCounter() = 3;
     },
     [](PcHomePage& p) {
       // 3 scanned of a total of 0 is capped to 0, and the fraction is 0 rather than a division by
       // zero.
       EXPECT_EQ(p.scanScanned().get_text(), "0");
       EXPECT_DOUBLE_EQ(p.scanProgress().get_fraction(), 0.0);
     }},
    {"ScannedBeyondTotalShowsTotalAndFullBar",
     [](PcHomeControllerProbe c) {
       c.setIsScanning(true, "test");
       c.allScanCount() = 10;
       c.scanCounter() = 14;
     },
     [](PcHomePage& p) {
       // 14 scanned of 10 is capped at the total, so the bar ends at exactly 1.0.
       EXPECT_EQ(p.scanScanned().get_text(), "10");
       EXPECT_DOUBLE_EQ(p.scanProgress().get_fraction(), 1.0);
     }},
    {"NothingSelected", [](PcHomeControllerProbe) {},
     [](PcHomePage& p) {
       EXPECT_EQ(p.selectionLabel().get_text(), "Selected: 0    Please select");
       EXPECT_DOUBLE_EQ(p.selectionLabel().get_opacity(), 0.6);
       // The count comes first, as the loop below would pass on an empty list.
       ASSERT_EQ(p.commandButtons().buttons().size(), 14u);
       for (auto* b : p.commandButtons().buttons()) EXPECT_FALSE(b->get_sensitive());
     }},
    {"OneSelectedEnablesAllFourteen",
     [](PcHomeControllerProbe c) { c.selectedRows().put(7, rowWithId(7)); },
     [](PcHomePage& p) {
       EXPECT_EQ(p.selectionLabel().get_text(), "Selected: 1");
       EXPECT_DOUBLE_EQ(p.selectionLabel().get_opacity(), 1.0);
       for (auto* b : p.commandButtons().buttons()) EXPECT_TRUE(b->get_sensitive());
     }},
    {"NoFilterNoChips", [](PcHomeControllerProbe) {},
     [](PcHomePage& p) {
       EXPECT_EQ(p.filterButton().get_label(), "Filter");
       EXPECT_FALSE(p.chips().get_visible());
     }},
    {"CpuAndWorkerGroupsInChipOrder",
     [](PcHomeControllerProbe c) {
       c.activeGridFilter().workers = {"alpha", "beta"};
       c.activeGridFilter().cpus = {"Z83"};
     },
     [](PcHomePage& p) {
       // Three values but two groups, and the label counts groups.
       EXPECT_EQ(p.filterButton().get_label(), "Filter(2)");
       EXPECT_TRUE(p.chips().get_visible());
       auto chips = p.chipRemoveButtons();
       ASSERT_EQ(chips.size(), 2u);
       // The cpu chip comes first although the workers were set first: the order is the page's,
       // not that of the writes.
       EXPECT_EQ(chips[0].first, "cpu");
       EXPECT_EQ(chips[1].first, "worker");
       // One chip serves the whole group, so its remove button names both workers.
       EXPECT_EQ(test::atkName(*chips[1].second), "Delete Worker: alpha, beta");
     }},
    {"BlankSearchMakesNoChip", [](PcHomeControllerProbe c) { c.searchInput().set("   "); },
     [](PcHomePage& p) {
       // Blanks make no search chip, yet the field isn't empty, so its clear icon shows.
       EXPECT_FALSE(p.chips().get_visible());
       EXPECT_TRUE(p.search().showsClearIcon());
     }},
    {"SearchChip", [](PcHomeControllerProbe c) { c.searchInput().set(" 127.0.3 "); },
     [](PcHomePage& p) {
       auto chips = p.chipRemoveButtons();
       ASSERT_EQ(chips.size(), 1u);
       EXPECT_EQ(chips[0].first, "search");
     }},
    {"PillHiddenWithoutMonitor", [](PcHomeControllerProbe) {},
     [](PcHomePage& p) { EXPECT_FALSE(p.monitorPill().get_visible()); }},
    {"PillShownWhileMonitoring", [](PcHomeControllerProbe c) { c.monitorActive() = true; },
     [](PcHomePage& p) {
       EXPECT_TRUE(p.monitorPill().get_visible());
       EXPECT_EQ(p.monitorPill().get_tooltip_text(), "Log Monitor");
       EXPECT_EQ(p.monitorFolderButton().get_tooltip_text(), "Log Path");
       EXPECT_EQ(p.monitorStopButton().get_tooltip_text(), "Stop Log");
     }},
};

TEST_P(FleetPageFrame, Shows) {
  build();
  const auto& c = GetParam();
  c.given(probe());
  // One list of regions for all cases, so an entry needn't say which regions its writes touch.
  probe().regions().update({"pc_home", "grid_filter", "segment_button", "monitor_progress_indicator",
                            "scan_progress_indicator", "home_search"});
  settle();
  c.shows(*page);
  // Ends the scan that some cases began; it runs after the others as well.
  probe().setIsScanning(false, "test");
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetPageFrame, testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cycle is held between 1 and the total, so 0 gives 1/50 and 51 gives 50/50. A total that is
// missing or zero leaves nothing to count against and gives a dash.
TEST(FleetPagePill, CycleTextIsClampedOrADash) {
  EXPECT_EQ(PcHomePage::monitorCycleText(1, 50), "1/50");
  EXPECT_EQ(PcHomePage::monitorCycleText(3, 50), "3/50");
  EXPECT_EQ(PcHomePage::monitorCycleText(51, 50), "50/50");
  EXPECT_EQ(PcHomePage::monitorCycleText(0, 50), "1/50");
  EXPECT_EQ(PcHomePage::monitorCycleText(1, std::nullopt), "-");
  EXPECT_EQ(PcHomePage::monitorCycleText(4, 0), "-");
}

TEST_F(FleetPageTest, ThePillShowsTheJobsCycleAndItsStopEndsTheJob) {
  build();
  MonitorLogModel job;
  job.monitoringCycle = 50;
  // The job is planted in the schedule and the active flag set by hand, so the pill can be tested
  // without starting a monitor run.
  PcHomeControllerProbe::monitorModel(controller().monitorLogSchedule()) = job;
  probe().monitorActive() = true;
  probe().regions().update({"monitor_progress_indicator"});
  settle();
  ASSERT_TRUE(page->monitorPill().get_visible());
  EXPECT_EQ(page->monitorCycle().get_text(), "1/50");
  page->monitorStopButton().clicked();
  // The stop takes effect later than the click, so the flag is awaited before the pill is read.
  ASSERT_TRUE(test::waitUntil([&] { return !controller().monitorActive(); }));
  settle();
  EXPECT_FALSE(page->monitorPill().get_visible());
}

TEST_F(FleetPageTest, SearchFieldWritesTheHolderAndFollowsItBack) {
  build();
  page->search().entry().set_text("127.0.3.1");
  // Read without settle(): the holder must have the text as soon as the entry changes, and the
  // entry must follow the holder just as directly below.
  EXPECT_EQ(controller().searchInput().get(), "127.0.3.1");
  EXPECT_TRUE(page->search().showsClearIcon());
  probe().searchInput().set("");  // what a scan does
  EXPECT_EQ(page->search().entry().get_text(), "");
  EXPECT_FALSE(page->search().showsClearIcon());
}

TEST_F(FleetPageTest, EnterSearchesAndTheClearIconSubmitsNothing) {
  test::seed(PlaceService::to().currentPlaceId(), 12);
  build();
  page->search().entry().set_text("127.0.3.1");  // .1, .10, .11, .12
  page->search().entry().activate();
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 4; }));
  EXPECT_EQ(page->chipRemoveButtons().size(), 1u);
  page->search().clear();
  // All 12 come back after clear() alone, with no activate() on the entry.
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 12; }));
  waitIdle();
  EXPECT_EQ(page->chipRemoveButtons().size(), 0u);
}

TEST_F(FleetPageTest, FilterButtonIgnoresPressesWhileItsDialogLoadsOrIsOpen) {
  build();
  page->pressFilterButton();
  // Checked with no wait in between: the mark must be set within the press itself, or a second
  // press could slip in before the dialog is open.
  EXPECT_TRUE(page->filterDialogBusy());
  page->pressFilterButton();  // while the options load
  waitIdle();
  ASSERT_EQ(window->stack.openLayers().size(), 1u);
  page->pressFilterButton();  // while it is open
  waitIdle();
  EXPECT_EQ(window->stack.openLayers().size(), 1u);
  // Closed through the stack and not by the dialog's own buttons; the guard has to be released on
  // this path too.
  window->stack.close(window->stack.openLayers().front());
  waitIdle();
  EXPECT_FALSE(page->filterDialogBusy());
  page->pressFilterButton();
  waitIdle();
  EXPECT_EQ(window->stack.openLayers().size(), 1u);
}

TEST_F(FleetPageTest, ACommandButtonReachesTheController) {
  test::seed(PlaceService::to().currentPlaceId(), 3);
  build();
  ASSERT_NE(page->grid(), nullptr);
  // A row is checked through the controller's own handler, because the command buttons are
  // insensitive while nothing is selected.
  controller().handleGridRowChecked({false, true, page->grid()->rowAt(0)});
  settle();
  // "Sleep" asks to continue first.
  Gtk::Button* sleep = nullptr;
  for (auto* b : page->commandButtons().buttons())
    if (b->get_label() == "Sleep") sleep = b;
  ASSERT_NE(sleep, nullptr);
  ASSERT_TRUE(sleep->get_sensitive());
  sleep->clicked();
  settle();
  // The open question shows that the click got through. It is left unanswered.
  EXPECT_EQ(window->stack.openLayers().size(), 1u);
}

TEST_F(FleetPageTest, EmptyPageShowsTheEmptyPictureAndTheThemesNothingDuringAScan) {
  build();
  // Nothing was seeded, so there is no grid at all and the picture takes its place.
  EXPECT_EQ(page->grid(), nullptr);
  EXPECT_EQ(page->emptyPicturePath(), "assets/images/empty_data.png");
  probe().setIsScanning(true, "test");
  settle();
  // The expected picture is picked from the theme in force, so the test holds in light and dark.
  const std::string scanning = ThemeController::instance().isDark() ? "assets/images/nothing_dark.png"
                                                                     : "assets/images/nothing.png";
  EXPECT_EQ(page->emptyPicturePath(), scanning);
  probe().setIsScanning(false, "test");
  settle();
  EXPECT_EQ(page->emptyPicturePath(), "assets/images/empty_data.png");
}

TEST_F(FleetPageTest, EveryHeaderControlHasAName) {
  build();
  EXPECT_EQ(test::atkName(page->search().entry()), "Fuzzy IP or Multi-IP");
  EXPECT_EQ(test::atkName(page->search().searchButton()), "Search");
  EXPECT_EQ(test::atkName(page->filterButton()), "Filter");
  EXPECT_EQ(test::atkName(page->scanButton()), "Rescan");
  EXPECT_EQ(test::atkName(page->customColumnsButton()), "Customized");
  EXPECT_EQ(test::atkName(page->monitorStopButton()), "Stop Log");
  // The language changes after the page is built, so the names and texts below must be renewed on
  // live widgets.
  I18n::instance().setLanguage("zh");
  settle();
  EXPECT_EQ(test::atkName(page->scanButton()), "重新扫描");
  EXPECT_EQ(page->selectionLabel().get_text(), "已选择: 0    请选择机器");
  // Only the prefix is compared, since the place's name follows it; a failure prints the whole
  // text.
  EXPECT_EQ(page->placeChip().text().get_text().rfind("场地: ", 0), 0u) << page->placeChip().text().get_text();
}

}  // namespace
}  // namespace quelt
