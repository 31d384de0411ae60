/*
 * Runs the pc_home controller's list queries on the main loop against real stores holding five
 * seeded rows, with no scan worker involved. Each test sets state through the probe, calls a
 * controller method, blocks on the returned task and then reads back rows, counts, page and
 * pending regions. Filter, search, sort and paging calls share the controller's current page, row
 * count and selection, so the tests check what each call resets as well as what it returns. The
 * scanning flag is the gate: while it is on, the calls a user triggers leave the grid as it was.
 */
#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"
#include "pc_home_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

class PcHomeQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    placeId = backend::currentPlaceId();
    // The key is built per place, so the place id has to be read first. A filter left in the cache
    // by an earlier test would otherwise be there for this one.
    HiCache::getInstance().remove("pc_home_grid_filter_" + placeId);
    test::seed(placeId, 5);
    test::seed("elsewhere", 2);  // never shown: another place
    screen = std::make_shared<test::FakeScreen>();
    c = std::make_unique<PcHomeController>(screen);
    probe(*c).loadColumnState();
    probe(*c).loadCustomColumns();
  }
  void TearDown() override {
    // The controller goes before the stores it queries are stopped.
    c.reset();
    test::stopStores();
  }
  // Addresses in the order the grid holds them, so comparing the result checks the sort order too.
  std::vector<std::string> ips() const {
    std::vector<std::string> out;
    for (const auto& r : probe(*c).dataSource().rows()) out.push_back(r["ip"].get<std::string>());
    return out;
  }
  std::string placeId;
  std::shared_ptr<test::FakeScreen> screen;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeQuery, FilterCommitStoresFilterAndGoesToPageOne) {
  // Page 3 and a selected row are planted so that the reset done by the commit can be seen.
  probe(*c).currentPage() = 3;
  probe(*c).selectedRows().put(1, GridRow::object());
  c->toggleDraftFilterOption("cpus", "Z83", true);
  c->toggleDraftFilterOption("cpus", "Z83", true);  // once only
  // An unknown option group has to be ignored: the commit below still filters by Z83 alone.
  c->toggleDraftFilterOption("nonsense", "x", true);
  blockOn(c->applyDraftGridFilter());
  EXPECT_EQ(probe(*c).activeGridFilter().cpus, (std::vector<std::string>{"Z83"}));
  EXPECT_EQ(probe(*c).currentPage(), 1);
  EXPECT_TRUE(probe(*c).selectedRows().empty());
  EXPECT_EQ(probe(*c).dataCount(), 2);
  EXPECT_EQ(ips(), (std::vector<std::string>{"127.0.3.2", "127.0.3.4"}));
  auto stored = HiCache::getInstance().get<std::string>("pc_home_grid_filter_" + placeId);
  ASSERT_TRUE(stored);
  // The stored text is parsed back before comparing, so the test does not depend on how the JSON
  // is laid out.
  EXPECT_EQ(MachineGridFilterModel::fromJson(nlohmann::json::parse(*stored)).cpus, probe(*c).activeGridFilter().cpus);
  EXPECT_TRUE(probe(*c).regions().pending().count("segment_button"));
  EXPECT_TRUE(probe(*c).regions().pending().count("grid_filter"));

  blockOn(c->clearAllGridFilters());
  EXPECT_EQ(probe(*c).dataCount(), 5);
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

TEST_F(PcHomeQuery, ChipsAndTheirRemoval) {
  probe(*c).activeGridFilter().cpus = {"Z81"};
  probe(*c).activeGridFilter().workers = {"farm.1", "farm.3"};
  probe(*c).activeGridFilter().machineTypes = {"orvane"};
  // The blanks around the address are trimmed in the chip's text.
  probe(*c).searchInput().set("  127.0.3.1 ");
  auto chips = c->activeFilterChips();
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0], (std::pair<std::string, std::string>{"search", "搜索IP: 127.0.3.1"}));
  EXPECT_EQ(chips[1], (std::pair<std::string, std::string>{"cpu", "CPU: Z81"}));
  EXPECT_EQ(chips[2].first, "machineType");
  EXPECT_EQ(chips[3], (std::pair<std::string, std::string>{"worker", "矿工号: farm.1, farm.3"}));
  // Counts filter groups, not values: CPU, machine type and worker make 3. The two workers count
  // once and the search text is left out.
  EXPECT_EQ(c->filterButtonText(), "筛选(3)");

  probe(*c).selectedRows().put(9, GridRow::object());
  blockOn(c->removeActiveFilterChip("machineType"));
  EXPECT_TRUE(probe(*c).activeGridFilter().machineTypes.empty());
  EXPECT_EQ(probe(*c).activeGridFilter().workers.size(), 2u);
  EXPECT_TRUE(probe(*c).selectedRows().empty());
  EXPECT_EQ(probe(*c).dataCount(), 1);

  // A search chip of blanks only: no query, two regions repainted.
  probe(*c).searchInput().set("   ");
  // Flushed first, so that the pending regions checked below come from the chip removal and not
  // from the steps above.
  probe(*c).regions().flush();
  auto before = probe(*c).dataCount();
  blockOn(c->removeActiveFilterChip("search"));
  EXPECT_EQ(probe(*c).dataCount(), before);
  EXPECT_TRUE(probe(*c).regions().pending().count("grid_filter"));
  EXPECT_TRUE(probe(*c).regions().pending().count("home_search"));
}

TEST_F(PcHomeQuery, SearchForms) {
  struct Case {
    const char* text;
    std::vector<std::string> ips;
  } cases[] = {
      {"127.0.3.2", {"127.0.3.2"}},
      {"127.0.3.1,127.0.3.4", {"127.0.3.1", "127.0.3.4"}},
      {"127.0.3.1，127.0.3.5", {"127.0.3.1", "127.0.3.5"}},  // full-width comma
      {"", {"127.0.3.1", "127.0.3.2", "127.0.3.3", "127.0.3.4", "127.0.3.5"}},
  };
  // The expected lists are in address order, so the sort is fixed before the first query.
  probe(*c).sortField() = "ip";
  for (const auto& k : cases) {
    blockOn(c->onSubmitted(k.text));
    EXPECT_EQ(ips(), k.ips) << k.text;
    // The count covers the whole result and not just the page. The two agree here because five
    // rows fit on one page.
    EXPECT_EQ(probe(*c).dataCount(), static_cast<std::int64_t>(k.ips.size())) << k.text;
    EXPECT_EQ(probe(*c).currentPage(), 1);
  }
}

TEST_F(PcHomeQuery, SortCycleSetsFieldDirectionAndMarks) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  // The live grid has to be in place before the sort, as its marks and rows are checked along with
  // the controller's own fields.
  grid->cols = {{"ip", true, FrozenSide::none}, {"cpu", false, FrozenSide::none}};
  probe(*c).gridStateManager() = grid;
  blockOn(c->onSorted("ip", SortMark::descending));
  EXPECT_EQ(probe(*c).sortField(), "ip");
  EXPECT_EQ(probe(*c).sortDir(), "desc");
  EXPECT_EQ(ips().front(), "127.0.3.5");
  EXPECT_EQ(grid->marks["ip"], SortMark::descending);
  // One column at a time carries a mark, so sorting by ip leaves cpu at none.
  EXPECT_EQ(grid->marks["cpu"], SortMark::none);
  EXPECT_EQ(grid->rows.size(), 5u);
  blockOn(c->onSorted("ip", SortMark::ascending));
  EXPECT_EQ(ips().front(), "127.0.3.1");
  blockOn(c->onSorted("ip", SortMark::none));
  // The third state removes the sort field altogether and puts the direction back to asc, not to
  // the last one used.
  EXPECT_EQ(probe(*c).sortField(), std::nullopt);
  EXPECT_EQ(probe(*c).sortDir(), "asc");
  EXPECT_EQ(grid->marks["ip"], SortMark::none);
}

TEST_F(PcHomeQuery, PagingAndPageSize) {
  struct Case {
    std::int64_t count;
    int perPage;
    // Pages round up, with a minimum of one: 1001 rows at 500 give 3, no rows give 1, and a page
    // size of 0 gives 1 instead of a division by zero.
    double pages;
  } cases[] = {{0, 500, 1}, {1000, 500, 2}, {1001, 500, 3}, {5, 0, 1}};
  for (const auto& k : cases) {
    probe(*c).dataCount() = k.count;
    probe(*c).rowsPerPage() = k.perPage;
    EXPECT_EQ(c->calculatePageCount(), k.pages) << k.count << "/" << k.perPage;
  }
  probe(*c).dataCount() = 5;
  probe(*c).selectedRows().put(1, GridRow::object());
  blockOn(c->changeRowsPerPage(2));
  EXPECT_EQ(probe(*c).rowsPerPage(), 2);
  EXPECT_EQ(probe(*c).dataSource().rows().size(), 2u);
  // The index passed in starts at 0 while currentPage starts at 1, so 2 becomes page 3. With two
  // rows a page that page holds only the fifth row.
  blockOn(c->onPageNavigationEnd(2));
  EXPECT_EQ(probe(*c).currentPage(), 3);
  ASSERT_EQ(probe(*c).dataSource().rows().size(), 1u);
  EXPECT_EQ(probe(*c).dataSource().rows()[0]["sequence"], 5);
  EXPECT_EQ(probe(*c).selectedRows().size(), 1u);  // a selection can span pages
  // A page that comes back empty drops the live grid.
  probe(*c).gridStateManager() = std::make_shared<test::FakeLiveGrid>();
  // Index 7 is page 8, which would start after 14 rows, far past the five there are.
  blockOn(c->onPageNavigationEnd(7));
  EXPECT_EQ(probe(*c).gridStateManager(), nullptr);
  EXPECT_TRUE(probe(*c).regions().pending().count("data_table"));
}

TEST_F(PcHomeQuery, UserQueriesAreRefusedWhileScanning) {
  test::LogCapture log;
  // Fills the grid before the flag goes up; the five rows must still be there after the refused
  // calls.
  blockOn(c->onSubmitted(""));
  probe(*c).isScanning().set(true);
  probe(*c).draftGridFilter().cpus = {"Z81"};
  // A refused option load still empties the old options, so the planted value must be gone.
  probe(*c).filterOptions()["cpus"] = {"stale"};
  blockOn(c->applyDraftGridFilter());
  blockOn(c->onSubmitted("127.0.3.1"));
  blockOn(c->onSorted("ip", SortMark::descending));
  blockOn(c->onPageNavigationEnd(4));
  blockOn(c->loadGridFilterOptions());
  EXPECT_TRUE(probe(*c).activeGridFilter().cpus.empty());
  EXPECT_EQ(probe(*c).sortField(), std::nullopt);
  EXPECT_EQ(probe(*c).currentPage(), 1);
  EXPECT_EQ(probe(*c).dataSource().rows().size(), 5u);
  EXPECT_TRUE(probe(*c).filterOptions()["cpus"].empty());
  // One line per refused call, in call order. Applying the draft is logged as commitGridFilter.
  EXPECT_EQ(
      log.startingWith("[scan-db] 扫描进行中，跳过用户触发的 DB 查询: "),
      (std::vector<std::string>{"[scan-db] 扫描进行中，跳过用户触发的 DB 查询: commitGridFilter",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onSubmitted",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onSorted",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onPageNavigationEnd",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: loadGridFilterOptions"}));
  // Page size and refresh still run.
  blockOn(c->changeRowsPerPage(2));
  EXPECT_EQ(probe(*c).dataSource().rows().size(), 2u);
  probe(*c).isScanning().set(false);
}

TEST_F(PcHomeQuery, FilterOptionsAndStoredFilterRestore) {
  blockOn(c->loadGridFilterOptions());
  EXPECT_EQ(probe(*c).filterOptions()["cpus"], (std::vector<std::string>{"Z81", "Z83"}));
  // Three of the five rows are Z81; the Z83 rows are the two found by the filter test.
  EXPECT_EQ(probe(*c).filterOptionCounts()["cpus"]["Z81"], 3);

  MachineGridFilterModel stored;
  // A status in the stored filter is dropped on restore while the CPU is kept, and the cleaned
  // filter is written back to the cache.
  stored.statuses = {"x"};
  stored.cpus = {"Z81"};
  HiCache::getInstance().setString("pc_home_grid_filter_" + placeId, stored.toJson().dump());
  probe(*c).restoreGridFilter();
  EXPECT_TRUE(probe(*c).activeGridFilter().statuses.empty());
  EXPECT_EQ(probe(*c).draftGridFilter(), probe(*c).activeGridFilter());
  auto written = MachineGridFilterModel::fromJson(
      nlohmann::json::parse(*HiCache::getInstance().get<std::string>("pc_home_grid_filter_" + placeId)));
  EXPECT_TRUE(written.statuses.empty());
  EXPECT_EQ(written.cpus, stored.cpus);

  // Text that does not parse must give an empty filter and no exception. The CPU restored just
  // before would show up as a count of 1.
  HiCache::getInstance().setString("pc_home_grid_filter_" + placeId, "{not json");
  probe(*c).restoreGridFilter();
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

}  // namespace
}  // namespace quelt
