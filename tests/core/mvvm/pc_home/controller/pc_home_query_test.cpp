#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "pc_home_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

class PcHomeQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    placeId = backend::currentPlaceId();
    HiCache::getInstance().remove("pc_home_grid_filter_" + placeId);
    test::seed(placeId, 5);
    test::seed("elsewhere", 2);  // never shown: another place
    screen = std::make_shared<test::FakeScreen>();
    c = std::make_unique<PcHomeController>(screen);
    c->_loadColumnState();
    c->_loadCustomColumns();
  }
  void TearDown() override {
    c.reset();
    test::stopStores();
  }
  std::vector<std::string> ips() const {
    std::vector<std::string> out;
    for (const auto& r : c->dataSource.rows()) out.push_back(r["ip"].get<std::string>());
    return out;
  }
  std::string placeId;
  std::shared_ptr<test::FakeScreen> screen;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeQuery, FilterCommitStoresFilterAndGoesToPageOne) {
  c->currentPage = 3;
  c->selectedRows[1] = GridRow::object();
  c->toggleDraftFilterOption("cpus", "Z83", true);
  c->toggleDraftFilterOption("cpus", "Z83", true);  // once only
  c->toggleDraftFilterOption("nonsense", "x", true);
  blockOn(c->applyDraftGridFilter());
  EXPECT_EQ(c->activeGridFilter.cpus, (std::vector<std::string>{"Z83"}));
  EXPECT_EQ(c->currentPage, 1);
  EXPECT_TRUE(c->selectedRows.empty());
  EXPECT_EQ(c->dataCount, 2);
  EXPECT_EQ(ips(), (std::vector<std::string>{"127.0.3.2", "127.0.3.4"}));
  auto stored = HiCache::getInstance().get<std::string>("pc_home_grid_filter_" + placeId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(MachineGridFilterModel::fromJson(nlohmann::json::parse(*stored)).cpus, c->activeGridFilter.cpus);
  EXPECT_TRUE(c->regions.pending().count("segment_button"));
  EXPECT_TRUE(c->regions.pending().count("grid_filter"));

  blockOn(c->clearAllGridFilters());
  EXPECT_EQ(c->dataCount, 5);
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

TEST_F(PcHomeQuery, ChipsAndTheirRemoval) {
  c->activeGridFilter.cpus = {"Z81"};
  c->activeGridFilter.workers = {"farm.1", "farm.3"};
  c->activeGridFilter.machineTypes = {"orvane"};
  c->searchInput.set("  127.0.3.1 ");
  auto chips = c->activeFilterChips();
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0], (std::pair<std::string, std::string>{"search", "搜索IP: 127.0.3.1"}));
  EXPECT_EQ(chips[1], (std::pair<std::string, std::string>{"cpu", "CPU: Z81"}));
  EXPECT_EQ(chips[2].first, "machineType");
  EXPECT_EQ(chips[3], (std::pair<std::string, std::string>{"worker", "矿工号: farm.1, farm.3"}));
  EXPECT_EQ(c->filterButtonText(), "筛选(3)");

  c->selectedRows[9] = GridRow::object();
  blockOn(c->removeActiveFilterChip("machineType"));
  EXPECT_TRUE(c->activeGridFilter.machineTypes.empty());
  EXPECT_EQ(c->activeGridFilter.workers.size(), 2u);
  EXPECT_TRUE(c->selectedRows.empty());
  EXPECT_EQ(c->dataCount, 1);

  // A search chip of blanks only: no query, two regions repainted.
  c->searchInput.set("   ");
  c->regions.flush();
  auto before = c->dataCount;
  blockOn(c->removeActiveFilterChip("search"));
  EXPECT_EQ(c->dataCount, before);
  EXPECT_TRUE(c->regions.pending().count("grid_filter"));
  EXPECT_TRUE(c->regions.pending().count("home_search"));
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
  c->sortField = "ip";
  for (const auto& k : cases) {
    blockOn(c->onSubmitted(k.text));
    EXPECT_EQ(ips(), k.ips) << k.text;
    EXPECT_EQ(c->dataCount, static_cast<std::int64_t>(k.ips.size())) << k.text;
    EXPECT_EQ(c->currentPage, 1);
  }
}

TEST_F(PcHomeQuery, SortCycleSetsFieldDirectionAndMarks) {
  auto grid = std::make_shared<test::FakeLiveGrid>();
  grid->cols = {{"ip", true, FrozenSide::none}, {"cpu", false, FrozenSide::none}};
  c->gridStateManager = grid;
  blockOn(c->onSorted("ip", SortMark::descending));
  EXPECT_EQ(c->sortField, "ip");
  EXPECT_EQ(c->sortDir, "desc");
  EXPECT_EQ(ips().front(), "127.0.3.5");
  EXPECT_EQ(grid->marks["ip"], SortMark::descending);
  EXPECT_EQ(grid->marks["cpu"], SortMark::none);
  EXPECT_EQ(grid->rows.size(), 5u);
  blockOn(c->onSorted("ip", SortMark::ascending));
  EXPECT_EQ(ips().front(), "127.0.3.1");
  blockOn(c->onSorted("ip", SortMark::none));
  EXPECT_EQ(c->sortField, std::nullopt);
  EXPECT_EQ(c->sortDir, "asc");
  EXPECT_EQ(grid->marks["ip"], SortMark::none);
}

TEST_F(PcHomeQuery, PagingAndPageSize) {
  struct Case {
    std::int64_t count;
    int perPage;
    double pages;
  } cases[] = {{0, 500, 1}, {1000, 500, 2}, {1001, 500, 3}, {5, 0, 1}};
  for (const auto& k : cases) {
    c->dataCount = k.count;
    c->rowsPerPage = k.perPage;
    EXPECT_EQ(c->calculatePageCount(), k.pages) << k.count << "/" << k.perPage;
  }
  c->dataCount = 5;
  c->selectedRows[1] = GridRow::object();
  blockOn(c->changeRowsPerPage(2));
  EXPECT_EQ(c->rowsPerPage, 2);
  EXPECT_EQ(c->dataSource.rows().size(), 2u);
  blockOn(c->onPageNavigationEnd(2));
  EXPECT_EQ(c->currentPage, 3);
  ASSERT_EQ(c->dataSource.rows().size(), 1u);
  EXPECT_EQ(c->dataSource.rows()[0]["sequence"], 5);
  EXPECT_EQ(c->selectedRows.size(), 1u);  // a selection can span pages
  // A page that comes back empty drops the live grid.
  c->gridStateManager = std::make_shared<test::FakeLiveGrid>();
  blockOn(c->onPageNavigationEnd(7));
  EXPECT_EQ(c->gridStateManager, nullptr);
  EXPECT_TRUE(c->regions.pending().count("data_table"));
}

TEST_F(PcHomeQuery, UserQueriesAreRefusedWhileScanning) {
  test::LogCapture log;
  blockOn(c->onSubmitted(""));
  c->isScanning.set(true);
  c->draftGridFilter.cpus = {"Z81"};
  c->filterOptions["cpus"] = {"stale"};
  blockOn(c->applyDraftGridFilter());
  blockOn(c->onSubmitted("127.0.3.1"));
  blockOn(c->onSorted("ip", SortMark::descending));
  blockOn(c->onPageNavigationEnd(4));
  blockOn(c->loadGridFilterOptions());
  EXPECT_TRUE(c->activeGridFilter.cpus.empty());
  EXPECT_EQ(c->sortField, std::nullopt);
  EXPECT_EQ(c->currentPage, 1);
  EXPECT_EQ(c->dataSource.rows().size(), 5u);
  EXPECT_TRUE(c->filterOptions["cpus"].empty());
  EXPECT_EQ(
      log.startingWith("[scan-db] 扫描进行中，跳过用户触发的 DB 查询: "),
      (std::vector<std::string>{"[scan-db] 扫描进行中，跳过用户触发的 DB 查询: commitGridFilter",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onSubmitted",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onSorted",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: onPageNavigationEnd",
                                "[scan-db] 扫描进行中，跳过用户触发的 DB 查询: loadGridFilterOptions"}));
  // Page size and refresh still run.
  blockOn(c->changeRowsPerPage(2));
  EXPECT_EQ(c->dataSource.rows().size(), 2u);
  c->isScanning.set(false);
}

TEST_F(PcHomeQuery, FilterOptionsAndStoredFilterRestore) {
  blockOn(c->loadGridFilterOptions());
  EXPECT_EQ(c->filterOptions["cpus"], (std::vector<std::string>{"Z81", "Z83"}));
  EXPECT_EQ(c->filterOptionCounts["cpus"]["Z81"], 3);

  MachineGridFilterModel stored;
  stored.statuses = {"x"};
  stored.cpus = {"Z81"};
  HiCache::getInstance().setString("pc_home_grid_filter_" + placeId, stored.toJson().dump());
  c->_restoreGridFilter();
  EXPECT_TRUE(c->activeGridFilter.statuses.empty());
  EXPECT_EQ(c->draftGridFilter, c->activeGridFilter);
  auto written = MachineGridFilterModel::fromJson(
      nlohmann::json::parse(*HiCache::getInstance().get<std::string>("pc_home_grid_filter_" + placeId)));
  EXPECT_TRUE(written.statuses.empty());
  EXPECT_EQ(written.cpus, stored.cpus);

  HiCache::getInstance().setString("pc_home_grid_filter_" + placeId, "{not json");
  c->_restoreGridFilter();
  EXPECT_EQ(c->activeGridFilterCount(), 0);
}

}  // namespace
}  // namespace quelt
