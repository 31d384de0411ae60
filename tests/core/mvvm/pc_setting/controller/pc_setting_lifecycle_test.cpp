// The settings controller's start, its registration, the category switch and
// the temporary place of the place-bound tabs.

#include <gtest/gtest.h>

#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "pc_setting_test_env.h"
#include "support/log_capture.h"

using namespace quelt;
using namespace quelt::test;

namespace {

// Builds a login that is not yet stored; without a placeId it is an orphan. The password is made
// from m.username rather than user, because user has been moved from by then: "legacy" gives
// "pw-legacy".
LoginCredentialsModel login(std::optional<std::string> placeId, std::string type, std::string user) {
  LoginCredentialsModel m;
  m.placeId = std::move(placeId);
  m.machineType = std::move(type);
  m.username = std::move(user);
  m.password = "pw-" + m.username.value_or("");
  return m;
}

// Reduces rows to their user names and keeps their order, so one comparison checks both which rows
// are shown and how they are sorted.
std::vector<std::string> users(const std::vector<LoginCredentialsModel>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.username.value_or(""));
  return out;
}

}  // namespace

TEST_F(SettingTest, FirstRunWritesItsDefaultsAndGivesOrphanLoginsTheFirstPlace) {
  startServices();
  // The orphan is stored between the two starts: the services must be up for the database to be
  // there, and it is the controller's start that gives rows without a place to the first one.
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(std::nullopt, "1", "legacy")));
  auto& c = startController();
  auto& cache = HiCache::getInstance();
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kTempUnitKey), 1);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kCloseActionKey), 0);
  EXPECT_EQ(cache.getStringList(HiCache::kScanMachineTypeKey), (std::vector<std::string>{"orvane"}));
  // The flag is written along with the default list and marks it as already in the new form; the
  // migration table further down shows what depends on it.
  EXPECT_EQ(cache.get<bool>(HiCache::kScanMachineTypeV2Key), true);
  EXPECT_TRUE(c.basic.scanOrvaneSelected());
  EXPECT_FALSE(c.basic.scanAntminerSelected());
  EXPECT_EQ(c.basic.themeModeName, "Light");
  EXPECT_EQ(c.basic.languageCode, "en");
  ASSERT_TRUE(c.tabController);
  // Seven tabs, so index 6 is the last one, the login tab; other tests tap it by that number.
  EXPECT_EQ(c.tabController->length, 7);
  EXPECT_EQ(c.categoryList.at(6).name, "登陆设置");

  // The legacy row now belongs to the first place, and the tab shows it once
  // the list has been read.
  ASSERT_TRUE(waitUntil([&] { return !c.shownLoginCredentials().empty(); }));
  EXPECT_EQ(users(c.shownLoginCredentials()), (std::vector<std::string>{"legacy"}));
  EXPECT_EQ(c.loginCredentialsList.front().placeId, service().placeList.get().front().id);
  // onReady, after the next frame, repaints every region of the page.
  EXPECT_TRUE(waitUntil([&] { return c.regions.refreshCount(settingRegion::page) > 0; }));
  EXPECT_GT(c.regions.refreshCount(settingRegion::login), 0);
}

TEST_F(SettingTest, ALaterRunReadsWhatWasStoredAndWithoutPlacesListsNoLogins) {
  auto& cache = HiCache::getInstance();
  // The cache is filled before anything starts, so that the start finds values to read and does
  // not fall back on its defaults.
  cache.setString(HiCache::kI18nKey, "zh");
  cache.setInt(HiCache::kTempUnitKey, 2);
  cache.setInt(HiCache::kCloseActionKey, 1);
  // The reader is needed during startServices alone: it is removed right after, and the controller
  // started later still shows "Dark".
  ConfigService::setThemeModeReader([]() -> Task<std::optional<std::string>> { co_return "dark"; });
  startServices();
  ConfigService::setThemeModeReader(nullptr);
  // With the place gone there is no first place, so the orphan login stored next cannot be given
  // to one.
  blockOn(service().doDelPlace(service().placeList.get().front()));
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(std::nullopt, "1", "legacy")));

  auto& c = startController();
  EXPECT_EQ(c.basic.languageCode, "zh");
  EXPECT_EQ(c.basic.themeModeName, "Dark");
  EXPECT_EQ(c.basic.tempUnit, 2);
  EXPECT_EQ(c.basic.closeAction, 1);
  // Nothing is expected to happen, so there is no condition to wait for; the pause gives a wrong
  // read time to arrive before the list is found empty.
  turn(std::chrono::milliseconds(50));
  EXPECT_TRUE(c.loginCredentialsList.empty());
}

TEST_F(SettingTest, ScanTypeMigration) {
  using L = std::vector<std::string>;
  // One start of the scan type setting: the list and flag found in the cache, the list the loader
  // returns, and the list the cache holds afterwards.
  struct Case {
    std::optional<L> stored;
    bool v2;
    L shown;
    std::optional<L> storedAfter;  // none: the list is left as it was
  };
  // A list containing "1" ends as both families and is written back, with or without the flag.
  // "junk" is dropped when it stands beside "1", but a list of "junk" alone is left untouched. An
  // empty list is a choice when the flag is set and turns into "orvane" when it is not; a missing
  // list becomes "orvane" too.
  const std::vector<Case> cases{
      {std::nullopt, false, {"orvane"}, L{"orvane"}},
      {L{"1"}, false, {"orvane", "antminer"}, L{"orvane", "antminer"}},
      {L{"1", "orvane"}, false, {"antminer", "orvane"}, L{"antminer", "orvane"}},
      {L{"orvane", "1"}, true, {"orvane", "antminer"}, L{"orvane", "antminer"}},
      {L{"1", "junk", "antminer"}, false, {"antminer", "orvane"}, L{"antminer", "orvane"}},
      {L{"antminer"}, false, {"antminer"}, std::nullopt},
      {L{"junk"}, false, {"junk"}, std::nullopt},
      {L{}, true, {}, std::nullopt},
      {L{}, false, {"orvane"}, L{"orvane"}},
  };
  startServices();
  auto& cache = HiCache::getInstance();
  // A bare controller that is not started, so no start-up code touches the cache and each case
  // sees just what the loop has put there.
  PcSettingController c;
  for (const auto& k : cases) {
    // Both keys are removed first because the cache is shared and the case before has left its
    // list and a set flag behind.
    cache.remove(HiCache::kScanMachineTypeKey);
    cache.remove(HiCache::kScanMachineTypeV2Key);
    if (k.stored) cache.setStringList(HiCache::kScanMachineTypeKey, *k.stored);
    if (k.v2) cache.setBool(HiCache::kScanMachineTypeV2Key, true);
    SCOPED_TRACE(k.stored ? ::testing::PrintToString(*k.stored) : "none");
    EXPECT_EQ(c.basic._loadScanMachineTypesFromCache(), k.shown);
    EXPECT_EQ(cache.getStringList(HiCache::kScanMachineTypeKey), k.storedAfter ? k.storedAfter : k.stored);
    // The flag ends up set in each case, also where the list was left alone, so an empty list
    // stored later counts as a choice.
    EXPECT_EQ(cache.get<bool>(HiCache::kScanMachineTypeV2Key), true);
  }
}

TEST_F(SettingTest, ASecondRegistrationKeepsTheFirstInstance) {
  startServices();
  // The fleet controller registers one without a page...
  auto first = Registry::instance().putIfAbsent(std::make_shared<PcSettingController>());
  // The Completion is wrapped in a small coroutine to give blockOn a task. It is passed by value,
  // so it lives in the coroutine's frame until the wait is over.
  blockOn([](Completion<void> c) -> Task<void> { co_await c; }(first->initDone()));
  // The tap comes before there is a screen; the chosen index has to be kept for the page that is
  // attached later.
  blockOn(first->onCategoryTap(3));
  // ...and the page, built later, takes that one and shows its tab.
  auto mine = std::make_shared<PcSettingController>(screen);
  // putIfAbsent returns the instance already registered, so the caller must go on with the result
  // and not with its own object. Here controller becomes first, and mine is dropped without being
  // initialised.
  controller = Registry::instance().putIfAbsent(mine);
  EXPECT_EQ(controller, first);
  EXPECT_FALSE(mine->initDone().isDone());
  controller->attachScreen(screen);
  // After attaching, the tab controller must stand on 3, the category tapped earlier, and not on
  // the first tab.
  EXPECT_EQ(controller->selectedCategoryIndex, 3);
  EXPECT_EQ(controller->tabController->index.get(), 3);
}

TEST_F(SettingTest, TheTemporaryPlaceLastsUntilTheNextCategoryTap) {
  startServices();
  const Place a = service().currentPlace().value();
  // Adding B does not make it the current place, so the tabs still begin with A's login.
  const Place b = addPlace("B");
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(a.id, "1", "a-orvane")));
  // B's Orvane login is stored before its Antminer one; the expected order below, newest first, is
  // therefore the reverse of the saving order.
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(b.id, "1", "b-orvane")));
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(b.id, "2", "b-antminer")));
  service().addNetworkSegment(b, "127.0.0.1", "b-seg");
  auto& c = startController();
  waitUntil([&] { return !c.shownLoginCredentials().empty(); });
  EXPECT_EQ(users(c.shownLoginCredentials()), (std::vector<std::string>{"a-orvane"}));

  // B chosen in a drop-down: every place-bound tab shows B, newest first.
  run(c.switchTmpPlace(*b.id));
  EXPECT_EQ(c.tempPlaceId, b.id);
  // placeChoice follows the temporary place while there is one and the current place otherwise, as
  // the check for D after the tap shows.
  EXPECT_EQ(c.placeChoice(), b.id);
  EXPECT_EQ(users(c.shownLoginCredentials()), (std::vector<std::string>{"b-antminer", "b-orvane"}));
  EXPECT_EQ(c.segments.shownSegments().size(), 1u);

  // A change of the current place keeps B shown, and B's logins.
  const Place d = addPlace("D");
  service().changeCurrentPlace(*d.id);
  // Leaves time for a reload set off by the new current place; without the pause the checks could
  // pass before a wrong list had arrived.
  turn(std::chrono::milliseconds(50));
  EXPECT_EQ(c.tempPlaceId, b.id);
  EXPECT_EQ(users(c.shownLoginCredentials()), (std::vector<std::string>{"b-antminer", "b-orvane"}));

  // Any category tap forgets B: the tabs show the current place again.
  run(c.onCategoryTap(6));
  EXPECT_EQ(c.selectedCategoryIndex, 6);
  EXPECT_EQ(c.tabController->index.get(), 6);
  EXPECT_EQ(c.tempPlaceId, "");
  // The lists are unset here, not empty. The end of this test shows the difference: a chosen place
  // without segments holds a list that is set and empty.
  EXPECT_FALSE(c.tempSegmentList || c.tempTriggerList || c.tempScheduleList);
  EXPECT_EQ(c.placeChoice(), d.id);
  EXPECT_TRUE(c.shownLoginCredentials().empty());
  service().changeCurrentPlace(*a.id);
  turn(std::chrono::milliseconds(50));
  EXPECT_EQ(users(c.shownLoginCredentials()), (std::vector<std::string>{"a-orvane"}));

  // The current place itself chosen becomes the temporary place too, with
  // its lists as they are now.
  run(c.switchTmpPlace(*a.id));
  EXPECT_EQ(c.tempPlaceId, a.id);
  ASSERT_TRUE(c.tempSegmentList);
  EXPECT_TRUE(c.tempSegmentList->empty());
}

TEST_F(SettingTest, AnOvertakenLoginReadIsDroppedAndNeverDecidesUniqueness) {
  startServices();
  const Place a = service().currentPlace().value();
  const Place b = addPlace("B");
  blockOn(db().loginCredentialsDao->saveLoginCredentials(login(a.id, "1", "a-orvane")));
  auto& c = startController();
  waitUntil([&] { return !c.shownLoginCredentials().empty(); });

  LogCapture log;
  // B is chosen and, before its rows are read, an Orvane login is added for
  // it: A's Orvane row must not refuse it.
  spawn(c.switchTmpPlace(*b.id));
  type(c.logins.usernameField, "root");
  type(c.logins.passwordField, "secret");
  // The machine type was not touched, so the login is added as Orvane, the family A already has a
  // row for.
  run(c.logins.doAddLoginCredentials());
  EXPECT_TRUE(screen->alerts.empty());
  // The row is looked up in the database under B's id, because the shown list may still be waiting
  // for its read.
  auto stored = blockOn(db().loginCredentialsDao->getLoginCredentialsListByPlaceId(*b.id));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().username, "root");
  // This line proves that a read really was overtaken and dropped; without it the test could pass
  // with no race at all.
  EXPECT_TRUE(log.contains("登陆设定读取已过期"));
  ASSERT_TRUE(waitUntil([&] { return c.shownLoginCredentials().size() == 1; }));
  // A had one login as well, so a size of 1 does not tell whose row is shown; the place the rows
  // were read for does.
  EXPECT_EQ(c.loginCredentialsPlaceId, b.id);
}

TEST_F(SettingTest, TemperatureUnitOfTheAlertFormAndItsPoolChooser) {
  startServices();
  auto& c = startController();
  auto& cache = HiCache::getInstance();
  // Just the stored value 2 means Fahrenheit. Other numbers and a missing key fall back to
  // Celsius.
  for (auto [stored, unit] : std::vector<std::pair<std::optional<int>, const char*>>{
           {2, "°F"}, {1, "°C"}, {3, "°C"}, {0, "°C"}, {std::nullopt, "°C"}}) {
    if (stored) {
      cache.setInt(HiCache::kTempUnitKey, *stored);
    } else {
      cache.remove(HiCache::kTempUnitKey);
    }
    EXPECT_EQ(c.getTempUnit(), unit);
  }
  // The text "2" is not taken for the number 2: reading the key as an integer finds no usable
  // value, and the fallback applies.
  cache.setString(HiCache::kTempUnitKey, "2");  // not an integer
  EXPECT_EQ(c.getTempUnit(), "°C");
  // The form offers the drop-down for attribute "1", the pool triggers; the other two attributes
  // take their value another way.
  for (auto [attribute, dropdown] :
       std::vector<std::pair<const char*, bool>>{{"1", true}, {"2", false}, {"3", false}}) {
    c.triggers.changeTriggerValue(std::string(attribute));
    EXPECT_EQ(c.showDropdownInForm(), dropdown) << attribute;
  }
}
