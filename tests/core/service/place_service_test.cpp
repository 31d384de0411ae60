#include "core/service/place_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/db/db_support.h"
#include "core/platform/app_dirs.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/service/db_service.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "support/local_time.h"

using namespace quelt;
using quelt::test::localTime;
using namespace std::chrono_literals;

namespace {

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
      EXPECT_EQ(m.port, 4028);
      c.ips.push_back(m.ip.value_or(""));
    }
    std::sort(c.ips.begin(), c.ips.end());
    calls.push_back(std::move(c));
    co_return;
  }
};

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
    Clock::setCurrent(clock);
    blockOn(HiCache::preInit());
  }
  void TearDown() override {
    service.reset();
    Registry::instance().remove<ScheduledCommandSink>();
    Registry::instance().remove<DbService>();
    Clock::setCurrent(nullptr);
    wipe();
  }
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
    service.reset();
    HiConstant::resetSettingConfigForTesting();
    HiCache::resetForTesting();
    SecretStore::instance().resetForTests(false);
    blockOn(HiCache::preInit());
    return start();
  }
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
  EXPECT_EQ(defaultScanThreadCount, 100);
  EXPECT_EQ(defaultScanConnectTimeout, 3000);
  s.changeThreadDelay(1);
  EXPECT_EQ(stored(HiCache::kThreadDelayIntervalKey), "1.0");
  auto& again = restart();
  EXPECT_EQ(again.threadCountSelectedValue, 100);
  EXPECT_EQ(defaultScanConnectTimeout, 3000);
  EXPECT_DOUBLE_EQ(again.threadDelaySelectedValue, 1.0);
  defaultScanThreadCount = 30;
  defaultScanConnectTimeout = 1500;
}

TEST_F(PlaceServiceTest, PlacesSegmentsAndCurrentPlaceChangeAndPersist) {
  auto& s = start();
  const auto first = *s.currentPlace();
  s.doAddPlace(Place{"p2", "Second", std::nullopt});
  std::vector<std::optional<Place>> heard;
  auto conn = s.currentPlaceValue.listen([&](const std::optional<Place>& p) { heard.push_back(p); });
  s.changeCurrentPlace("p2");
  s.changeCurrentPlace("p2");  // unchanged: nothing heard
  EXPECT_THROW(s.changeCurrentPlace("nope"), std::out_of_range);
  EXPECT_EQ(heard.size(), 1u);
  conn.disconnect();

  s.addNetworkSegment(*s.currentPlace(), "10.0.0.1-10.0.0.9", "rack");
  s.addNetworkSegment(*s.currentPlace(), "10.0.1.1", std::nullopt);
  s.enableSegment("10.0.1.1", false);
  const auto before = stored(HiCache::kSettingKey);
  s.enableSegment("10.9.9.9", false);  // not there: nothing stored
  EXPECT_EQ(stored(HiCache::kSettingKey), before);
  EXPECT_EQ(s.currentEnableSegment(), std::vector<std::string>{"10.0.0.1-10.0.0.9"});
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
  EXPECT_EQ(names, (std::vector<std::string>{"P", "P (2)", "P (3)", "P (2) (2)"}));
  EXPECT_NE(stored(HiCache::kPoolSettingKey).find("P (3)"), std::string::npos);

  s.addTrigger(TriggerModel{"t1", "a", "1", "P", "3", true});
  s.addTrigger(TriggerModel{"t2", "b", "1", "P", "4", true});
  s.addTrigger(TriggerModel{"t3", "a", "2", "P", "1", true});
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
  auto text = s.poolList.get().back().toString() + blockOn(db.loginCredentialsDao->getLoginCredentialsByPlace("2", s.currentPlaceId())).toString();

  HiCache::resetForTesting();  // flushes the settings file
  blockOn(HiCache::preInit());
  HiDBManager::resetForTests();
  DbThread::shared().drain();
  std::string everything = slurpTree(applicationSupportPath()) + slurpTree(std::filesystem::current_path()) + text;
  // The log is part of what was searched.
  EXPECT_NE(everything.find("保存 LoginCredentials 成功"), std::string::npos);
  for (const char* secret : {"LegacyPoolSecret", "FreshPoolSecret", "WebLoginSecret"})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;

  // A new run reads them back in full.
  auto& again = restart();
  ASSERT_EQ(again.poolList.get().size(), 2u);
  EXPECT_EQ(again.poolList.get()[0].password, "LegacyPoolSecret");
  EXPECT_EQ(again.poolList.get()[1].password, "FreshPoolSecret");

  // Without a key nothing is stored, not even the clear text.
  SecretStore::instance().resetForTests(false);
  const auto before = stored(HiCache::kPoolSettingKey);
  EXPECT_THROW(again.addPool(pool("x", "X", "NoKeyPoolSecret")), ProtectionError);
  EXPECT_EQ(stored(HiCache::kPoolSettingKey), before);
}

TEST_F(PlaceServiceTest, AMalformedStoredMemberDoesNotStopStartUp) {
  auto& first = start();
  const std::string place = first.currentPlaceId();
  service.reset();
  const std::string schedules = R"([{"id":"good","placeId":")" + place +
                                R"(","action":"1","count":2,"enable":true,"scheduleCode":"0 7 * * *"},)"
                                R"({"id":"bad","placeId":")" + place + R"(","count":"two"}])";
  setStored(HiCache::kScheduleSettingKey, schedules);
  setStored(HiCache::kTriggerSettingKey, R"([{"id":"t","placeId":"x","enable":"yes"},{"id":"u","placeId":"x"}])");
  setStored(HiCache::kPoolSettingKey, "not json at all");
  auto& s = restart();
  ASSERT_EQ(s._scheduleList.get().size(), 1u);
  EXPECT_EQ(s.scheduleCronList.size(), 1u);
  EXPECT_EQ(s.triggerList.get().size(), 1u);
  EXPECT_TRUE(s.poolList.get().empty());
  // The unreadable members are still stored as they were.
  EXPECT_NE(stored(HiCache::kScheduleSettingKey).find(R"("count":"two")"), std::string::npos);
  EXPECT_NE(stored(HiCache::kTriggerSettingKey).find(R"("enable":"yes")"), std::string::npos);
  EXPECT_EQ(stored(HiCache::kPoolSettingKey), "not json at all");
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
  EXPECT_TRUE(s._scheduleList.get().empty());
  EXPECT_EQ(stored(HiCache::kScheduleSettingKey), schedules);
}

TEST_F(PlaceServiceTest, SleepAndWakeSchedulesFireAtTheirLocalTimesThroughTheFleet) {
  auto& db = startDb();
  auto& s = start();
  const std::string place = s.currentPlaceId();
  auto fleet = std::make_shared<FakeFleet>();
  Registry::instance().put<ScheduledCommandSink>(fleet);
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
  ScheduleModel wake = sleep;
  wake.id = "wake";
  wake.action = "2";
  wake.scheduleCode = "30 19 * * *";
  s.addSchedule(sleep);
  s.addSchedule(wake);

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
  awaitCalls(*fleet, 3);
  ASSERT_EQ(fleet->calls.size(), 3u);
  EXPECT_EQ(fleet->calls[1].ips, std::vector<std::string>{"127.0.0.3"});
  EXPECT_EQ(fleet->calls[1].cmdList, std::vector<std::string>{"ascset|0,reboot,1"});
  EXPECT_EQ(fleet->calls[2].ips, std::vector<std::string>{"127.0.0.4"});
  EXPECT_EQ(fleet->calls[2].cmdList, std::vector<std::string>{"ascset|0,softon,1"});

  // Tuesday 07:05 is not a sleep day; Wednesday is, but the switch is off.
  clock->set(localTime(2026, 12, 22, 7, 5, 1));
  scheduler.poll();
  s.updateScanLoop(false);
  clock->set(localTime(2026, 12, 23, 7, 5, 1));
  scheduler.poll();
  // Thursday evening: the place is another one now.
  s.updateScanLoop(true);
  s.doAddPlace(Place{"other", "Other", std::nullopt});
  s.changeCurrentPlace("other");
  clock->set(localTime(2026, 12, 24, 19, 29, 59));
  scheduler.poll();
  clock->set(localTime(2026, 12, 24, 19, 30, 1));
  scheduler.poll();
  // A deleted schedule's job is closed.
  s.delSchedule("wake");
  EXPECT_EQ(s.scheduleCronList.size(), 1u);
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  EXPECT_EQ(fleet->calls.size(), 3u);
}

TEST_F(PlaceServiceTest, AScheduleWaitsForARunningScanToEnd) {
  auto& db = startDb();
  auto& s = start();
  s.scanWaitInterval = 5ms;
  auto fleet = std::make_shared<FakeFleet>();
  fleet->scanning = true;
  Registry::instance().put<ScheduledCommandSink>(fleet);
  s.updateScanLoop(true);
  MachineLogModel r;
  r.placeId = s.currentPlaceId();
  r.ip = "127.0.0.9";
  r.workState = "In Work";
  blockOn(db.machineDao->saveMachineLog(r));
  ScheduleModel sleep;
  sleep.id = "s";
  sleep.placeId = s.currentPlaceId();
  sleep.action = "1";
  sleep.count = 1;
  sleep.enable = true;
  sleep.scheduleCode = "0 7 * * *";
  s.addSchedule(sleep);
  clock->set(localTime(2026, 12, 21, 7, 0, 0));
  scheduler.poll();
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  EXPECT_TRUE(fleet->calls.empty());
  fleet->scanning = false;
  awaitCalls(*fleet, 1);
  EXPECT_EQ(fleet->calls.size(), 1u);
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

  blockOn(s.doDelPlace(*s.currentPlace()));
  EXPECT_EQ(s.currentPlaceId(), "p2");
  EXPECT_TRUE(s.triggerList.get().empty());
  EXPECT_TRUE(s._scheduleList.get().empty());
  EXPECT_TRUE(s.scheduleCronList.empty());
  EXPECT_EQ(stored(HiCache::kSettingKey).find(first), std::string::npos);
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
  broken->ipDao = std::make_shared<ScanIpDao>(db.machineDao->manager(), "no_such_table");
  Registry::instance().put<DbService>(broken);
  EXPECT_ANY_THROW(blockOn(s.doDelPlace(*s.currentPlace())));
  EXPECT_EQ(stored(HiCache::kSettingKey).find("\"p2\""), std::string::npos);
  EXPECT_EQ(stored(HiCache::kTriggerSettingKey), "[]");
  EXPECT_FALSE(s.currentPlace().has_value());
  EXPECT_EQ(s.currentPlaceId(), "");
}
