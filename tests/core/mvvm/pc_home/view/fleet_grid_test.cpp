// The fleet grid under Xvfb with the real controller: alert colours as the
// renderers set them, the current and checked rows in both themes, when the
// grid is kept and when it is built anew, the sort cycle of a title (and a
// title click during a scan), sort icons, the keys it drops, column moves and
// the width fit.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/mvvm/pc_home/widgets/grid_cells.h"

namespace quelt {
namespace {

using test::FleetPageTest;
using test::settle;

// Checks the grid by its state and not by pixels: records go into the database, the page is built,
// and the tests read back what GTK and the controller hold, such as a renderer's background, a
// column's width or the stored column order. The colour tests seed through a helper that gives the
// machines different alert codes but the same temperatures and pool, so a difference in tint comes
// from the code. After a change, the tests let the loads finish before they look at the grid
// again. Settings outlive a page, so the fixture removes the column and unit keys at the end.
void seedWithCodes(const std::vector<std::string>& codes) {
  std::vector<MachineLogModel> records;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    auto r = test::machine(PlaceService::to().currentPlaceId(), static_cast<int>(i + 1));
    r.execType = codes[i];
    r.temp = "40";
    r.tmax = "80";
    r.pool1Url = "stratum+tcp://pool.example:3333";
    r.pool1StratumActive = 1;
    records.push_back(r);
  }
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
}

// What the column's renderer was given for the row: its background or none.
std::optional<Rgba> renderedBackground(FleetGrid& grid, const std::string& field, int row) {
  auto* col = grid.column(field);
  auto* view = grid.viewOf(field);
  EXPECT_TRUE(col && view);
  // The EXPECT above only records the failure, so this return is what keeps a missing column or
  // view from being dereferenced.
  if (!col || !view) return std::nullopt;
  auto model = view->get_model();
  auto iter = model->get_iter(Gtk::TreeModel::Path(std::to_string(row)));
  // One renderer serves all rows of a column. This call runs the column's cell data for the given
  // row, so the properties read below belong to that row and not to whichever was drawn last.
  gtk_tree_view_column_cell_set_cell_data(col->gobj(), model->gobj(), iter.gobj(), FALSE, FALSE);
  auto cells = col->get_cells();
  gboolean set = FALSE;
  GdkRGBA* color = nullptr;
  // Both properties are needed: the colour counts only while the "set" flag is on. The colour
  // comes back as a copy, which is freed below.
  g_object_get(cells.front()->gobj(), "cell-background-set", &set, "cell-background-rgba", &color, nullptr);
  std::optional<Rgba> out;
  if (set && color) out = Rgba{color->red, color->green, color->blue, color->alpha};
  if (color) gdk_rgba_free(color);
  return out;
}

bool sameColor(const std::optional<Rgba>& a, const std::optional<Rgba>& b) {
  // Two missing colours are the same, a missing and a present one are not; after this line both
  // can be dereferenced.
  if (!a || !b) return !a && !b;
  // Channels run from 0 to 1, so 0.01 forgives small rounding while still telling the 0.06 and
  // 0.12 alphas of the checked row apart.
  auto near = [](double x, double y) { return std::abs(x - y) < 0.01; };
  return near(a->r, b->r) && near(a->g, b->g) && near(a->b, b->b) && near(a->a, b->a);
}

TEST_F(FleetPageTest, AlertCodesColourTheirCellsAsTheRenderersDrawThem) {
  // Rows in the database's default order: alert rows first, then by id.
  seedWithCodes({"1", "2", "4", "3", "31", "24", ""});
  build();
  ASSERT_NE(page->grid(), nullptr);
  auto& grid = *page->grid();
  // The current row has a background of its own, which would otherwise get in the way of the alert
  // tints.
  grid.clearCurrentCell();
  const bool dark = false;
  const std::optional<Rgba> none;
  const auto red = std::optional<Rgba>(alertColor(AlertTint::red, dark));
  const auto orange = std::optional<Rgba>(alertColor(AlertTint::orange, dark));
  const auto green = std::optional<Rgba>(alertColor(AlertTint::green, dark));
  struct Expect {
    std::string codes;
    std::optional<Rgba> ip, worker, pool, temp, tmax;
  };
  // Each digit is a code of its own, and the last rows show how they combine: "24" tints temp for
  // the 2 and tmax for the 4, with ip orange for both, while in "31" the red of the 1 wins over
  // the green of the 3.
  const std::vector<Expect> table = {
      {"1", red, red, red, none, none},          {"2", orange, none, none, orange, none},
      {"4", orange, none, none, none, orange},   {"3", green, green, green, none, none},
      {"31", red, red, red, none, none},         {"24", orange, none, none, orange, orange},
      {"", none, none, none, none, none},
  };
  ASSERT_EQ(grid.rowCount(), table.size());
  for (std::size_t row = 0; row < grid.rowCount(); ++row) {
    const std::string codes = grid.rowAt(row).value("execType", "");
    // The row is matched by its code and not by its position, so the table need not follow the
    // database's order.
    auto it = std::find_if(table.begin(), table.end(), [&](const Expect& e) { return e.codes == codes; });
    ASSERT_NE(it, table.end()) << codes;
    SCOPED_TRACE("codes \"" + codes + "\"");
    EXPECT_TRUE(sameColor(renderedBackground(grid, "ip", row), it->ip));
    EXPECT_TRUE(sameColor(renderedBackground(grid, "worker", row), it->worker));
    EXPECT_TRUE(sameColor(renderedBackground(grid, "pool", row), it->pool));
    EXPECT_TRUE(sameColor(renderedBackground(grid, "temp", row), it->temp));
    EXPECT_TRUE(sameColor(renderedBackground(grid, "tmax", row), it->tmax));
    // The sequence column takes no alert tint for any code.
    EXPECT_TRUE(sameColor(renderedBackground(grid, "sequence", row), none));
  }
}

TEST_F(FleetPageTest, CurrentAndCheckedRowsInBothThemes) {
  seedWithCodes({"", ""});
  for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
    // The theme is set before build(), so the page is created in the mode under test.
    ThemeController::instance().start(mode);
    const bool dark = mode == ThemeMode::dark;
    build();
    auto& grid = *page->grid();
    grid.setCurrentCell("ip", 0);
    grid.setRowChecked(1, true);
    grid.notifyRowCheckChanged();
    const Rgba primary = ThemeController::instance().scheme().primary;
    // Read from "sequence", which alert codes leave untinted, so only the current or checked state
    // can colour it.
    EXPECT_TRUE(sameColor(renderedBackground(grid, "sequence", 0), currentRowColor(dark)));
    EXPECT_TRUE(sameColor(renderedBackground(grid, "sequence", 1), checkedRowColor(primary, dark)));
    EXPECT_DOUBLE_EQ(checkedRowColor(primary, dark).a, dark ? 0.12 : 0.06);
    closeLayers();
    // The window goes before the next round, so the second theme gets a new page and no state from
    // the first.
    window.reset();
  }
  ThemeController::instance().resetForTesting();
}

TEST_F(FleetPageTest, PagingSortAndSearchKeepTheGridUnitLanguageAndColumnsReplaceIt) {
  test::seed(PlaceService::to().currentPlaceId(), 600);
  build();
  ASSERT_NE(page->grid(), nullptr);
  // Kept for comparing identity: the same pointer later means the same grid was reused, a
  // different one that it was built anew.
  auto kept = page->grid()->liveGrid();
  EXPECT_EQ(page->grid()->rowCount(), 500u);

  // Page indexes start at 0 here, so 1 is the second page: of 600 records the first page takes 500
  // and this one the remaining 100.
  blockOn(controller().onPageNavigationEnd(1));
  waitIdle();
  EXPECT_EQ(page->grid()->liveGrid(), kept);
  EXPECT_EQ(page->grid()->rowCount(), 100u);
  blockOn(controller().onSorted("ip", SortMark::descending));
  waitIdle();
  EXPECT_EQ(page->grid()->liveGrid(), kept);
  EXPECT_EQ(page->grid()->sortMark("ip"), SortMark::descending);
  blockOn(controller().onSubmitted("127.0.3.5"));
  waitIdle();
  EXPECT_EQ(page->grid()->liveGrid(), kept);

  // The unit is written straight to the settings store, so the page gets to see it through the
  // refresh that follows.
  HiCache::getInstance().setInt("tempUnitKey", 2);
  blockOn(controller().refreshDataSource());
  waitIdle();
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_NE(page->grid()->liveGrid(), kept);
  // The controller has to follow to the new grid; still holding the old one, it would act on a
  // grid that is no longer shown.
  EXPECT_EQ(controller().gridStateManager(), page->grid()->liveGrid());
  // Renewed after each replacement, so every step is compared with the grid just before it.
  kept = page->grid()->liveGrid();

  I18n::instance().setLanguage("zh");
  waitIdle();
  EXPECT_NE(page->grid()->liveGrid(), kept);
  kept = page->grid()->liveGrid();

  auto columns = controller().customColumns();
  columns.columnTemp = false;
  controller().onChangeCustomColumns(columns);
  waitIdle();
  EXPECT_NE(page->grid()->liveGrid(), kept);
  EXPECT_EQ(page->grid()->column("temp"), nullptr);
}

TEST_F(FleetPageTest, IpTitleClicksCycleTheSortAndReloadPageOne) {
  test::seed(PlaceService::to().currentPlaceId(), 600);
  build();
  // Starts from the second page, so that the return to page 1 after the first click is a visible
  // change.
  blockOn(controller().onPageNavigationEnd(1));
  waitIdle();
  // Looks the title up afresh for every click instead of keeping a button that a rebuilt grid
  // would leave dangling.
  auto titleOf = [&](const std::string& field) { return page->grid()->column(field)->get_button(); };
  const SortMark cycle[] = {SortMark::ascending, SortMark::descending, SortMark::none};
  for (SortMark want : cycle) {
    test::clickCentre(*titleOf("ip"));
    ASSERT_TRUE(test::waitUntil([&] { return page->grid()->sortMark("ip") == want; }));
    waitIdle();
    // currentPage() counts from 1, unlike the index passed to onPageNavigationEnd above.
    EXPECT_EQ(controller().currentPage(), 1);
    EXPECT_EQ(page->pagerNav().pill().get_text(), "1 / 2");
  }
  // The third click clears the field altogether, and the direction goes back to "asc" instead of
  // keeping the last "desc".
  EXPECT_FALSE(controller().sortField().has_value());
  EXPECT_EQ(controller().sortDir(), "asc");

  // During a scan the controller refuses the sort: the mark stays as it was.
  probe().setIsScanning(true, "test");
  test::clickCentre(*titleOf("ip"));
  // There is no change to wait for, so the loads are simply run out. An accepted click would have
  // moved the mark from none to ascending.
  waitIdle();
  EXPECT_EQ(page->grid()->sortMark("ip"), SortMark::none);
  EXPECT_FALSE(controller().sortField().has_value());
  probe().setIsScanning(false, "test");
}

TEST_F(FleetPageTest, SortIconsOnlyOnSortableColumns) {
  test::seed(PlaceService::to().currentPlaceId(), 3);
  build();
  auto& grid = *page->grid();
  for (const char* field : {"sequence", "dna", "cpu", "select"}) EXPECT_FALSE(grid.showsSortIcon(field)) << field;
  for (const char* field : {"ip", "worker", "machineType"}) EXPECT_TRUE(grid.showsSortIcon(field)) << field;
  // The "select" title takes clicks for its check-all box although it never sorts, so being
  // clickable and having a sort icon are separate things.
  EXPECT_TRUE(grid.column("select")->get_clickable());
  EXPECT_FALSE(grid.column("dna")->get_clickable());
  EXPECT_FALSE(grid.column("select")->get_reorderable());
  EXPECT_TRUE(grid.column("ip")->get_reorderable());
}

TEST_F(FleetPageTest, ColumnsSplitBetweenTheTwoViewsOnOneAdjustment) {
  test::seed(PlaceService::to().currentPlaceId(), 80);
  build();
  auto& grid = *page->grid();
  // select, sequence, ip on the left ("id" is never shown).
  EXPECT_EQ(grid.frozenView().get_columns().size(), 3u);
  EXPECT_EQ(grid.fields().front(), "select");
  // Compares the adjustment objects themselves: the two views stay level because they share one,
  // not because values are copied between them.
  EXPECT_EQ(grid.frozenView().get_vadjustment(), grid.bodyView().get_vadjustment());
  EXPECT_TRUE(grid.frozenView().get_fixed_height_mode());
  EXPECT_TRUE(grid.bodyView().get_fixed_height_mode());
  // Rows 32 apart, in both views alike.
  for (const char* field : {"worker", "sequence"}) {
    auto first = grid.cellArea(0, field), second = grid.cellArea(1, field);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->get_y() - first->get_y(), FleetGrid::kRowHeight) << field;
  }
  int headerX = 0, headerY = 0;
  // The bin window begins right below the header, so its origin, converted to widget coordinates,
  // gives the header's height.
  grid.bodyView().convert_bin_window_to_widget_coords(0, 0, headerX, headerY);
  EXPECT_EQ(headerY, FleetGrid::kHeaderHeight);
  // Scrolling the body scrolls the frozen columns with it.
  grid.verticalAdjustment()->set_value(320);
  settle();
  EXPECT_EQ(grid.frozenView().get_vadjustment()->get_value(), 320);
}

TEST_F(FleetPageTest, TheGridDropsTheKeysThatMoveTheCurrentCell) {
  test::seed(PlaceService::to().currentPlaceId(), 20);
  build();
  auto& view = page->grid()->bodyView();
  view.grab_focus();
  view.set_cursor(Gtk::TreeModel::Path("0"));
  settle();
  // If the tree view handled them itself, Down would move the cursor to row 1 and End to row 19.
  for (guint key : {GDK_KEY_Down, GDK_KEY_Page_Down, GDK_KEY_End, GDK_KEY_Right}) {
    test::pressKey(view, key);
    settle();
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* col = nullptr;
    view.get_cursor(path, col);
    EXPECT_EQ(path.to_string(), "0") << key;
  }
  EXPECT_EQ(page->grid()->verticalAdjustment()->get_value(), 0);
}

TEST_F(FleetPageTest, MovingAColumnStoresTheNewOrder) {
  test::seed(PlaceService::to().currentPlaceId(), 4);
  build();
  auto& grid = *page->grid();
  // What a drag ends with: "worker" moved in front of "ghsspd".
  auto* worker = grid.column("worker");
  auto* elapsed = grid.column("elapsed");
  // "elapsed" stands right before "ghsspd", so moving the column behind it puts "worker" between
  // the two, as both comparisons below check.
  gtk_tree_view_move_column_after(grid.bodyView().gobj(), worker->gobj(), elapsed->gobj());
  settle();
  auto order = controller().columnOrder();
  // A key that is not in the list gets the list's size as its position, so a lost "worker" fails
  // the first comparison.
  auto pos = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  EXPECT_LT(pos("worker"), pos("ghsspd"));
  EXPECT_GT(pos("worker"), pos("elapsed"));
  auto stored = HiCache::getInstance().getStringList("columnOrderKey");
  ASSERT_TRUE(stored);
  // The order has to reach the settings store as well as the controller, or it would be gone with
  // the page.
  EXPECT_EQ(*stored, order);
}

TEST_F(FleetPageTest, WidthsAreFittedAfterTheFirstFrame) {
  test::seed(PlaceService::to().currentPlaceId(), 30);
  build();
  auto& grid = *page->grid();
  EXPECT_EQ(grid.columnWidth("select"), 56);
  EXPECT_EQ(grid.columnWidth("ip"), 135);
  // "worker" holds "farm.N": its title ("Worker") and cells fit well under
  // the minimum, so it keeps 130; "updateAt" is at least its 190.
  EXPECT_EQ(grid.columnWidth("worker"), 130);
  // A lower and an upper bound and not an exact width, since the fitted width depends on the font
  // in use.
  EXPECT_GE(grid.columnWidth("updateAt"), 190);
  EXPECT_LE(grid.columnWidth("updateAt"), 560);
  // Neither building nor fitting may select anything: a new grid starts without a current cell.
  EXPECT_FALSE(grid.currentCell().has_value());
}

}  // namespace
}  // namespace quelt
