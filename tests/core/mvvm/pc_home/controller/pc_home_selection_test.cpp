// Ticking rows: single ticks, Shift ranges and the check-all box, the order
// of selection, the focused cell, and the row menu's copy.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

GridRow row(std::int64_t id) {
  GridRow r = GridRow::object();
  r["id"] = id;
  r["ip"] = "127.0.7." + std::to_string(id);
  return r;
}

// A page of rows with the ids given.
std::shared_ptr<test::FakeLiveGrid> page(const std::vector<std::int64_t>& ids) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  for (auto id : ids) grid->rows.push_back(row(id));
  grid->checked.assign(ids.size(), false);
  return grid;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (auto i = from; i <= to; ++i) out.push_back(i);
  return out;
}

class PcHomeSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    c = std::make_unique<PcHomeController>(screen, backend);
    show(page(range(1, 15)));
  }
  void TearDown() override {
    c.reset();
    HiCache::getInstance().store().flush();
  }
  void show(std::shared_ptr<test::FakeLiveGrid> g) {
    grid = g;
    probe(*c).gridStateManager() = g;
  }
  // A click on row `index` of the shown page; the grid flips its own mark first.
  void click(std::size_t index, bool checked, bool shift = false) {
    screen->shift = shift;
    grid->checked.at(index) = checked;
    c->handleGridRowChecked({false, checked, grid->rows.at(index)});
    screen->shift = false;
  }
  std::vector<std::int64_t> selected() const { return c->selectedRows().ids(); }

  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
  std::shared_ptr<test::FakeLiveGrid> grid;
};

TEST_F(PcHomeSelection, ShiftTickSelectsTheRangeFromTheLastSingleTick) {
  click(2, true);   // id 3
  click(6, true);   // id 7
  click(11, true, /*shift=*/true);  // id 12
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{3, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(c->selectionAnchorId(), 12);
  for (std::size_t i = 6; i <= 11; ++i) EXPECT_TRUE(grid->checked[i]) << i;
  EXPECT_EQ(grid->checkNotified, 1);  // once, for the rows other than the one clicked
  EXPECT_TRUE(probe(*c).regions().pending().count("segment_button"));

  // A Shift range back up, unticking: 12 down to 9 go, 7 and 8 stay.
  click(8, false, /*shift=*/true);  // id 9, anchor 12
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{3, 7, 8}));
  EXPECT_FALSE(grid->checked[11]);
  EXPECT_EQ(c->selectionAnchorId(), 9);
}

TEST_F(PcHomeSelection, OrderOfSelectionSurvivesRangesAndCheckAllButNotAnUntick) {
  click(4, true);  // 5
  click(1, true);  // 2
  click(6, true);  // 7
  // A range over rows already selected keeps their places.
  click(3, true, true);  // 4: range 7..4 adds 4 and 6 at the end
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{5, 2, 7, 4, 6}));
  c->handleGridRowChecked({true, true, std::nullopt});
  const auto all = selected();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ((std::vector<std::int64_t>(all.begin(), all.begin() + 5)), (std::vector<std::int64_t>{5, 2, 7, 4, 6}));
  EXPECT_FALSE(c->selectionAnchorId());
  // Unticking and ticking again moves a row to the end.
  click(1, false);
  click(1, true);
  EXPECT_EQ(selected().back(), 2);
}

TEST_F(PcHomeSelection, SelectionSpansPagesAndCheckAllOffEmptiesAll) {
  click(0, true);  // 1 on page 1
  click(2, true);  // 3
  show(page(range(101, 110)));
  // Shift with the anchor on another page: only the clicked row.
  click(4, true, true);
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{1, 3, 105}));
  click(4, false, true);
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{1, 3}));
  c->handleGridRowChecked({true, true, std::nullopt});
  EXPECT_EQ(selected().size(), 12u);
  EXPECT_EQ(selected()[0], 1);
  c->handleGridRowChecked({true, false, std::nullopt});
  EXPECT_TRUE(selected().empty());
  EXPECT_FALSE(c->selectionAnchorId());
}

TEST_F(PcHomeSelection, RowsWithoutAnIntegerIdAndAMissingTargetChangeNothing) {
  GridRow noId = GridRow::object();
  noId["ip"] = "127.0.7.99";
  c->handleGridRowChecked({false, true, noId});
  c->handleGridRowChecked({false, true, std::nullopt});
  EXPECT_TRUE(selected().empty());
  EXPECT_FALSE(probe(*c).regions().pending().count("segment_button"));

  click(0, true);
  test::LogCapture log;
  screen->shift = true;
  c->handleGridRowChecked({false, true, row(999)});  // not on the page
  EXPECT_EQ(selected(), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(log.contains("Shift-range target (id=999) 意外不在 refRows，跳过范围操作"));
  EXPECT_EQ(c->selectionAnchorId(), 999);
}

TEST_F(PcHomeSelection, CellFocusIgnoresWhatIsNotThere) {
  c->handleGridCellSelected("ip", 3);
  EXPECT_EQ(grid->currentCell, (std::pair<std::string, std::size_t>{"ip", 3}));
  c->focusGridCell("ip", 500);  // the grid throws: ignored
  c->focusGridCell("ip", std::nullopt);
  EXPECT_EQ(grid->currentCell, (std::pair<std::string, std::size_t>{"ip", 3}));
}

TEST_F(PcHomeSelection, MenuEntriesCopyAndDismissal) {
  const auto items = PcHomeController::_buildContextMenuItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].value, "0");
  EXPECT_EQ(items[3].text, "复制整行");

  test::LogCapture log;
  screen->menuAnswers.push_back(std::nullopt);
  blockOn(c->showContextMenu({10, 20}, 7, "127.0.7.7", std::nullopt, row(7)));
  EXPECT_TRUE(log.startingWith("操作菜单").empty());
  EXPECT_TRUE(screen->clipboard.empty());

  GridRow r = GridRow::object();
  r["id"] = 7;
  r["ip"] = "127.0.7.7";
  r["elapsed"] = 125;
  r["dna"] = nullptr;
  r["select"] = "";
  r["execType"] = "2";
  r["rawLog"] = "";
  screen->menuAnswers.push_back("3");
  blockOn(c->showContextMenu({10, 20}, 7, "127.0.7.7", std::nullopt, r));
  ASSERT_EQ(screen->clipboard.size(), 1u);
  EXPECT_EQ(screen->clipboard[0], "7\t127.0.7.7\t125\t\t\t2\t");
  EXPECT_TRUE(log.contains("操作菜单: ID: 7 值: 3 "));
  EXPECT_TRUE(log.contains("复制整行: 7\t127.0.7.7\t125\t\t\t2\t"));

  screen->menuAnswers.push_back("0");
  blockOn(c->showContextMenu({10, 20}, 7, "127.0.7.7", std::nullopt, r));
  ASSERT_EQ(screen->sheets.size(), 1u);
  EXPECT_EQ(screen->sheets[0].request.sheet, PcHomeSheet::machineDetail);
  EXPECT_EQ(screen->sheets[0].request.recordId, 7);
  EXPECT_EQ(screen->sheets[0].request.minWidth, 700);
  EXPECT_EQ(screen->sheets[0].request.maxWidth, 700);
}

}  // namespace
}  // namespace quelt
