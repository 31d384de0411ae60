// The compact home list on a real database: pages of twenty, the search
// forms, loads that a newer reload overtakes, the selection, the command
// buttons that only tell what is chosen, and the chart's values.

#include <gtest/gtest.h>

#include <set>

#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Every expectation here reads the observable fields of the shared home view model after rows have
// been seeded into a database. Each test starts the services, seeds its rows and only then starts
// the compact screen, because that start already loads the first page and the chart. From there
// load() runs further loads to their end, so the lines after it see settled state. Tests that need
// a load still under way start it as a task or call a handler, then turn the loop until the result
// shows.
class HomeList : public test::CompactTest {
 protected:
  std::vector<std::string> ips() const {
    std::vector<std::string> out;
    for (const auto& r : home->machineList.get()) out.push_back(r.ip.value_or(""));
    return out;
  }
  std::size_t shown() const { return home->machineList.get().size(); }
  void load(bool more, std::optional<std::string> search = std::nullopt) {
    // The model and both arguments go in as parameters, not captures: a coroutine copies its
    // parameters into its own frame, while captures would live only as long as the lambda object,
    // here a temporary.
    blockOn([](std::shared_ptr<HomeViewModel> h, bool m, std::optional<std::string> s) -> Task<void> {
      co_await h->loadData(m, s);
    }(home, more, search));
  }
};

TEST_F(HomeList, PagesOfTwentyUntilTheEndAndTheEmptyPageIsAskedForAgain) {
  startServices();
  seed(placeId(), 45);
  // Numbered from 100 so that these ids do not clash with the 45 above. If the place were ignored,
  // the pages would add up to 50 cards.
  seed("another-place", 5, 100, "127.0.4.");
  test::LogCapture log;
  startCompact();
  EXPECT_EQ(shown(), 20u) << "only the current place's records";
  load(true);
  EXPECT_EQ(shown(), 40u);
  load(true);
  EXPECT_EQ(shown(), 45u);
  EXPECT_EQ(home->pageIndex, 3);
  load(true);
  EXPECT_EQ(shown(), 45u) << "page 4 is empty";
  EXPECT_EQ(home->pageIndex, 3);
  load(true);
  // Both loads past the end ask for page 4. The first came back empty and left pageIndex at 3, so
  // the second starts from 3 again; an index that moved on would have logged page 5.
  EXPECT_EQ(log.startingWith("HomeController loadData  加载更多  pageIndex = 4").size(), 2u);
  const auto all = ips();
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), 45u) << "no card twice";
}

TEST_F(HomeList, SearchFormsLoadMoreWithinASearchAndPullRefresh) {
  startServices();
  seed(placeId(), 45);
  startCompact();
  struct Case {
    std::string text;
    std::vector<std::string> expected;  // empty: check the count only
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"127.0.3.4", {"127.0.3.4", "127.0.3.40", "127.0.3.41", "127.0.3.42", "127.0.3.43", "127.0.3.44", "127.0.3.45"}, 7},
      {"127.0.3.7, 127.0.3.12", {"127.0.3.7", "127.0.3.12"}, 2},
      {" 127.0.3.7，127.0.3.12 ", {"127.0.3.7", "127.0.3.12"}, 2},  // full-width comma, blanks
      {"127.0.3.7,,", {"127.0.3.7"}, 1},
      {"10.0.0", {}, 0},
  };
  for (const auto& c : cases) {
    run(home->onSearch(c.text));
    EXPECT_EQ(shown(), c.count) << c.text;
    if (!c.expected.empty()) {
      auto got = ips();
      // Compared as multisets: the order of the results is left open here, but a card shown twice
      // would fail.
      EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
                std::multiset<std::string>(c.expected.begin(), c.expected.end()))
          << c.text;
    }
  }
  run(home->onSearch("  127.0.3  "));
  EXPECT_EQ(home->searchContent.get(), "127.0.3") << "trimmed";
  EXPECT_EQ(shown(), 20u);
  load(true);
  EXPECT_EQ(shown(), 40u) << "the next page of the same search";
  run(home->onSearch("127.0.3.2"));  // 2, 20..29
  EXPECT_EQ(shown(), 11u);
  home->onPullRefresh();
  ASSERT_TRUE(test::loopUntil([&] { return home->pageIndex == 1 && shown() == 11u; }));
  EXPECT_EQ(shown(), 11u) << "pulling reloads page 1 of the search";
}

TEST_F(HomeList, ClosingTheSearchBarAfterASearchShowsEveryCardAgain) {
  startServices();
  seed(placeId(), 25);
  startCompact();
  home->onSearchToggled(true);
  run(home->onSearch("127.0.3.1"));
  EXPECT_EQ(shown(), 11u);
  home->onSearchToggled(false);
  // The text is cleared before the handler returns, while the cards follow with a reload, hence
  // the wait. Of the 25 rows, page 1 then shows 20.
  EXPECT_EQ(home->searchContent.get(), "");
  ASSERT_TRUE(test::loopUntil([&] { return shown() == 20u; }));
  EXPECT_FALSE(home->isSearchVisible.get());
}

TEST_F(HomeList, ALoadOvertakenByANewerReloadIsDropped) {
  startServices();
  seed(placeId(), 45);
  startCompact();
  // A load of page 2 is on its way when the list is pulled: its page must
  // not land beside the new page 1.
  auto more = startTask([](std::shared_ptr<HomeViewModel> h) -> Task<std::vector<MachineLogModel>> {
    co_return co_await h->loadData(true);
  }(home));
  // Started before the loop has let the first load finish, so two loads overlap and the later one
  // counts. Had page 2 landed as well, 40 rows would show and pageIndex would be 2.
  auto refreshed = startTask([](std::shared_ptr<HomeViewModel> h) -> Task<std::vector<MachineLogModel>> {
    co_return co_await h->loadData(false);
  }(home));
  ASSERT_TRUE(test::loopUntil([&] { return more.isDone() && refreshed.isDone(); }));
  EXPECT_EQ(shown(), 20u);
  EXPECT_EQ(home->pageIndex, 1);
  // Page 2 must still be the next one. If the dropped load had moved the index, this would fetch
  // page 3 and show only 25 rows.
  load(true);
  const auto all = ips();
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(shown(), 40u);
  EXPECT_EQ(distinct.size(), 40u);
}

TEST_F(HomeList, SelectionSurvivesReloadsAndEndsWithMultiSelectionOrAViewSwitch) {
  startServices();
  // Ids 12, 13 and 14, so 15 below belongs to no listed card.
  seed(placeId(), 3, 12);
  startCompact();
  home->onMultipleChoiceToggled(true);
  home->selectedMachineCard(12, true);
  home->selectedMachineCard(15, true);  // no longer listed: kept all the same
  home->selectedMachineCard(12, true);
  EXPECT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{12, 15}));
  home->onCommandPressed("3", "重启");
  ASSERT_EQ(screen->alerts.size(), 1u);
  EXPECT_EQ(screen->alerts[0], (std::pair<std::string, std::string>{"重启", "当前已经选择的Card : [12, 15]"}));
  load(false);
  EXPECT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{12, 15})) << "a reload keeps the selection";
  home->selectedMachineCard(12, false);
  EXPECT_EQ(home->selectedIds.get(), (std::vector<std::int64_t>{15}));
  home->onMultipleChoiceToggled(false);
  EXPECT_TRUE(home->selectedIds.get().empty());
  EXPECT_FALSE(home->isMultipleChoice.get());

  // Multi-selection is off by now; this gives the view switch a selection to clear.
  home->selectedMachineCard(13, true);
  home->onFilterToggled(true);
  home->onViewToggled(true);
  EXPECT_TRUE(home->selectedIds.get().empty());
  EXPECT_TRUE(home->isListView.get());
  EXPECT_FALSE(home->isFilterVisible.get()) << "the view switch hides the filter bar";

  home->onCardTapped(home->machineList.get().front());
  EXPECT_EQ(screen->pushed, (std::vector<std::string>{"detail 12"}));
}

TEST_F(HomeList, TheChartReloadsAtEveryStartInTerahash) {
  startServices();
  seed(placeId(), 3);                                // 100.00, 101.00, 102.00
  seed("another-place", 1, 50, "127.0.4.");         // 100.00, of all places
  sql("UPDATE tb_machine_log SET ghsspd = NULL WHERE id = 2");
  startCompact();
  // The row without a rate counts as 0 and is not left out, the other place's row is included, and
  // the values are sorted: 100, none, 102 and 100 become 0, 100, 100, 102.
  EXPECT_EQ(home->allPower.get(), (std::vector<double>{0, 100, 100, 102}));
  EXPECT_EQ(home->ranges.get().size(), 5u);
  EXPECT_DOUBLE_EQ(home->ranges.get()[2], 100);
  // An emptied table empties the chart at the next start.
  blockOn(db().machineDao->cleanMachineLog());
  run(home->doInit());
  EXPECT_TRUE(home->allPower.get().empty());
  EXPECT_TRUE(home->ranges.get().empty());
  EXPECT_TRUE(home->machineList.get().empty());
}

}  // namespace
}  // namespace quelt
