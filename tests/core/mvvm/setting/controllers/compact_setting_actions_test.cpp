// The places and IP-segment pages' flows: the dialogs, the validator, the
// spinner around every stored change, and the stored scan targets.

#include <gtest/gtest.h>

#include "core/mvvm/setting/controllers/compact_setting_actions.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"

namespace quelt {
namespace {

// Drives the place and segment actions against the real settings view model, with a fake screen
// standing in for the user. A test queues typed texts and confirmation answers first, then runs
// the action to its end and checks the dialogs, the stored state and the spinner. Each dialog
// takes one entry from its queue; with an empty queue a confirmation is accepted and a text dialog
// is cancelled.
class CompactPages : public test::CompactTest {
 protected:
  void SetUp() override {
    CompactTest::SetUp();
    startCompact();
    actions = std::make_unique<CompactSettingActions>(setting);
  }
  std::int64_t countShown(const std::string& segment) {
    // Drops alerts from earlier steps, so a test that checks those must do so before asking for a
    // count.
    screen->alerts.clear();
    run(actions->showIpCount(placeId(), segment));
    EXPECT_EQ(screen->alerts.size(), 1u);
    EXPECT_EQ(screen->alerts.front().first, "IP数量");
    return std::stoll(screen->alerts.front().second);
  }
  bool spinnerBalanced() const { return screen->spinnerShown == screen->spinnerClosed; }
  std::unique_ptr<CompactSettingActions> actions;
};

TEST_F(CompactPages, AddingPlacesKeepsTheNameAsTypedAndEmptyOrCancelAddsNothing) {
  screen->typed = {{"North Farm "}, {"North Farm "}, {""}, {}};
  for (int i = 0; i < 4; ++i) run(actions->doAddPlace());
  ASSERT_EQ(screen->dialogs.size(), 4u);
  EXPECT_EQ(screen->dialogs[0].title, "新增");
  EXPECT_EQ(screen->dialogs[0].message, "请输入新场地名称");
  const auto& places = setting->placeList.get();
  // One place exists from the start, so only the first two dialogs added anything. Equal names are
  // allowed, as the ids tell the places apart.
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[1].placeName, "North Farm ");
  EXPECT_EQ(places[2].placeName, "North Farm ");
  EXPECT_NE(places[1].id, places[2].id);
  for (const auto& p : {places[1], places[2]}) {
    EXPECT_EQ(p.id->size(), 32u);
    EXPECT_EQ(p.id->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// The checks run in a fixed order: empty, already present, then format. A leading space makes an
// existing segment count as badly formed, not as a duplicate.
TEST_F(CompactPages, TheSegmentValidatorFirstMatchWins) {
  setting->addNetworkSegment("127.0.9.1-3");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "请输入网段"},
      {"127.0.9.1-3", "网段已存在"},
      {" 127.0.9.1-3", "网段不合法请检查格式"},  // as typed, untrimmed
      {"127.0.9", "网段不合法请检查格式"},
      {"127.0.9.256", "网段不合法请检查格式"},
      {"127.0.9.4-8", std::nullopt},
      {"127.0.1-2.7", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(actions->checkSegment(text), expected) << text;
}

TEST_F(CompactPages, ASegmentIsAddedWithItsTargetsAndDeletedWithThem) {
  // The dialog stays open past an empty text and an existing one.
  setting->addNetworkSegment("127.0.9.1");
  screen->typed = {{"", "127.0.9.1", "127.0.8.1-4"}};
  run(actions->doAddSegment());
  ASSERT_EQ(screen->dialogs.size(), 1u);
  EXPECT_EQ(screen->dialogs[0].verdicts,
            (std::vector<std::optional<std::string>>{"请输入网段", "网段已存在", std::nullopt}));
  EXPECT_EQ(setting->getCurrentEnableSegment(), (std::vector<std::string>{"127.0.9.1", "127.0.8.1-4"}));
  EXPECT_EQ(countShown("127.0.8.1-4"), 4);
  // Only the add showed the spinner; asking for the count does not.
  EXPECT_EQ(screen->spinnerShown, 1);
  EXPECT_TRUE(spinnerBalanced());

  // A single refusal is queued, so the first delete is cancelled and the second falls back to the
  // default OK.
  screen->answers = {false};
  run(actions->doDelSegment("127.0.8.1-4"));
  EXPECT_EQ(countShown("127.0.8.1-4"), 4) << "cancelled";
  run(actions->doDelSegment("127.0.8.1-4"));
  EXPECT_EQ(screen->confirms.back(), (std::pair<std::string, std::string>{"确认删除", "确认删除网段吗"}));
  EXPECT_TRUE(screen->confirmDestructive.back());
  EXPECT_EQ(setting->getCurrentEnableSegment(), (std::vector<std::string>{"127.0.9.1"}));
  EXPECT_EQ(countShown("127.0.8.1-4"), 0);

  // Added again, it counts only the targets of the new add.
  screen->typed = {{"127.0.8.1-4"}};
  run(actions->doAddSegment());
  EXPECT_EQ(countShown("127.0.8.1-4"), 4);
  EXPECT_TRUE(spinnerBalanced());
}

// The trigger aborts only the insert of 127.0.8.5. The four rows before it disappear only if the
// whole write is one transaction that gets rolled back.
TEST_F(CompactPages, TargetsAreWrittenAllOrNoneAndAFailureSaysSo) {
  // The fifth row of the write fails: none of the segment's rows may stay.
  sql("CREATE TRIGGER fail_fifth BEFORE INSERT ON tb_ip_parse WHEN NEW.ip = '127.0.8.5' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  screen->typed = {{"127.0.8.1-9"}};
  run(actions->doAddSegment());
  EXPECT_TRUE(spinnerBalanced()) << "the spinner closes on failure too";
  // Checked before countShown(), which clears the alerts.
  EXPECT_EQ(screen->alerts, (std::vector<std::pair<std::string, std::string>>{{"注意", "保存失败"}}));
  EXPECT_EQ(countShown("127.0.8.1-9"), 0);
}

TEST_F(CompactPages, DeletingAPlaceDeletesItsTargetsButNotItsRecords) {
  screen->typed = {{"Second"}};
  run(actions->doAddPlace());
  // A copy, because the list it comes from changes when the place is deleted.
  const Place second = setting->placeList.get().back();
  // Segments are added to the current place, so the new one has to be selected first.
  setting->changeCurrentPlace(*second.id);
  screen->typed = {{"127.0.8.1-3"}};
  run(actions->doAddSegment());
  seed(*second.id, 2);

  screen->answers = {false};
  run(actions->doDeletePlace(second));
  EXPECT_EQ(setting->placeList.get().size(), 2u) << "cancelled";
  run(actions->doDeletePlace(second));
  EXPECT_EQ(screen->confirms.back(),
            (std::pair<std::string, std::string>{"确认删除", "删除场地后,对应的扫描网段也将会被删除"}));
  EXPECT_EQ(setting->placeList.get().size(), 1u);
  // Deleting the current place leaves none selected, even though another place remains.
  EXPECT_FALSE(setting->currentPlace.get().has_value());
  EXPECT_EQ(blockOn(setting->scanIpDao()->getScanIpList({}, *second.id)).size(), 0u);
  // Only the scan targets go with the place; its two machine records stay in the database.
  EXPECT_EQ(allRecords().size(), 2u);
  EXPECT_TRUE(spinnerBalanced());
}

}  // namespace
}  // namespace quelt
