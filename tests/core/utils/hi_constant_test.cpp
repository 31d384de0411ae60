/*
 * Covers the machine type rules, the option tables and the shared settings record. The record is
 * built on the first getSettingConfig call from the text in HiCache, or from defaults, and the
 * same object is handed out from then on. Because both HiCache and HiConstant hold state between
 * calls, the settings tests reset both and wait for the store to load.
 */
#include "core/utils/hi_constant.h"

#include <gtest/gtest.h>

#include "core/platform/app_dirs.h"
#include "core/platform/task.h"
#include "core/utils/hi_cache/hi_cache.h"

using namespace quelt;

// Matching is exact: a capital letter or a leading space makes "antminer" unknown. No value at all
// belongs to neither family, so the Orvane-only commands are not skipped for it.
TEST(HiConstant, MachineTypeTests) {
  struct Case {
    std::optional<std::string> value;
    bool antminer, whatsminer;
  };
  const std::vector<Case> cases = {
      {"antminer", true, false}, {"蚂蚁矿机", true, false}, {"Antminer", false, false},
      {" antminer", false, false}, {"whatsminer", false, true}, {"神马矿机", false, true},
      {"神马", false, true},      {"orvane", false, false},  {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto label = c.value.value_or("<none>");
    EXPECT_EQ(HiConstant::isAntminer(c.value), c.antminer) << label;
    EXPECT_EQ(HiConstant::isWhatsminer(c.value), c.whatsminer) << label;
    EXPECT_EQ(HiConstant::shouldSkipOrvaneOnlyUiCommand(c.value), c.antminer || c.whatsminer) << label;
  }
}

// The alias "1" becomes "antminer", unknown names are dropped and repeats collapse onto their
// first place. When nothing is left the result is "orvane": {"whatsminer"} ends up there, while
// {"1", "antminer", "Orvane"} leaves one "antminer".
TEST(HiConstant, NormalizeScanMachineTypes) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<V> in;
    V out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"orvane"}},
      {V{}, {"orvane"}},
      {V{"1"}, {"antminer"}},
      {V{"antminer", "orvane", "antminer"}, {"antminer", "orvane"}},
      {V{"whatsminer"}, {"orvane"}},
      {V{"1", "antminer", "Orvane"}, {"antminer"}},
  };
  for (const auto& c : cases) EXPECT_EQ(HiConstant::normalizeScanMachineTypes(c.in), c.out);
}

TEST(HiConstant, OptionTables) {
  EXPECT_EQ(HiConstant::initialColumnOrder().size(), 32u);
  EXPECT_EQ(HiConstant::initialColumnOrder()[15], "updateAt");
  const auto& buttons = HiConstant::buttonListTxt();
  ASSERT_EQ(buttons.size(), 14u);
  // Keys are not positions: the button at index 3 has key "7". Look entries up by key, not by
  // index.
  EXPECT_EQ(buttons[3].key, "7");
  EXPECT_EQ(buttons[3].value, "更改矿池");
  EXPECT_EQ(buttons.back().key, "14");
  EXPECT_EQ(HiConstant::valueOf(HiConstant::monitoringCycleListTxt(), "7"), "9000");
  EXPECT_EQ(HiConstant::powerLevelMappingListTxt().size(), 10u);
  // Values can't be worked out from keys: "16" maps to itself but "3" maps to "-3".
  EXPECT_EQ(HiConstant::valueOf(HiConstant::powerLevelMappingListTxt(), "16"), "16");
  EXPECT_EQ(HiConstant::valueOf(HiConstant::powerLevelMappingListTxt(), "3"), "-3");
  EXPECT_EQ(HiConstant::SCHEDULE_WEEK_LIST().back().value, "周日");
  // An unknown key gives nullopt, not an empty string.
  EXPECT_EQ(HiConstant::valueOf(HiConstant::triggerConditionListTxt(), "5"), std::nullopt);
}

namespace {
// Both caches are cleared before the file is deleted, and the store is loaded before the test body
// runs, since a value written to an unloaded store would be lost.
struct SettingConfigTest : testing::Test {
  void SetUp() override {
    HiCache::resetForTesting();
    HiConstant::resetSettingConfigForTesting();
    std::filesystem::remove(applicationSupportDir() / "settings.json");
    blockOn(HiCache::preInit());
  }
  void TearDown() override {
    HiConstant::resetSettingConfigForTesting();
    HiCache::resetForTesting();
  }
};
}  // namespace

TEST_F(SettingConfigTest, EmptyStoreGetsOneDefaultFarmStoredAtOnce) {
  // The first read of an empty store also writes: the default farm gets a generated id, so it must
  // be stored at once or a restart would produce a different one.
  auto& first = HiConstant::getSettingConfig();
  ASSERT_TRUE(first.placeList.has_value());
  ASSERT_EQ(first.placeList->size(), 1u);
  EXPECT_EQ(first.placeList->front().placeName, "Default Farm");
  EXPECT_EQ(first.placeList->front().id->size(), 36u);  // the dashed form
  EXPECT_EQ(first.currentPlace, first.placeList->front());
  EXPECT_EQ(first.usageModel, 0);
  auto stored = HiCache::getInstance().get<std::string>(HiCache::kSettingKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(AppSettingModel::fromJson(nlohmann::json::parse(*stored)), first);

  // Later calls give the very same record, and a write does not replace it.
  EXPECT_EQ(&HiConstant::getSettingConfig(), &first);
  AppSettingModel other;
  other.usageModel = 1;
  // Saving changes the stored text but not the record in memory, which still reads 0 here while
  // the store holds 1. Code that needs the new value in this run must change the shared record
  // itself. Unset members are left out of the JSON.
  HiConstant::setSettingConfig(other);
  EXPECT_EQ(&HiConstant::getSettingConfig(), &first);
  EXPECT_EQ(HiConstant::getSettingConfig().usageModel, 0);
  EXPECT_EQ(*HiCache::getInstance().get<std::string>(HiCache::kSettingKey), R"({"usageModel":1})");
}

TEST_F(SettingConfigTest, MalformedMemberIsSkippedAndTheStoredTextKept) {
  // Two entries are malformed: a place whose id is a number and a segment whose enable is a
  // string. Each is dropped alone, so its neighbours load, and reading does not write the
  // shortened lists back over the stored text.
  const std::string stored =
      R"({"usageModel":0,"placeList":[{"id":"a","placeName":"A"},{"id":7,"placeName":"bad"}],)"
      R"("currentPlace":{"id":"a","placeName":"A","placeDesc":null},)"
      R"("networkSegment":{"a":{"placeId":"a","placeName":"A","segmentList":[{"enable":"x"},)"
      R"({"enable":true,"segment":"127.0.0.1-9","desc":null}]}}})";
  HiCache::getInstance().setString(HiCache::kSettingKey, stored);
  auto& s = HiConstant::getSettingConfig();
  ASSERT_EQ(s.placeList->size(), 1u);
  EXPECT_EQ(s.placeList->front().id, "a");
  ASSERT_EQ(s.networkSegmentMap->at("a").segmentList->size(), 1u);
  EXPECT_EQ(s.networkSegmentMap->at("a").segmentList->front().segment, "127.0.0.1-9");
  EXPECT_EQ(HiCache::getInstance().get<std::string>(HiCache::kSettingKey), stored);
}

TEST_F(SettingConfigTest, UndecodableTextFailsAndIsTriedAgain) {
  HiCache::getInstance().setString(HiCache::kSettingKey, "{not json");
  // A failed parse must not leave a record behind, otherwise the second call would return that
  // instead of reading the corrected text.
  EXPECT_ANY_THROW(HiConstant::getSettingConfig());
  HiCache::getInstance().setString(HiCache::kSettingKey, R"({"usageModel":0})");
  EXPECT_EQ(HiConstant::getSettingConfig().usageModel, 0);
}

TEST_F(SettingConfigTest, ARecordOfTheWrongKindIsKeptAsideAndANewOneBegun) {
  // A bool under a key that should hold a string makes the typed read throw. The old value is
  // moved to a key with the suffix ".unreadable" and a default record takes its place as text.
  HiCache::getInstance().setBool(HiCache::kSettingKey, true);
  auto& s = HiConstant::getSettingConfig();
  ASSERT_EQ(s.placeList->size(), 1u);
  EXPECT_EQ(s.placeList->front().placeName, "Default Farm");
  EXPECT_EQ(HiCache::getInstance().get<bool>("setting_key_.unreadable"), true);
  EXPECT_TRUE(HiCache::getInstance().get<std::string>(HiCache::kSettingKey).has_value());
}

TEST_F(SettingConfigTest, UnloadedStoreGivesAKeptDefaultRecord) {
  HiCache::resetForTesting();
  HiCache::getInstance();  // loading, not loaded
  // Asking before the load has finished still pins the record: the second call returns the same
  // address.
  auto& s = HiConstant::getSettingConfig();
  EXPECT_EQ(s.placeList->size(), 1u);
  EXPECT_EQ(&HiConstant::getSettingConfig(), &s);
}
