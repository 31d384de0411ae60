// The General tab: every control writes its setting at once and tells the
// fleet controller what concerns it, or does without one.

#include <gtest/gtest.h>

#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "pc_setting_test_env.h"
#include "support/log_capture.h"

using namespace quelt;
using namespace quelt::test;

namespace {

// Fixture that puts recorders into the ConfigService hooks before the controller starts: language
// and theme changes end up in the two vectors, and the device language reads as fr_FR.UTF-8.
class BasicTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    // The hooks go in before startController because the start itself applies a language: the "en"
    // at the head of the recorded list in the first test comes from there, not from a call in the
    // test.
    ConfigService::setLanguageSwitcher([this](const std::string& c) { languages.push_back(c); });
    ConfigService::setThemeModeSwitcher([this](const std::string& m) { themes.push_back(m); });
    ConfigService::setDeviceLanguageReader([] { return std::string("fr_FR.UTF-8"); });
    startController();
  }
  void TearDown() override {
    // The two switchers capture this, so they are taken out again before the fixture is destroyed;
    // a later call would write into dead vectors.
    ConfigService::setLanguageSwitcher(nullptr);
    ConfigService::setThemeModeSwitcher(nullptr);
    ConfigService::setDeviceLanguageReader(nullptr);
    SettingTest::TearDown();
  }
  std::vector<std::string> languages, themes;
};

}  // namespace

TEST_F(BasicTest, EachControlWritesItsSettingAndReachesTheFleet) {
  registerFleet();
  auto& b = controller->basic;
  auto& cache = HiCache::getInstance();

  b.switchAutoScanLoop(true);
  EXPECT_EQ(cache.get<bool>(HiCache::kEnableLoopKey), true);
  // While the loop runs there is no interval to choose, so the chooser is locked until the loop is
  // switched off again.
  EXPECT_FALSE(b.intervalSelectable());
  b.switchAutoScanLoop(false);
  EXPECT_TRUE(b.intervalSelectable());
  b.changeAutoScan(30);
  b.changeThreadCount(100);
  b.changeScanConnectTimeout(3000);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kAutoScanIntervalKey), 30);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kThreadCountIntervalKey), 100);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kScanConnectTimeoutKey), 3000);
  // The thread count lives in two places, the cache and the variable defaultScanThreadCount, and a
  // change has to reach both.
  EXPECT_EQ(defaultScanThreadCount, 100);

  // changeTempUnit is a task, so run drives it to its end before the checks. The cache keeps the
  // number 2, getTempUnit turns it into the bare "°F", and the fleet's record has the unit with a
  // trailing blank.
  run(b.changeTempUnit(2));
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kTempUnitKey), 2);
  EXPECT_EQ(controller->getTempUnit(), "°F");
  b.changeCloseAction(1);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kCloseActionKey), 1);

  b.changeTheme("Dark");
  b.changeTheme("System");
  // The control and themeModeName use the capitalised name, while the switcher receives it in
  // lower case.
  EXPECT_EQ(themes, (std::vector<std::string>{"dark", "system"}));
  EXPECT_EQ(b.themeModeName, "System");

  b.changeLanguage("zh");
  EXPECT_EQ(cache.get<std::string>(HiCache::kI18nKey), "zh");
  b.changeLanguage("system");  // follows the device, and is not stored
  EXPECT_FALSE(cache.get<std::string>(HiCache::kI18nKey));
  EXPECT_EQ(b.languageCode, "system");
  // "en" comes from the start, "zh" from the direct choice, and "fr" is the language part of
  // fr_FR.UTF-8, handed on when "system" is chosen.
  EXPECT_EQ(languages, (std::vector<std::string>{"en", "zh", "fr"}));
  turn();  // the grid's columns are rebuilt after the next frame

  // The list is compared whole and in order. Interval, thread count and timeout were changed
  // between stopScanTimer and the unit, and leave no entry. Both locale bumps stand last because
  // they wait for the frame that turn() runs, and by then the language had been changed twice.
  EXPECT_EQ(fleet->calls,
            (std::vector<std::string>{"startScanTimer", "stopScanTimer", "tempUnit °F ", "refreshDataSource",
                                      "refreshDataSource", "refreshDataSource", "bumpGridForLocale",
                                      "bumpGridForLocale"}));
  EXPECT_GT(controller->regions.refreshCount(settingRegion::basic), 0);
}

TEST_F(BasicTest, WithoutAFleetControllerTheValueIsStillStored) {
  LogCapture log;
  auto& b = controller->basic;
  b.switchAutoScanLoop(true);
  run(b.changeTempUnit(2));
  b.changeLanguage("en");
  run(b.openMonitorLogPath());
  run(b.stopMonitorLog());
  turn();
  EXPECT_EQ(HiCache::getInstance().get<bool>(HiCache::kEnableLoopKey), true);
  EXPECT_EQ(HiCache::getInstance().get<std::int64_t>(HiCache::kTempUnitKey), 2);
  EXPECT_EQ(HiCache::getInstance().get<std::string>(HiCache::kI18nKey), "en");
  // The count is exact: five control calls above must give five notices, so a second notice from
  // one control fails the test just as a missing one does.
  EXPECT_EQ(log.startingWith("首页控制器未注册, 跳过: ").size(), 5u);
  EXPECT_FALSE(b.monitorActive());
}

TEST_F(BasicTest, BothScanFamiliesMayBeOffAndStayOff) {
  auto& b = controller->basic;
  // "orvane" is already chosen by default. Switching "antminer" on twice must leave one entry,
  // added behind it.
  b.toggleScanMachineType("antminer", true);
  b.toggleScanMachineType("antminer", true);
  EXPECT_EQ(b.scanMachineTypes, (std::vector<std::string>{"orvane", "antminer"}));
  b.toggleScanMachineType("orvane", false);
  b.toggleScanMachineType("antminer", false);
  EXPECT_FALSE(b.scanOrvaneSelected() || b.scanAntminerSelected());
  // The stored value is an empty list, which is not the same as no value under the key.
  EXPECT_EQ(HiCache::getInstance().getStringList(HiCache::kScanMachineTypeKey), std::vector<std::string>{});
  // The next start keeps the empty choice; a scan then looks for Orvane.
  EXPECT_TRUE(b._loadScanMachineTypesFromCache().empty());
  EXPECT_EQ(HiConstant::normalizeScanMachineTypes(std::vector<std::string>{}),
            (std::vector<std::string>{"orvane"}));
}

TEST_F(BasicTest, TheMonitorRowAndTheOptionTexts) {
  registerFleet();
  auto& b = controller->basic;
  EXPECT_FALSE(b.monitorActive());
  fleet->active = true;
  // The percentage is cut, not rounded: 0.456 gives 45.6 and shows as 45%.
  fleet->progress = 0.456;
  EXPECT_TRUE(b.monitorActive());
  EXPECT_EQ(b.monitorProgressText(), "45%");
  fleet->progress = 1.0;
  EXPECT_EQ(b.monitorProgressText(), "100%");
  run(b.stopMonitorLog());
  run(b.openMonitorLogPath());
  EXPECT_EQ(fleet->calls, (std::vector<std::string>{"stopMonitorLog reset", "openMonitorLogPath"}));

  std::vector<std::string> timeouts;
  // Timeouts drop a needless decimal, so 2000 ms reads "2s" but 1500 ms "1.5s"; the delay labels
  // below keep one decimal throughout, as in "1.0s".
  for (int ms : service().scanConnectTimeoutOptions) timeouts.push_back(scanTimeoutLabel(ms));
  EXPECT_EQ(timeouts, (std::vector<std::string>{"1.5s", "2s", "3s", "5s"}));
  std::vector<std::string> delays;
  for (double s : service().threadDelayOptions) delays.push_back(threadDelayLabel(s));
  EXPECT_EQ(delays, (std::vector<std::string>{"0.2s", "0.5s", "1.0s", "2.0s", "3.0s", "5.0s"}));
  // These labels carry a blank on both sides, unlike the result of getTempUnit.
  EXPECT_EQ(tempUnitLabel(1), " °C ");
  EXPECT_EQ(tempUnitLabel(2), " °F ");
}
