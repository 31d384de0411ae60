/*
 * Drives PlaceService through its stored settings, its database rows and its scheduled commands.
 * Tests seed text in HiCache, start the service, and compare both its lists and the text stored
 * afterwards. Time and machines are replaced by a fake clock and a FakeFleet in the Registry: a
 * schedule runs when the clock is set and the scheduler polled, and its result reaches the fleet
 * through the main loop, so the tests wait after a poll. restart() discards the service and the
 * settings in memory but keeps the files. Several tests guard one rule: stored data that cannot be
 * read is written back unchanged.
 */
#include "core/service/place_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/db/db_support.h"
#include "core/platform/app_dirs.h"
#include "core/platform/operator_notices.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/service/db_service.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

using namespace quelt;
using quelt::test::localTime;
using namespace std::chrono_literals;

namespace {

// Records each batch instead of sending it. The scanning flag belongs to the test, which raises it
// to hold a due schedule back.
struct FakeFleet : ScheduledCommandSink {
  struct Call {
    std::vector<std::string> ips;
    std::vector<std::string> cmdList;
    bool showSnackBar;
  };
  bool scanning = false;
  std::vector<Call> calls;
  bool isScanning() const override { return scanning; }
  Task<void> multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                               bool showSnackBar) override {
    Call c{{}, cmdList, showSnackBar};
    for (auto& m : machines) {
      // EXPECT rather than ASSERT, because a failed ASSERT uses a plain return, which a coroutine
      // does not allow.
      EXPECT_EQ(m.port, 4028);
      c.ips.push_back(m.ip.value_or(""));
    }
    // Sorted so that tests can compare whole lists without depending on the order in which the
    // machines were read.
    std::sort(c.ips.begin(), c.ips.end());
    calls.push_back(std::move(c));
    co_return;
  }
};

// Joins the raw bytes of every regular file below root, so that one search also covers binary
// files such as the database. A missing root gives an empty string.
std::string slurpTree(const std::filesystem::path& root) {
  std::string all;
  if (!std::filesystem::exists(root)) return all;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

class PlaceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wipe();
    clock = std::make_shared<FakeClock>(localTime(2026, 12, 21, 6, 0));  // a Monday
    // Installed before any service exists, so schedules registered at start-up count from 06:00 on
    // that Monday.
    Clock::setCurrent(clock);
    blockOn(HiCache::preInit());
  }
  void TearDown() override {
    // The service goes first, then the registry entries, and only then the cache and database that
    // wipe() resets.
    service.reset();
    Registry::instance().remove<ScheduledCommandSink>();
    Registry::instance().remove<DbService>();
    Clock::setCurrent(nullptr);
    wipe();
  }
  // Resetting the cache flushes the settings file, and the database thread may still have work
  // queued, so both come before the directory is removed.
  void wipe() {
    HiConstant::resetSettingConfigForTesting();
    HiCache::resetForTesting();
    HiDBManager::resetForTests();
    DbThread::shared().drain();
    SecretStore::instance().resetForTests(false);
    std::filesystem::remove_all(applicationSupportPath());
  }
  // Starts the service the way start-up does; restart() begins a new "process".
  PlaceService& start() {
    service = std::make_unique<PlaceService>(&scheduler);
    blockOn(service->init());
    return *service;
  }
  PlaceService& restart() {
    // Destroys the old service before its settings are reset; references returned by an earlier
    // start() dangle from here on. The DbService in the Registry and its open database stay as
    // they are.
    service.reset();
    HiConstant::resetSettingConfigForTesting();
    HiCache::resetForTesting();
    SecretStore::instance().resetForTests(false);
    blockOn(HiCache::preInit());
    return start();
  }
  // PlaceService finds the database through the Registry, so a test that needs rows or sends
  // commands has to call this first.
  DbService& startDb() {
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put<DbService>(db);
    return *db;
  }
  std::string stored(const char* key) { return HiCache::getInstance().get<std::string>(key).value_or("<none>"); }
  void setStored(const char* key, const std::string& text) {
    HiCache::getInstance().setString(key, text);
  }
  // Runs the main loop until the fake fleet has heard of n batches (or a
  // little longer, to see that no more arrive).
  void awaitCalls(FakeFleet& fleet, std::size_t n) {
    iterateMainLoopUntil([&] { return fleet.calls.size() >= n; });
    blockOn([]() -> Task<void> { co_await sleepFor(20ms); }());
  }

  std::shared_ptr<FakeClock> clock;
  // Declared before the service, which holds a pointer to it, so it is destroyed after the
  // service.
  CronScheduler scheduler;
  std::unique_ptr<PlaceService> service;
};

PoolModel pool(std::string id, std::string name, std::string password) {
  PoolModel p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.worker = "w";
  p.pool1 = "stratum+tcp://127.0.0.1:3333";
  p.password = std::move(password);
  return p;
}

}  // namespace

TEST_F(PlaceServiceTest, FirstStartWritesTheDefaults) {
  auto& s = start();
  ASSERT_EQ(s.placeList.get().size(), 1u);
  EXPECT_EQ(s.placeList.get().front().placeName, "Default Farm");
  EXPECT_EQ(s.currentPlaceId(), *s.placeList.get().front().id);
  EXPECT_TRUE(s.poolList.get().empty());
  EXPECT_TRUE(s.segmentList().empty());
  auto& cache = HiCache::getInstance();
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kAutoScanIntervalKey), 5);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kThreadCountIntervalKey), 30);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kScanConnectTimeoutKey), 1500);
  EXPECT_EQ(stored(HiCache::kThreadDelayIntervalKey), "0.2");
  EXPECT_EQ(stored(HiCache::kScheduleSettingKey), "[]");
  EXPECT_DOUBLE_EQ(s.threadDelaySelectedValue, 0.2);

  s.changeAutoScanThreadCount(100);
  s.changeScanConnectTimeout(3000);
  // The setters also change process-wide defaults, and the restart below has to load them again
  // from storage.
  EXPECT_EQ(defaultScanThreadCount, 100);
  EXPECT_EQ(defaultScanConnectTimeout, 3000);
  // The delay is kept as text with a decimal part, so 1 is stored as "1.0".
  s.changeThreadDelay(1);
  EXPECT_EQ(stored(HiCache::kThreadDelayIntervalKey), "1.0");
  auto& again = restart();
  EXPECT_EQ(again.threadCountSelectedValue, 100);
  EXPECT_EQ(defaultScanConnectTimeout, 3000);
  EXPECT_DOUBLE_EQ(again.threadDelaySelectedValue, 1.0);
  // These globals outlive the fixture, so they are put back to the values a first start writes.
  defaultScanThreadCount = 30;
  defaultScanConnectTimeout = 1500;
}

TEST_F(PlaceServiceTest, PlacesSegmentsAndCurrentPlaceChangeAndPersist) {
  auto& s = start();
  // A copy, because the current place changes below and the first place's id is needed at the end.
  const auto first = *s.currentPlace();
  s.doAddPlace(Place{"p2", "Second", std::nullopt});
  std::vector<std::optional<Place>> heard;
  auto conn = s.currentPlaceValue.listen([&](const std::optional<Place>& p) { heard.push_back(p); });
  s.changeCurrentPlace("p2");
  s.changeCurrentPlace("p2");  // unchanged: nothing heard
  EXPECT_THROW(s.changeCurrentPlace("nope"), std::out_of_range);
  // Only the first change to "p2" was announced; neither the repeated one nor the unknown id,
  // which throws, reached the listener.
  EXPECT_EQ(heard.size(), 1u);
  conn.disconnect();

  s.addNetworkSegment(*s.currentPlace(), "10.0.0.1-10.0.0.9", "rack");
  s.addNetworkSegment(*s.currentPlace(), "10.0.1.1", std::nullopt);
  s.enableSegment("10.0.1.1", false);
  const auto before = stored(HiCache::kSettingKey);
  s.enableSegment("10.9.9.9", false);  // not there: nothing stored
  EXPECT_EQ(stored(HiCache::kSettingKey), before);
  EXPECT_EQ(s.currentEnableSegment(), std::vector<std::string>{"10.0.0.1-10.0.0.9"});
  // The segment is found by its old text and changed in place, so it is still first after the
  // restart.
  s.editNetworkSegment(*s.currentPlace(), "10.0.0.1-10.0.0.9", "10.0.0.1-10.0.0.20", "rack 2");

  // The settings-record access sees the very same record.
  EXPECT_EQ(HiConstant::getSettingConfig().currentPlace->id, "p2");
  auto& again = restart();
  EXPECT_EQ(again.currentPlaceId(), "p2");
  EXPECT_EQ(again.placeList.get().size(), 2u);
  ASSERT_EQ(again.segmentList().size(), 2u);
  EXPECT_EQ(again.segmentList()[0].segment, "10.0.0.1-10.0.0.20");
  EXPECT_EQ(again.segmentList()[1].enable, false);
  EXPECT_TRUE(again.getSegmentListByPlaceId(*first.id).empty());
}

TEST_F(PlaceServiceTest, DuplicatePoolNamesAreRenamedAndTriggersCascade) {
  setStored(HiCache::kPoolSettingKey, R"J([{"id":"1","name":"P"},{"id":"2","name":"P"},{"id":"3","name":"P"},{"id":"4","name":"P (2)"}])J");
  auto& s = start();
  std::vector<std::string> names;
  for (auto& p : s.poolList.get()) names.push_back(p.name.value_or(""));
  // The second "P" becomes "P (2)" and the third, finding that taken, "P (3)". The pool stored as
  // "P (2)" now collides with the renamed second one and becomes "P (2) (2)".
  EXPECT_EQ(names, (std::vector<std::string>{"P", "P (2)", "P (3)", "P (2) (2)"}));
  // The new names are written back during start-up, not just held in memory.
  EXPECT_NE(stored(HiCache::kPoolSettingKey).find("P (3)"), std::string::npos);

  s.addTrigger(TriggerModel{"t1", "a", "1", "P", "3", true});
  s.addTrigger(TriggerModel{"t2", "b", "1", "P", "4", true});
  s.addTrigger(TriggerModel{"t3", "a", "2", "P", "1", true});
  // Removes t1 and t2 although they belong to different places. t3 also carries "P" but has "2" as
  // its third field instead of "1", so it stays.
  s.delTriggerByPoolName("P");
  ASSERT_EQ(s.triggerList.get().size(), 1u);
  EXPECT_EQ(s.triggerList.get().front().id, "t3");
}

TEST_F(PlaceServiceTest, PasswordsOfLoginsAndPoolPresetsNeverRestInTheClear) {
  // A preset stored by an earlier version, its password in the clear.
  setStored(HiCache::kPoolSettingKey, R"([{"id":"old","name":"Old","password":"LegacyPoolSecret"}])");
  auto& db = startDb();
  auto& s = start();
  EXPECT_EQ(s.poolList.get().front().password, "LegacyPoolSecret");
  s.addPool(pool("new", "New", "FreshPoolSecret"));
  LoginCredentialsModel login;
  login.placeId = s.currentPlaceId();
  login.machineType = "2";
  login.username = "root";
  login.password = "WebLoginSecret";
  blockOn(db.loginCredentialsDao->saveLoginCredentials(login));
  // The printed forms join the search below, as toString() must not reveal a password either.
  auto text = s.poolList.get().back().toString() + blockOn(db.loginCredentialsDao->getLoginCredentialsByPlace("2", s.currentPlaceId())).toString();

  HiCache::resetForTesting();  // flushes the settings file
  blockOn(HiCache::preInit());
  // Closes the database and lets its thread finish, so the files hold everything before they are
  // read.
  HiDBManager::resetForTests();
  DbThread::shared().drain();
  // The log's lines reach app.log on the writer's thread.
  ASSERT_TRUE(flushLog(std::chrono::seconds(30)));
  // The working directory is searched as well, since a file written under a relative path would
  // land there.
  std::string everything = slurpTree(applicationSupportPath()) + slurpTree(std::filesystem::current_path()) + text;
  // The log is part of what was searched.
  EXPECT_NE(everything.find("保存 LoginCredentials 成功"), std::string::npos);
  for (const char* secret : {"LegacyPoolSecret", "FreshPoolSecret", "WebLoginSecret"})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;

  // A new run reads them back in full.
  auto& again = restart();
  // restart() dropped the key from memory, so start-up must have loaded it again to open these
  // passwords.
  ASSERT_EQ(again.poolList.get().size(), 2u);
  EXPECT_EQ(again.poolList.get()[0].password, "LegacyPoolSecret");
  EXPECT_EQ(again.poolList.get()[1].password, "FreshPoolSecret");

  // Without a key nothing is stored, not even the clear text.
  SecretStore::instance().resetForTests(false);
  const auto before = stored(HiCache::kPoolSettingKey);
  // Sealing fails before anything is written, so the stored text stays exactly as it was.
  EXPECT_THROW(again.addPool(pool("x", "X", "NoKeyPoolSecret")), ProtectionError);
  EXPECT_EQ(stored(HiCache::kPoolSettingKey), before);
}

TEST_F(PlaceServiceTest, AMalformedStoredMemberDoesNotStopStartUp) {
  auto& first = start();
  const std::string place = first.currentPlaceId();
  // The service is stopped before the texts are seeded, so it cannot write over them.
  service.reset();
  const std::string schedules = R"([{"id":"good","placeId":")" + place +
                                R"(","action":"1","count":2,"enable":true,"scheduleCode":"0 7 * * *"},)"
                                R"({"id":"bad","placeId":")" + place + R"(","count":"two"}])";
  setStored(HiCache::kScheduleSettingKey, schedules);
  // A missing member is accepted but one of the wrong kind is not: "u" has no enable and loads,
  // while "t" has text where a boolean belongs and is left out.
  setStored(HiCache::kTriggerSettingKey, R"([{"id":"t","placeId":"x","enable":"yes"},{"id":"u","placeId":"x"}])");
  setStored(HiCache::kPoolSettingKey, "not json at all");
  auto& s = restart();
  ASSERT_EQ(s._scheduleList.get().size(), 1u);
  // Each schedule that was read gets one cron job, so the unreadable one must not leave a job
  // behind.
  EXPECT_EQ(s.scheduleCronList.size(), 1u);
  EXPECT_EQ(s.triggerList.get().size(), 1u);
  EXPECT_TRUE(s.poolList.get().empty());
  // The unreadable members are still stored as they were.
  EXPECT_NE(stored(HiCache::kScheduleSettingKey).find(R"("count":"two")"), std::string::npos);
  EXPECT_NE(stored(HiCache::kTriggerSettingKey).find(R"("enable":"yes")"), std::string::npos);
  EXPECT_EQ(stored(HiCache::kPoolSettingKey), "not json at all");
}

TEST_F(PlaceServiceTest, AnUnreadablePlaceKeepsItsSchedulesAndEveryWriteKeepsIt) {
  // Three kinds of damage in one record: place b has a number for its name, a segment of place a
  // has text for enable, and the segment entry of b is an array instead of an object.
  const std::string record =
      R"({"usageModel":0,"placeList":[{"id":"a","placeName":"A"},{"id":"b","placeName":7}],)"
      R"("currentPlace":{"id":"a","placeName":"A","placeDesc":null},)"
      R"("networkSegment":{"a":{"placeId":"a","placeName":"A","segmentList":[{"enable":"x"}]},"b":[1]}})";
  setStored(HiCache::kSettingKey, record);
  // One schedule for the readable place, one for the unreadable place and one for a place the
  // record does not list; only the last may be removed.
  setStored(HiCache::kScheduleSettingKey,
            R"([{"id":"sa","placeId":"a","scheduleCode":"0 7 * * *"},{"id":"sb","placeId":"b","scheduleCode":"0 8 * * *"},)"
            R"({"id":"gone","placeId":"deleted","scheduleCode":"0 9 * * *"}])");
  auto& s = start();
  ASSERT_EQ(s.placeList.get().size(), 1u);
  // Place b could not be read but exists: its schedule stays; that of a
  // place that is really gone does not.
  std::vector<std::string> ids;
  for (const auto& sc : s._scheduleList.get()) ids.push_back(sc.id.value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"sa", "sb"}));
  EXPECT_NE(stored(HiCache::kScheduleSettingKey).find(R"("sb")"), std::string::npos);

  // An edit of the record writes the unreadable place, entry and segment
  // back as they were.
  s.addNetworkSegment(*s.currentPlace(), "127.0.0.1-9", std::nullopt);
  s.doAddPlace(Place{"c", "C", std::nullopt});
  auto doc = nlohmann::json::parse(stored(HiCache::kSettingKey));
  // a keeps index 0, the unreadable b keeps index 1, and the new place is appended at index 2.
  ASSERT_EQ(doc["placeList"].size(), 3u);
  EXPECT_EQ(doc["placeList"][1], nlohmann::json::parse(R"({"id":"b","placeName":7})"));
  EXPECT_EQ(doc["placeList"][2]["id"], "c");
  EXPECT_EQ(doc["networkSegment"]["b"], nlohmann::json::array({1}));
  // The unreadable segment still counts as a member: it stays at index 0 and the added one follows
  // it.
  ASSERT_EQ(doc["networkSegment"]["a"]["segmentList"].size(), 2u);
  EXPECT_EQ(doc["networkSegment"]["a"]["segmentList"][0], nlohmann::json::parse(R"({"enable":"x"})"));
  EXPECT_EQ(doc["networkSegment"]["a"]["segmentList"][1]["segment"], "127.0.0.1-9");
}

TEST_F(PlaceServiceTest, ListsWrittenBackAfterAnEditKeepTheirUnreadableMembers) {
  auto& first = start();
  const std::string place = first.currentPlaceId();
  service.reset();
  setStored(HiCache::kPoolSettingKey, R"([{"id":"p1","name":"P1"},{"id":7},{"id":"p2","name":"P2"}])");
  setStored(HiCache::kTriggerSettingKey, R"([{"id":"t1","placeId":"x"},{"id":"t2","enable":"yes"}])");
  setStored(HiCache::kScheduleSettingKey,
            R"([{"id":"bad","count":"two"},{"id":"s1","placeId":")" + place + R"(","scheduleCode":"0 7 * * *"}])");
  auto& s = restart();
  // The pool passed in differs from the stored one in worker, address and password, so the match
  // cannot rest on the whole record.
  s.delPool(pool("p1", "P1", "pw"));
  s.addTrigger(TriggerModel{"t3", "x", "2", "40", "1", true});
  s.delSchedule("s1");
  // Each at its stored position, or at the end of a list grown shorter.
  EXPECT_EQ(nlohmann::json::parse(stored(HiCache::kPoolSettingKey))[1], nlohmann::json::parse(R"({"id":7})"));
  EXPECT_NE(stored(HiCache::kTriggerSettingKey).find(R"({"id":"t2","enable":"yes"})"), std::string::npos);
  // Deleting the last readable schedule must not empty the list: the unreadable one remains, with
  // its text unchanged.
  EXPECT_EQ(stored(HiCache::kScheduleSettingKey), R"([{"id":"bad","count":"two"}])");

  // A stored value that is no list at all is kept under another name before
  // the first write begins the list anew.
  setStored(HiCache::kTriggerSettingKey, "not json at all");
  auto& again = restart();
  again.addTrigger(TriggerModel{"t9", "x", "2", "40", "1", true});
  EXPECT_EQ(stored("triggerSettingKey.unreadable"), "not json at all");
  // The new list holds just the added trigger; nothing of the invalid text is carried into it.
  EXPECT_EQ(nlohmann::json::parse(stored(HiCache::kTriggerSettingKey)).size(), 1u);
}

TEST_F(PlaceServiceTest, PoolEditsThatCannotBeStoredChangeNothing) {
  auto& s = start();
  s.addPool(pool("a", "A", "secret-a"));
  s.addPool(pool("c", "C", "secret-c"));
  SecretStore::instance().resetForTests(false);  // the key is gone for this run
  const auto stored0 = stored(HiCache::kPoolSettingKey);
  // All three edits rewrite the whole list and so must seal at least one password, which is
  // impossible without the key.
  const std::vector<std::function<void()>> edits = {
      [&] { s.addPool(pool("b", "B", "secret-b")); },
      [&] { s.editPool(pool("a", "A renamed", "secret-a2")); },
      [&] { s.delPool(pool("a", "A", "")); },  // C must be sealed again
  };
  for (const auto& edit : edits) {
    EXPECT_THROW(edit(), ProtectionError);
    // The list in memory must match the stored one after a failure; a half-applied edit would also
    // upset the next round, which uses the same service.
    ASSERT_EQ(s.poolList.get().size(), 2u);
    EXPECT_EQ(s.poolList.get()[0].name, "A");
    EXPECT_EQ(stored(HiCache::kPoolSettingKey), stored0);
  }
}

TEST_F(PlaceServiceTest, AStoredPasswordThisRunCannotOpenIsKeptAsStored) {
  // Sealed with a key this run does not have.
  test::TempDir elsewhere;
  SecretStore::instance().initBlocking(elsewhere.path());
  // The same sealed text is given to two pools, so the single notice expected below shows that it
  // is raised once and not per password.
  const auto sealed = SecretStore::instance().protect("pool-secret");
  SecretStore::instance().resetForTests(false);
  // Notices are process-wide; clearing them makes the count below cover this start alone.
  clearOperatorNoticesForTesting();
  setStored(HiCache::kPoolSettingKey,
            R"([{"id":"old","name":"Old","password":")" + sealed + R"("},{"id":"o2","name":"O2","password":")" +
                sealed + R"("}])");
  auto& s = start();
  // The password reads as absent, so the sealed text is never offered as if it were the password.
  EXPECT_FALSE(s.poolList.get()[0].password.has_value());
  // Told once, for the window too.
  auto notices = operatorNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].id, "stored-passwords");

  s.addPool(pool("new", "New", "fresh"));
  auto doc = nlohmann::json::parse(stored(HiCache::kPoolSettingKey));
  // Adding a pool writes the whole list again. The two passwords that could not be opened must go
  // back as their sealed text, although the service holds no value for them.
  EXPECT_EQ(doc[0]["password"], sealed);
  EXPECT_EQ(doc[1]["password"], sealed);
  // A password entered anew replaces it.
  auto edited = s.poolList.get()[0];
  edited.password = "typed-again";
  s.editPool(edited);
  doc = nlohmann::json::parse(stored(HiCache::kPoolSettingKey));
  // Only the edited pool gets a newly sealed password, which this run's key can open; the other
  // one keeps the text it had.
  EXPECT_NE(doc[0]["password"], sealed);
  EXPECT_EQ(SecretStore::instance().reveal(doc[0]["password"].get<std::string>()), "typed-again");
  EXPECT_EQ(doc[1]["password"], sealed);
}

TEST_F(PlaceServiceTest, AStoredListNestedTooDeeplyIsKeptAsStored) {
  auto& first = start();
  const std::string place = first.currentPlaceId();
  service.reset();
  // Start-up rewrites the schedules; writing this element out recursively
  // used to overflow the stack.
  const std::string schedules = R"([{"id":"good","placeId":")" + place + R"(","scheduleCode":"0 7 * * *"},)" +
                                std::string(100000, '[') + std::string(100000, ']') + "]";
  setStored(HiCache::kScheduleSettingKey, schedules);
  auto& s = restart();
  // The nesting makes the whole list unreadable, so even the well-formed "good" schedule is not
  // loaded, and the stored text must stay the same to the last character.
  EXPECT_TRUE(s._scheduleList.get().empty());
  EXPECT_EQ(stored(HiCache::kScheduleSettingKey), schedules);
}

TEST_F(PlaceServiceTest, SleepAndWakeSchedulesFireAtTheirLocalTimesThroughTheFleet) {
  auto& db = startDb();
  auto& s = start();
  const std::string place = s.currentPlaceId();
  auto fleet = std::make_shared<FakeFleet>();
  Registry::instance().put<ScheduledCommandSink>(fleet);
  // Schedules send commands only while the scan loop is switched on.
  s.updateScanLoop(true);

  auto m = [&](std::string ip, std::string state, std::string softoff, std::string cpu, std::string type) {
    MachineLogModel r;
    r.placeId = place;
    r.ip = ip;
    r.dna = "dna" + ip;
    r.workState = state;
    r.softoff = softoff;
    r.cpu = cpu;
    r.machineType = type;
    return r;
  };
  // The first two rows are working and so are what the sleep schedule should pick. The two idle
  // rows are for the wake schedule and differ in softoff and machineType; they receive different
  // commands.
  blockOn(db.machineDao->saveBatchMachineLog({
      m("127.0.0.1", "In Work", "0", "Z81", "orvane"),
      m("127.0.0.2", "In Work", "0", "Z81", "orvane"),
      m("127.0.0.3", "In_Idle", "5", "Z81", "orvane"),
      m("127.0.0.4", "In_Idle", "1", "Z81", "antminer"),
  }));

  ScheduleModel sleep;
  sleep.id = "sleep";
  sleep.placeId = place;
  sleep.action = "1";
  sleep.count = 10;
  sleep.enable = true;
  sleep.scheduleCode = ScheduleModel::buildScheduleCode(7, 5, {"1", "3"});  // 07:05 Monday and Wednesday
  // Copies place, count and enable from the sleep schedule; only the id, the action and the time
  // differ.
  ScheduleModel wake = sleep;
  wake.id = "wake";
  wake.action = "2";
  // Cron puts the minute before the hour, so this is 19:30 every day, whereas buildScheduleCode()
  // takes the hour first.
  wake.scheduleCode = "30 19 * * *";
  s.addSchedule(sleep);
  s.addSchedule(wake);

  // One second before the schedule is due, polling must not start it.
  clock->set(localTime(2026, 12, 21, 7, 4, 59));
  scheduler.poll();
  awaitCalls(*fleet, 0);
  EXPECT_TRUE(fleet->calls.empty());
  clock->set(localTime(2026, 12, 21, 7, 5, 0));
  scheduler.poll();
  awaitCalls(*fleet, 1);
  ASSERT_EQ(fleet->calls.size(), 1u);
  EXPECT_EQ(fleet->calls[0].ips, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(fleet->calls[0].cmdList, std::vector<std::string>{"ascset|0,softoff"});
  EXPECT_FALSE(fleet->calls[0].showSnackBar);

  clock->set(localTime(2026, 12, 21, 19, 30, 1));
  scheduler.poll();
  // One wake run sends two batches, one for each command, so the total rises from one to three.
  awaitCalls(*fleet, 3);
  ASSERT_EQ(fleet->calls.size(), 3u);
  EXPECT_EQ(fleet->calls[1].ips, std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(fleet->calls[1].cmdList, std::vector<std::string>{"ascset|0,reboot,1"});
  EXPECT_EQ(fleet->calls[2].ips, std::vector<std::string>{"127.0.0.4"});
  EXPECT_EQ(fleet->calls[2].cmdList, std::vector<std::string>{"ascset|0,softon,1"});

  // Tuesday 07:05 is not a sleep day; Wednesday is, but the switch is off.
  clock->set(localTime(2026, 12, 22, 7, 5, 1));
  // Polled on Tuesday while the switch is still on, so only the weekday can hold the sleep
  // schedule back.
  scheduler.poll();
  s.updateScanLoop(false);
  clock->set(localTime(2026, 12, 23, 7, 5, 1));
  scheduler.poll();
  // Thursday evening: the place is another one now.
  s.updateScanLoop(true);
  s.doAddPlace(Place{"other", "Other", std::nullopt});
  s.changeCurrentPlace("other");
  // Polls on both sides of 19:30. The wake schedule is due, but it belongs to the first place and
  // so sends nothing while "other" is current.
  clock->set(localTime(2026, 12, 24, 19, 29, 59));
  scheduler.poll();
  clock->set(localTime(2026, 12, 24, 19, 30, 1));
  scheduler.poll();
  // A deleted schedule's job is closed.
  s.delSchedule("wake");
  EXPECT_EQ(s.scheduleCronList.size(), 1u);
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  // Still the three batches from Monday, after a wait in which a late one could have arrived.
  EXPECT_EQ(fleet->calls.size(), 3u);
}

TEST_F(PlaceServiceTest, AScheduleWaitsForARunningScanToEndAndLooksAgainAfterwards) {
  auto& db = startDb();
  auto& s = start();
  // Shortened so that a waiting run looks at the fleet several times within the 30 ms pauses
  // below.
  s.scanWaitInterval = 5ms;
  const std::string home = s.currentPlaceId();
  s.doAddPlace(Place{"other", "Other", std::nullopt});
  auto fleet = std::make_shared<FakeFleet>();
  Registry::instance().put<ScheduledCommandSink>(fleet);
  // Each place gets one working machine, so a command sent for the wrong place would show as
  // 127.0.0.77. Writing std::string("other") gives both pairs the same type, which the list needs.
  for (auto [place, ip] : {std::pair{home, "127.0.0.9"}, std::pair{std::string("other"), "127.0.0.77"}}) {
    MachineLogModel r;
    r.placeId = place;
    r.ip = ip;
    r.dna = std::string("dna-") + ip;
    r.workState = "In Work";
    blockOn(db.machineDao->saveMachineLog(r));
  }
  ScheduleModel sleep;
  sleep.id = "s";
  sleep.placeId = home;
  sleep.action = "1";
  sleep.count = 5;
  sleep.enable = true;
  sleep.scheduleCode = "0 7 * * *";
  s.addSchedule(sleep);

  // What changes while the scan runs; the run then sends nothing at all
  // (it used to put the machines of whichever place was current to sleep).
  struct Case {
    const char* name;
    std::function<void()> duringScan;
    std::vector<std::string> sentTo;  // empty: nothing sent
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, {"127.0.0.9"}},
      {"another place", [&] { s.changeCurrentPlace("other"); }, {}},
      {"scan loop off", [&] { s.updateScanLoop(false); }, {}},
      {"schedule off", [&] { s.enableSchedule("s", false); }, {}},
  };
  // The schedule is due once a day, so each case moves the clock to the next morning at 07:00.
  int day = 21;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before may have changed: the current place, the switch and the
    // schedule's own enable flag.
    s.changeCurrentPlace(home);
    s.updateScanLoop(true);
    s.enableSchedule("s", true);
    fleet->calls.clear();
    // Raised before the poll, so the run finds a scan in progress and has to wait.
    fleet->scanning = true;
    clock->set(localTime(2026, 12, day++, 7, 0, 0));
    scheduler.poll();
    blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
    EXPECT_TRUE(fleet->calls.empty());
    // The run is already waiting here, so it must check the place, the switch and the schedule
    // again once the scan ends.
    c.duringScan();
    fleet->scanning = false;
    awaitCalls(*fleet, c.sentTo.empty() ? 0 : 1);
    if (c.sentTo.empty()) {
      EXPECT_TRUE(fleet->calls.empty());
    } else {
      ASSERT_EQ(fleet->calls.size(), 1u);
      EXPECT_EQ(fleet->calls[0].ips, c.sentTo);
    }
  }
}

TEST_F(PlaceServiceTest, DeletingAPlaceSavesTheRecordBeforeItsRowsGo) {
  auto& db = startDb();
  auto& s = start();
  const std::string first = s.currentPlaceId();
  s.doAddPlace(Place{"p2", "Second", std::nullopt});
  s.addTrigger(TriggerModel{"t1", first, "2", "40", "1", true});
  ScheduleModel sch;
  sch.id = "s1";
  sch.placeId = first;
  sch.scheduleCode = "0 7 * * *";
  s.addSchedule(sch);
  MachineLogModel r;
  r.placeId = first;
  r.ip = "127.0.0.1";
  blockOn(db.machineDao->saveMachineLog(r));

  // Deleting the current place makes the remaining one current and takes the triggers, schedules
  // and cron jobs of the deleted place with it.
  blockOn(s.doDelPlace(*s.currentPlace()));
  EXPECT_EQ(s.currentPlaceId(), "p2");
  EXPECT_TRUE(s.triggerList.get().empty());
  EXPECT_TRUE(s._scheduleList.get().empty());
  EXPECT_TRUE(s.scheduleCronList.empty());
  // Searching the whole text for the id covers the place list, the current place and the segment
  // entries together.
  EXPECT_EQ(stored(HiCache::kSettingKey).find(first), std::string::npos);
  // Deleting the same rows again returns how many were left, and 0 shows that doDelPlace() had
  // removed them. The arguments are parameters because a coroutine keeps those in its frame, but
  // not a lambda's captures.
  auto count = blockOn([](DbService& d, std::string p) -> Task<std::int64_t> {
    co_return co_await d.machineDao->delMachineLogByPlaceId(p);
  }(db, first));
  EXPECT_EQ(count, 0);

  // When the rows cannot be deleted, the place is already gone from the
  // stored record, with its triggers and schedules.
  s.addTrigger(TriggerModel{"t2", "p2", "2", "40", "1", true});
  blockOn([](DbService& d) -> Task<void> {
    auto job = d.ipDao->delScanIp("unused");
    co_await std::move(job);
  }(db));
  auto broken = std::make_shared<DbService>(db);
  // Only ipDao is replaced, in a copy of the service; its table does not exist, so deleting the
  // rows throws.
  broken->ipDao = std::make_shared<ScanIpDao>(db.machineDao->manager(), "no_such_table");
  Registry::instance().put<DbService>(broken);
  EXPECT_ANY_THROW(blockOn(s.doDelPlace(*s.currentPlace())));
  // The exception comes after the record was saved, so a failed row deletion does not bring the
  // place back.
  EXPECT_EQ(stored(HiCache::kSettingKey).find("\"p2\""), std::string::npos);
  EXPECT_EQ(stored(HiCache::kTriggerSettingKey), "[]");
  // Deleting the last place leaves no current one, and its id then reads as an empty string.
  EXPECT_FALSE(s.currentPlace().has_value());
  EXPECT_EQ(s.currentPlaceId(), "");
}
