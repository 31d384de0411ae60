/*
 * Checks how the fleet grid's columns are ordered, shown, sized and dragged, and that the column
 * table agrees with the record fields. The controller tests share a fixture that clears the cached
 * column keys before building a controller, so a test that needs stored values must write them
 * before it calls load(). Loading turns the cached order into a complete one, gridColumns()
 * derives the shown columns from it, and a drag on the live grid goes back through
 * syncColumnOrderFromGrid() into the order and the cache. The last test needs no controller: it
 * fills a record with marked values and reads them back through a grid row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/grid_columns.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

// Each test gets a new controller on a fake screen. Nothing is loaded in SetUp, which leaves a
// test free to put its own values in the cache first.
class PcHomeColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    // Values left in the cache by an earlier test would otherwise be loaded as the stored state.
    for (const char* k : {"columnOrderKey", "frozenColumnKey", "customColumnKey", "tempUnitKey"})
      HiCache::getInstance().remove(k);
    screen = std::make_shared<test::FakeScreen>();
    c = std::make_unique<PcHomeController>(screen);
  }
  void TearDown() override { HiCache::getInstance().store().flush(); }
  void load() {
    probe(*c).loadColumnState();
    probe(*c).loadCustomColumns();
  }
  // The fields in display order, including the "select" column, which is not a key of the column
  // order.
  std::vector<std::string> shownFields() const {
    std::vector<std::string> out;
    for (const auto& col : c->gridColumns()) out.push_back(col.field);
    return out;
  }
  std::shared_ptr<test::FakeScreen> screen;
  std::unique_ptr<PcHomeController> c;
};

// With nothing stored, loading takes the 32 default keys and writes them to the cache at once. The
// data source has to receive the same order as the controller.
TEST_F(PcHomeColumns, MissingOrderIsTheDefaultAndIsWritten) {
  load();
  ASSERT_EQ(probe(*c).columnOrder().size(), 32u);
  EXPECT_EQ(probe(*c).columnOrder().front(), "id");
  EXPECT_EQ(probe(*c).columnOrder().back(), "bar");
  EXPECT_EQ(HiCache::getInstance().getStringList("columnOrderKey"), probe(*c).columnOrder());
  EXPECT_EQ(probe(*c).dataSource().columnOrder(), probe(*c).columnOrder());
  EXPECT_TRUE(HiCache::getInstance().get<std::string>("customColumnKey").has_value());
}

// Five stored entries grow to 32 distinct keys. "ip" keeps its first place, "id" does not stay
// third, and "sequence" is filled in ahead of "workState". The frozen set drops "status" and keeps
// "ip".
TEST_F(PcHomeColumns, StoredOrderIsRepaired) {
  const std::vector<std::string> stored = {"ip", "status", "id", "nonsense", "ip"};
  HiCache::getInstance().setStringList("columnOrderKey", stored);
  HiCache::getInstance().setStringList("frozenColumnKey", {"ip", "status"});
  load();
  // "status" became workState and softoff in its place; missing keys went to
  // their default positions; the unknown key and the second "ip" are gone.
  EXPECT_EQ(std::vector<std::string>(probe(*c).columnOrder().begin(), probe(*c).columnOrder().begin() + 3),
            (std::vector<std::string>{"ip", "sequence", "workState"}));
  EXPECT_LT(std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), "workState") - probe(*c).columnOrder().begin(),
            std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), "softoff") - probe(*c).columnOrder().begin());
  EXPECT_EQ(probe(*c).columnOrder().size(), 32u);
  EXPECT_EQ(std::set<std::string>(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end()).size(), 32u);
  EXPECT_EQ(probe(*c).frozenColumns(), (std::set<std::string>{"ip"}));
  // The repair itself is not written back.
  EXPECT_EQ(HiCache::getInstance().getStringList("columnOrderKey"), stored);
}

// The order holds keys that are never drawn by default, such as "id" and "softoff", so being in
// the order and being shown are checked separately.
TEST_F(PcHomeColumns, VisibilityAndColumnDescriptions) {
  load();
  auto fields = shownFields();
  auto has = [&](const char* f) { return std::find(fields.begin(), fields.end(), f) != fields.end(); };
  EXPECT_EQ(fields.front(), "select");
  EXPECT_FALSE(has("id"));
  EXPECT_FALSE(has("adj"));
  EXPECT_FALSE(has("bar"));
  EXPECT_FALSE(has("softoff"));
  EXPECT_TRUE(has("mac"));
  EXPECT_TRUE(has("sequence"));

  // Hiding a column keeps its place in the order.
  auto model = probe(*c).customColumns();
  model.columnDna = false;
  c->onChangeCustomColumns(model);
  fields = shownFields();
  EXPECT_FALSE(has("dna"));
  EXPECT_NE(std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), "dna"), probe(*c).columnOrder().end());
  EXPECT_TRUE(probe(*c).regions().pending().count("custom_columns_dialog"));

  // The sort state and the unit are set directly, and the next gridColumns() call has to pick them
  // up without a reload. Only the sorted column may carry a mark, and the unit goes into the title
  // with its spaces kept.
  probe(*c).sortField() = "worker";
  probe(*c).sortDir() = "desc";
  probe(*c).tempUnitText() = " °F ";
  for (const auto& col : c->gridColumns()) {
    if (col.field == "worker")
      EXPECT_EQ(col.sortMark, SortMark::descending);
    else
      EXPECT_EQ(col.sortMark, SortMark::none) << col.field;
    if (col.field == "temp") {
      EXPECT_EQ(col.title, "温度( °F )");
    }
    if (col.field == "ghsspd") {
      EXPECT_EQ(col.title, "实时算力(T)");
    }
    if (col.field == "ip") {
      EXPECT_EQ(col.kind, GridColumnDef::Kind::ipv4);
      EXPECT_TRUE(col.frozenStart);
      EXPECT_EQ(col.width, 135);
    }
    if (col.field == "fanr") {
      EXPECT_FALSE(col.menu);
    }
  }
  EXPECT_EQ(c->getColumnName("nope"), "None");
}

// A fitted width is the measured text plus padding, held between a minimum and a maximum. Sortable
// columns add 64 and others 40: "huge" gives 600 + 64 = 664 and is cut to 560, while "x" gives 41
// and is raised to 100.
TEST_F(PcHomeColumns, WidthFitUsesMeasuredTextWithinBounds) {
  load();
  auto grid = std::make_shared<test::FakeLiveGrid>();
  for (const char* f : {"select", "ip", "temp", "worker", "fanr"})
    grid->cols.push_back({f, true, FrozenSide::none});
  probe(*c).gridStateManager() = grid;
  MachineLogModel r;
  r.id = 1;
  r.ip = "127.0.0.1";
  r.temp = "wide";
  r.worker = "huge";
  r.fanr = "x";
  // The completion is already done when it is returned, so blockOn below can finish the page load
  // without outside help.
  probe(*c).dataSource().setPageQuery([r](auto&&...) {
    Completion<std::vector<MachineLogModel>> done;
    done.complete(std::vector<MachineLogModel>{r});
    return done;
  });
  blockOn(probe(*c).dataSource().loadPage(1, 500, "", "asc", std::nullopt));
  screen->perByte = 0;  // titles and other cells measure nothing
  screen->fixedWidths = {{"wide", 100}, {"huge", 600}, {"x", 1}};
  probe(*c).fitColumnWidthsToContent();
  EXPECT_EQ(grid->widths["select"], 56);
  EXPECT_EQ(grid->widths["ip"], 135);
  EXPECT_EQ(grid->widths["temp"], 164);    // 100 + 64, above the minimum 110
  EXPECT_EQ(grid->widths["worker"], 560);  // clamped
  EXPECT_EQ(grid->widths["fanr"], 100);    // not sortable: 1 + 40, raised to the minimum
}

// The grid knows only the visible columns. A sync therefore has to rearrange those keys around the
// hidden ones: "worker" moves before "ip" while the hidden "dna" keeps its exact index.
TEST_F(PcHomeColumns, ColumnDragMovesOnlyVisibleKeys) {
  load();
  auto model = probe(*c).customColumns();
  model.columnDna = false;
  c->onChangeCustomColumns(model);
  const auto dnaIndex =
      std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), "dna") - probe(*c).columnOrder().begin();

  auto grid = std::make_shared<test::FakeLiveGrid>();
  std::vector<std::string> shown = shownFields();  // select first
  shown.erase(shown.begin());
  auto worker = std::find(shown.begin(), shown.end(), "worker");
  // Copied before the erase, which invalidates the iterator.
  std::string w = *worker;
  shown.erase(worker);
  shown.insert(std::find(shown.begin(), shown.end(), "ip"), w);
  grid->cols.push_back({"select", false, FrozenSide::start});
  // Only "sequence" is frozen here, so the frozen set read back from the grid must be exactly that
  // key; "select" is frozen too but must not appear in it.
  for (const auto& f : shown)
    grid->cols.push_back({f, true, f == "sequence" ? FrozenSide::start : FrozenSide::none});
  probe(*c).gridStateManager() = grid;
  c->syncColumnOrderFromGrid();

  EXPECT_EQ(std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), "dna") - probe(*c).columnOrder().begin(),
            dnaIndex);
  auto pos = [&](const char* k) {
    return std::find(probe(*c).columnOrder().begin(), probe(*c).columnOrder().end(), k) - probe(*c).columnOrder().begin();
  };
  EXPECT_LT(pos("worker"), pos("ip"));
  EXPECT_EQ(HiCache::getInstance().getStringList("columnOrderKey"), probe(*c).columnOrder());
  EXPECT_EQ(probe(*c).frozenColumns(), (std::set<std::string>{"sequence"}));

  // A grid whose columns do not match the visible ones changes nothing.
  auto before = probe(*c).columnOrder();
  // One column short, the grid no longer matches the visible set. Accepting it would lose a key
  // from the order.
  grid->cols.pop_back();
  c->syncColumnOrderFromGrid();
  EXPECT_EQ(probe(*c).columnOrder(), before);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// The one column table: its keys are the default order, and each column
// that shows a record field as it is reads the field of its own key.
TEST(GridColumnTable, KeysAndFieldsAgree) {
  const auto& table = gridColumnTable();
  ASSERT_EQ(table.size(), 32u);
  std::vector<std::string> keys;
  for (const auto& c : table) keys.emplace_back(c.key);
  EXPECT_EQ(keys, HiConstant::initialColumnOrder());
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 32u);

  MachineLogModel r;
  // Every text field gets a value made from its own name, so a column wired to the wrong field
  // shows the wrong name.
  for (const auto& c : MachineLogModel::columns())
    if (c.text) r.*(c.text) = "v-" + std::string(c.name);
  PcTableDataSource source;
  const auto row = source._buildGridRow(r, 1, std::nullopt, false);
  for (const auto& c : table) {
    // Other cell kinds do not show the field's text unchanged and cannot be compared this way.
    if (c.cell != GridColumnDef::Cell::textOrNull && c.cell != GridColumnDef::Cell::textOrEmpty) continue;
    ASSERT_NE(c.field, nullptr) << c.key;
    EXPECT_EQ(row[std::string(c.key)], "v-" + std::string(c.key)) << c.key;
  }
}

}  // namespace
}  // namespace quelt
