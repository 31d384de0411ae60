/*
 * Runs ConfigService against the real HiCache to check how the language and theme mode are loaded,
 * changed and stored. The switchers and readers are static hooks, so the tests install lambdas
 * that record what the service passes out or supply what it reads in. A test that sets a hook
 * TearDown does not cover has to clear it itself.
 */
#include "core/service/config_service.h"

#include <gtest/gtest.h>

#include "core/platform/app_dirs.h"
#include "core/utils/hi_cache/hi_cache.h"

using namespace quelt;

namespace {
struct ConfigServiceTest : ::testing::Test {
  void SetUp() override { restart(); }
  void TearDown() override {
    ConfigService::setLanguageSwitcher(nullptr);
    ConfigService::setThemeModeReader(nullptr);
    HiCache::resetForTesting();
    std::filesystem::remove_all(applicationSupportPath());
  }
  // Drops the cache held in memory and loads it again, so a value read afterwards must have come
  // from storage.
  void restart() {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
  }
};
}  // namespace

TEST_F(ConfigServiceTest, AppliesTheSavedLanguageAndFallsBackToEnglish) {
  std::vector<std::string> switched;
  ConfigService::setLanguageSwitcher([&](const std::string& c) { switched.push_back(c); });
  ConfigService::setThemeModeReader([]() -> Task<std::optional<std::string>> { co_return "dark"; });
  HiCache::getInstance().setString(HiCache::kI18nKey, "");
  ConfigService first;
  blockOn(first.init());
  EXPECT_EQ(first.currentLanguage(), "en");
  EXPECT_EQ(first.themeMode, "dark");
  first.onLocaleUpdate("zh");
  restart();
  ConfigService second;
  blockOn(second.init());
  EXPECT_EQ(second.currentLanguage(), "zh");
  // One entry per step: the empty saved value makes init() apply "en", onLocaleUpdate() applies
  // "zh", and the second init() applies the stored "zh".
  EXPECT_EQ(switched, (std::vector<std::string>{"en", "zh", "zh"}));
  // The settings page's "system" choice removes the key: English next time.
  HiCache::getInstance().remove(HiCache::kI18nKey);
  restart();
  ConfigService third;
  // The reader is looked up during init(), not at construction, so clearing it here still takes
  // effect and leaves themeMode empty.
  ConfigService::setThemeModeReader(nullptr);
  blockOn(third.init());
  EXPECT_EQ(third.currentLanguage(), "en");
  EXPECT_FALSE(third.themeMode.has_value());
}

TEST_F(ConfigServiceTest, SystemLanguageFollowsTheDeviceAndIsNotStored) {
  std::vector<std::string> switched;
  ConfigService::setLanguageSwitcher([&](const std::string& c) { switched.push_back(c); });
  ConfigService::setDeviceLanguageReader([] { return std::string("de_AT.UTF-8"); });
  ConfigService config;
  config.onLocaleUpdate("zh");
  config.useDeviceLanguage();
  ConfigService::setDeviceLanguageReader(nullptr);
  EXPECT_EQ(config.currentLanguage(), "de");
  EXPECT_EQ(switched, (std::vector<std::string>{"zh", "de"}));
  // onLocaleUpdate("zh") had stored the key; following the device must remove it, or the next
  // start would bring "zh" back.
  EXPECT_FALSE(HiCache::getInstance().get<std::string>(HiCache::kI18nKey).has_value());
  // The code is what precedes the territory, encoding or modifier, so "sr@latin" gives "sr"; "C",
  // "POSIX" and an empty locale give "en".
  for (auto [locale, code] : std::vector<std::pair<std::string, std::string>>{
           {"zh_CN.UTF-8", "zh"}, {"en_US", "en"}, {"C", "en"}, {"POSIX", "en"}, {"", "en"}, {"sr@latin", "sr"}}) {
    EXPECT_EQ(ConfigService::languageOfLocale(locale), code) << locale;
  }
}

TEST_F(ConfigServiceTest, ThemeSwitchReachesTheFacility) {
  std::vector<std::string> modes;
  ConfigService::setThemeModeSwitcher([&](const std::string& m) { modes.push_back(m); });
  ConfigService config;
  config.changeThemeMode("dark");
  config.changeThemeMode("system");
  ConfigService::setThemeModeSwitcher(nullptr);
  EXPECT_EQ(modes, (std::vector<std::string>{"dark", "system"}));
  EXPECT_EQ(config.themeMode, "system");
}

TEST_F(ConfigServiceTest, ALanguageOfTheWrongKindStartsInEnglishAndIsKeptAside) {
  std::vector<std::string> switched;
  ConfigService::setLanguageSwitcher([&](const std::string& c) { switched.push_back(c); });
  HiCache::getInstance().setInt(HiCache::kI18nKey, 7);
  ConfigService s;
  EXPECT_NO_THROW(blockOn(s.init()));
  EXPECT_EQ(s.currentLanguage(), "en");
  // The integer moves to the key's name plus ".unreadable", which leaves the real key free for a
  // proper string.
  EXPECT_EQ(HiCache::getInstance().get<std::int64_t>("i18n_key_.unreadable"), 7);
  EXPECT_FALSE(HiCache::getInstance().store().contains(HiCache::kI18nKey));
}
