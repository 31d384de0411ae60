// The custom-columns sheet and the grid filter dialog of the fleet page with
// the real controller: the chips on a first start and after a restart, the
// filter's options and counts, search, discard, Clear and a scan.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/mvvm/pc_home/widgets/sheet_page/custom_columns_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/grid_filter_sheet_page.h"

namespace quelt {
namespace {

using test::settle;

// Opens the two sheets through the page's own buttons and checks both the sheet and the grid
// behind it. Each open helper presses the button, waits until the page is idle and then searches
// the top layer for the sheet's widget type. The pointer found belongs to that one opening, so the
// tests fetch a new one after closing a sheet or restarting. Records are written before build(),
// and filter choices reach the grid only through Apply or Clear.
template <class T>
T* findChild(Gtk::Widget* w) {
  if (!w) return nullptr;
  // The widget itself is tested before its children, and one child's whole subtree before the next
  // child, so the first match in that order is returned.
  if (auto* t = dynamic_cast<T*>(w)) return t;
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (auto* child : c->get_children())
      if (auto* t = findChild<T>(child)) return t;
  return nullptr;
}

class FleetSheets : public test::FleetPageTest {
 protected:
  template <class T>
  T* topLayer() {
    auto layers = window->stack.openLayers();
    // The last open layer is the top one. Null means that no layer is open or that the top one
    // holds no T, which is why callers assert on the result.
    return layers.empty() ? nullptr : findChild<T>(window->stack.contentOf(layers.back()));
  }
  CustomColumnsSheetPage* openColumns() {
    page->pressCustomColumns();
    waitIdle();
    return topLayer<CustomColumnsSheetPage>();
  }
  GridFilterSheetDialog* openFilter() {
    page->pressFilterButton();
    waitIdle();
    return topLayer<GridFilterSheetDialog>();
  }
  Gtk::ToggleButton* columnChip(CustomColumnsSheetPage& sheet, const std::string& label) {
    for (auto* b : sheet.chipButtons())
      if (b->get_label() == label) return b;
    return nullptr;
  }
  // The page and its controller made anew, as at the next start.
  void restart() {
    // The layers and the window go before the controller their page uses. The controller must
    // leave the registry too, or a chip's state could live on in its memory and the restart would
    // prove nothing about what was stored.
    closeLayers();
    window.reset();
    Registry::instance().remove<PcHomeController>();
    build();
  }
  void seedWorkers() {
    const std::string place = PlaceService::to().currentPlaceId();
    std::vector<MachineLogModel> records;
    const char* workers[] = {"alpha.1", "alpha.2", "beta", "gamma.7"};
    for (int i = 1; i <= 4; ++i) {
      auto r = test::machine(place, i);
      // Machines count from 1 and the array from 0. The result is alpha.1, alpha.2 and gamma.7
      // with Z81, and beta with Z83.
      r.worker = workers[i - 1];
      r.cpu = i == 3 ? "Z83" : "Z81";
      records.push_back(r);
    }
    // Blocks until the batch is written, so a build() that follows finds all four records.
    blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
  }
};

TEST_F(FleetSheets, ColumnChipsOnAFirstStartAndAfterARestart) {
  test::seed(PlaceService::to().currentPlaceId(), 2);
  build();
  auto* sheet = openColumns();
  ASSERT_NE(sheet, nullptr);
  std::vector<std::string> labels, off;
  for (auto* b : sheet->chipButtons()) {
    labels.push_back(b->get_label());
    if (!b->get_active()) off.push_back(b->get_label());
  }
  // Fatal on a mismatch, since labels[10] is read by index below.
  ASSERT_EQ(labels.size(), 25u);
  EXPECT_EQ(labels.front(), "Hash avg(T)");
  EXPECT_EQ(labels[10], "Scan time");
  EXPECT_EQ(labels.back(), "BAR");
  EXPECT_EQ(off, (std::vector<std::string>{"softoff", "ADJ", "BAR"}));

  ASSERT_NE(page->grid()->column("updateAt"), nullptr);
  columnChip(*sheet, "Scan time")->clicked();
  waitIdle();
  EXPECT_EQ(page->grid()->column("updateAt"), nullptr);  // at once
  EXPECT_FALSE(columnChip(*sheet, "Scan time")->get_active());

  restart();
  sheet = openColumns();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(columnChip(*sheet, "Scan time")->get_active());
  EXPECT_TRUE(columnChip(*sheet, "Temp")->get_active());
  EXPECT_EQ(page->grid()->column("updateAt"), nullptr);

  // Every chip off leaves the check column and the columns without a flag,
  // also while a scan runs.
  probe().setIsScanning(true, "test");
  // A click toggles a chip, so only the active ones are pressed; pressing the rest would turn
  // their columns on.
  for (auto* b : sheet->chipButtons())
    if (b->get_active()) b->clicked();
  waitIdle();
  EXPECT_EQ(page->grid()->fields(),
            (std::vector<std::string>{"select", "sequence", "ip", "ghsspd", "worker", "cpu", "machineType"}));
  probe().setIsScanning(false, "test");
}

TEST_F(FleetSheets, FilterOptionsCountsAndApply) {
  seedWorkers();
  build();
  auto* dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->showsNoOptions());
  // Groups without options are left out; workers are cut at their first ".".
  const auto groups = dialog->shownGroups();
  EXPECT_EQ(groups.front(), "workers");
  // The group must be absent altogether, not present with no chips.
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "softoffs"), 0);
  // alpha.1 and alpha.2 fall together under alpha, hence 2.
  EXPECT_EQ(dialog->chip("workers", "alpha")->get_label(), "alpha (2)");
  EXPECT_EQ(dialog->chip("workers", "beta")->get_label(), "beta (1)");
  EXPECT_EQ(dialog->chip("machineTypes", "orvane")->get_label(), "Orvane (4)");  // looked up
  EXPECT_EQ(dialog->chip("workers", "alpha.1"), nullptr);

  // Two of one group and one of another.
  dialog->chip("workers", "alpha")->clicked();
  // Choices within a group widen and groups narrow each other: alpha or beta gives three machines,
  // and Z81 then drops beta, which is a Z83. Two are left.
  dialog->chip("workers", "beta")->clicked();
  dialog->chip("cpus", "Z81")->clicked();
  settle();
  EXPECT_EQ(controller().dataCount(), 4);  // nothing reaches the grid yet
  dialog->applyButton().clicked();
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 2; }));
  waitIdle();
  EXPECT_TRUE(window->stack.openLayers().empty());
  std::vector<std::string> workers;
  for (std::size_t i = 0; i < page->grid()->rowCount(); ++i) workers.push_back(page->grid()->cellText(i, "worker"));
  // Sorted so that the check doesn't depend on the grid's row order.
  std::sort(workers.begin(), workers.end());
  EXPECT_EQ(workers, (std::vector<std::string>{"alpha.1", "alpha.2"}));
  // The label counts groups, workers and cpus, not the three chips pressed.
  EXPECT_EQ(page->filterButton().get_label(), "Filter(2)");
}

TEST_F(FleetSheets, FilterSearchNarrowsTheOptionsAndTheCloseButtonDiscards) {
  seedWorkers();
  build();
  // 127.0.3.1 .. .4: "127.0.3.3" is beta's.
  page->search().entry().set_text("127.0.3.3");
  page->search().entry().activate();
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 1; }));
  waitIdle();
  auto* dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  // The options come from the records the search left, and only beta's machine is among them.
  EXPECT_EQ(dialog->chip("workers", "alpha"), nullptr);
  ASSERT_NE(dialog->chip("workers", "beta"), nullptr);
  dialog->chip("workers", "beta")->clicked();
  settle();
  dialog->closeButton().clicked();
  waitIdle();
  EXPECT_EQ(controller().activeGridFilterCount(), 0);
  dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  // Reopening shows that the choice was dropped from the dialog as well as kept from the
  // controller.
  EXPECT_FALSE(dialog->chip("workers", "beta")->get_active());
  // The 560 card; a tap on the barrier closes and discards as well.
  EXPECT_EQ(dialog->get_allocated_width(), GridFilterSheetDialog::kWidth);
  dialog->chip("workers", "beta")->clicked();
  settle();
  // A point near the left edge at half height, beside the card.
  test::click(window->stack, 10, window->stack.get_allocated_height() / 2);
  waitIdle();
  EXPECT_TRUE(window->stack.openLayers().empty());
  EXPECT_EQ(controller().activeGridFilterCount(), 0);
  // The busy mark must go on this way of closing too, or the filter button would ignore later
  // presses.
  EXPECT_FALSE(page->filterDialogBusy());
}

TEST_F(FleetSheets, FilterClearStaysOpenAndAScanLeavesNoOptions) {
  seedWorkers();
  build();
  auto* dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  dialog->chip("workers", "gamma")->clicked();
  dialog->applyButton().clicked();
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 1; }));
  waitIdle();

  dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->chip("workers", "gamma")->get_active());
  dialog->clearButton().clicked();
  // Clear reloads without Apply: the count goes from gamma's 1 back to 4 while the same dialog
  // stays open, so its pointer is still used below.
  ASSERT_TRUE(test::waitUntil([&] { return controller().dataCount() == 4; }));
  waitIdle();
  ASSERT_EQ(window->stack.openLayers().size(), 1u);
  EXPECT_FALSE(dialog->chip("workers", "gamma")->get_active());
  EXPECT_EQ(page->filterButton().get_label(), "Filter");
  dialog->closeButton().clicked();
  waitIdle();

  // During a scan the options are not read: only the heading and the note;
  // Apply changes nothing and still closes.
  probe().setIsScanning(true, "test");
  dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->showsNoOptions());
  EXPECT_TRUE(dialog->shownGroups().empty());
  dialog->applyButton().clicked();
  waitIdle();
  EXPECT_TRUE(window->stack.openLayers().empty());
  // Still the four records from before the pretended scan.
  EXPECT_EQ(controller().dataCount(), 4);
  probe().setIsScanning(false, "test");
}

}  // namespace
}  // namespace quelt
