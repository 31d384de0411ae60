// The sleep and wake schedules tab: the sheet's two gates, its form and the
// schedule code, and a stored schedule that fires.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/service/scheduled_command_sink.h"
#include "pc_setting_test_env.h"
#include "support/local_time.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Drives the schedules part of the settings controller against the real places service under a
// fake clock, and reads the outcome back from the service, the fake screen and the cron scheduler.
// The fixture sets the time to 06:00, turns the automatic scan on with a ten-minute interval, and
// lets a test store machine rows of a chosen age, since these decide whether the sheet opens. Once
// it is open, a test fills scheduleForm, awaits saveSchedule and looks up the stored schedule. The
// sink defined first records the addresses and commands of a schedule that fires; the firing test
// puts it in the Registry and moves the clock past the due time.
struct FakeCommandSink : ScheduledCommandSink {
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> batches;  // ips, commands
  bool isScanning() const override { return false; }
  Task<void> multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                               bool) override {
    std::vector<std::string> ips;
    // A machine without an address is recorded as an empty string instead of being dropped, so the
    // batch keeps one entry per machine.
    for (const auto& m : machines) ips.push_back(m.ip.value_or(""));
    batches.emplace_back(ips, cmdList);
    co_return;
  }
};

class ScheduleTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    // The fake clock goes in before startController, which creates and initialises the services,
    // so they run under the fixed time from the start.
    clock = std::make_shared<FakeClock>(localTime(2026, 12, 21, 6, 0));  // a Monday
    Clock::setCurrent(clock);
    startController();
    // This is a copy of the place that is current at start, so a test can still use its id after
    // switching to another place or deleting it.
    place = service().currentPlace().value();
    service().updateScanLoop(true);
    // The interval is in minutes: a reading 10 * 60'000 ms old still opens the sheet.
    service().autoScanSelectedValue = 10;
  }
  void TearDown() override {
    // The base TearDown does not remove this type, so the sink of the firing test would otherwise
    // stay registered for later tests.
    Registry::instance().remove<ScheduledCommandSink>();
    SettingTest::TearDown();
  }
  // A machine of the place read at the given time (none: without a time).
  void machineReadAt(std::optional<std::int64_t> updateAt, const std::string& placeId = "",
                     const std::string& ip = "127.0.5.1") {
    MachineLogModel m;
    m.placeId = placeId.empty() ? *place.id : placeId;
    m.ip = ip;
    // The key joins address and place, so rows that differ in either one get different keys.
    m.dna = "dna-" + ip + m.placeId.value_or("");
    m.workState = "In Work";
    m.machineType = "orvane";
    m.updateAt = updateAt;
    blockOn(db().machineDao->saveBatchMachineLog({m}));
  }
  // The factor is widened to 64 bits before the multiplication, as the clock counts in
  // milliseconds: one minute ago is now minus 60'000.
  std::int64_t minutesAgo(int m) { return clock->nowMs() - std::int64_t{m} * 60'000; }
  // Joins title and message with a slash, so a whole list of alerts can be compared in one check.
  std::vector<std::string> alertTexts() {
    std::vector<std::string> out;
    for (const auto& a : screen->alerts) out.push_back(a.first + "/" + a.second);
    return out;
  }
  std::shared_ptr<FakeClock> clock;
  Place place;
};

}  // namespace

TEST_F(ScheduleTest, TheSheetOpensOnlyWithTheAutomaticScanOnAndARecentReading) {
  auto& s = controller->schedules;
  // Alerts are cleared first so that the texts compared afterwards belong to this attempt alone. A
  // sheet that opened is closed again, or the next attempt would find it still open and pass
  // wrongly.
  auto opens = [&] {
    screen->alerts.clear();
    run(s.openScheduleSheet());
    const bool open = screen->anySheetOpen(SettingSheet::schedule);
    if (open) s.resetScheduleSheetPage();
    return open;
  };
  service().updateScanLoop(false);
  // The reading is fresh, so this refusal can come only from the switched-off scan.
  machineReadAt(minutesAgo(1));
  EXPECT_FALSE(opens());
  EXPECT_EQ(alertTexts(), (std::vector<std::string>{"提示/请确保已开启自动扫描功能"}));
  service().updateScanLoop(true);
  EXPECT_TRUE(opens());
  // The fake screen never drops a sheet from its list, so one entry also proves that the refused
  // attempt opened none.
  ASSERT_EQ(screen->sheets.size(), 1u);

  struct Case {
    const char* what;
    std::optional<std::int64_t> updateAt;
    bool opens;
  };
  const std::int64_t now = clock->nowMs();
  // The age limit is inclusive: 600'000 ms opens and 600'001 ms does not. A time one millisecond
  // ahead of the clock is refused too, while a row with no time at all passes.
  for (const Case& c : std::vector<Case>{{"exactly one interval old", now - 10 * 60'000, true},
                                         {"a millisecond older", now - 10 * 60'000 - 1, false},
                                         {"stamped in the future", now + 1, false},
                                         {"without a time", std::nullopt, true}}) {
    // Emptying the table leaves one row per case, so the reading of an earlier case cannot decide
    // the result.
    blockOn(db().machineDao->cleanMachineLog());
    machineReadAt(c.updateAt);
    EXPECT_EQ(opens(), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(alertTexts(), (std::vector<std::string>{"提示/请重新扫描之后在尝试设置"})) << c.what;
    }
  }
  blockOn(db().machineDao->cleanMachineLog());
  EXPECT_FALSE(opens());  // no reading at all

  // A temporary place shown: the current place's readings decide.
  const Place b = addPlace("B");
  // The table was just emptied, so B's row is the only reading, and the refusal below shows that
  // it does not count although B is the place shown.
  machineReadAt(minutesAgo(1), *b.id);
  run(controller->switchTmpPlace(*b.id));
  EXPECT_FALSE(opens());
  machineReadAt(minutesAgo(1));
  EXPECT_TRUE(opens());
}

TEST_F(ScheduleTest, TheFormBuildsTheScheduleAndItsCode) {
  // The three segments serve the chooser check at the end: one with a description, one without,
  // and one that is switched off.
  service().addNetworkSegment(place, "10.10.1.0-255", "rack A");
  service().addNetworkSegment(place, "10.10.2.0-255", "");
  service().addNetworkSegment(place, "10.10.3.0-255", "off");
  service().enableSegment("10.10.3.0-255", false);
  machineReadAt(minutesAgo(1));

  struct Case {
    std::vector<std::string> days;  // selected
    int hour, minute;
    const char* code;
    const char* time;
    const char* repeat;  // English labels
  };
  setTextLookup([](const std::string& key, const TextParams&) -> std::string {
    static const std::map<std::string, std::string> en{
        {"每天", "Every day"}, {"周一", "Mon"}, {"周三", "Wed"}, {"周五", "Fri"},
        {"周六", "Sat"},       {"周日", "Sun"}, {"全部", "All"}};
    auto it = en.find(key);
    // A key without a translation comes back unchanged, which is why the chooser's first label
    // below is still Chinese.
    return it == en.end() ? key : it->second;
  });
  // The code reads minute, hour, day, month, weekdays. Its numbers carry no leading zero while the
  // shown time does: 7:05 on days 1, 3 and 5 gives "5 7 * * 1,3,5" and "07:05". All seven days
  // become "*", Sunday is 7, and an hour of -1 leaves the form's initial 00:00 untouched.
  const std::vector<Case> cases{
      {{"1", "2", "3", "4", "5", "6", "7"}, -1, -1, "0 0 * * *", "00:00", "Every day"},
      {{"7"}, 9, 5, "5 9 * * 7", "09:05", "Sun"},
      {{"1", "3", "5"}, 7, 5, "5 7 * * 1,3,5", "07:05", "Mon, Wed, Fri"},
      {{"6", "7"}, 23, 30, "30 23 * * 6,7", "23:30", "Sat, Sun"},
  };
  auto& s = controller->schedules;
  for (const auto& c : cases) {
    run(s.openScheduleSheet());
    ASSERT_TRUE(s.scheduleForm);
    // The reference points into scheduleForm, which a successful save clears, so f must not be
    // used after saveSchedule.
    auto& f = *s.scheduleForm;
    EXPECT_EQ(f.place->placeName, "Default Farm");
    // Every day is set on or off explicitly, so the days the form starts with do not affect the
    // case.
    for (auto& d : f.weekList) f.setDaySelected(d.key, std::count(c.days.begin(), c.days.end(), d.key) > 0);
    if (c.hour >= 0) f.setTime(c.hour, c.minute);
    EXPECT_EQ(f.timeText, c.time);
    // The fraction is cut off, not rounded: 2.7 is stored as 2.
    type(f.countField, "2.7");
    run(s.saveSchedule());
    // Schedules pile up over the cases, and the newest one is last in the list.
    const auto saved = service().getScheduleListByPlaceId(*place.id).back();
    EXPECT_EQ(saved.scheduleCode, c.code);
    EXPECT_EQ(saved.time, c.time);
    EXPECT_EQ(saved.repeat, c.days);
    EXPECT_EQ(saved.count, 2);
    EXPECT_EQ(saved.action, "1");
    EXPECT_EQ(saved.enable, true);
    EXPECT_FALSE(saved.ipSegment);
    EXPECT_EQ(saved.id->size(), 32u);
    EXPECT_EQ(s.repeatText(saved), c.repeat);
    EXPECT_EQ(s.ipSegmentText(saved), "All");
    EXPECT_FALSE(s.scheduleForm);  // the sheet closed and its form went
  }

  // The segment chooser lists enabled segments only, by description.
  run(s.openScheduleSheet());
  std::vector<std::string> labels;
  // The first choice has an empty value and means all segments. A segment without a description is
  // labelled with its own text.
  for (const auto& choice : s.scheduleForm->segmentChoices())
    labels.push_back(choice.value + "=" + choice.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"=全部IP段", "10.10.1.0-255=rack A", "10.10.2.0-255=10.10.2.0-255"}));
  s.scheduleForm->setIpSegment("10.10.1.0-255");
  s.scheduleForm->setAction("2");
  type(s.scheduleForm->countField, "1");
  run(s.saveSchedule());
  auto saved = service().getScheduleListByPlaceId(*place.id).back();
  EXPECT_EQ(saved.ipSegment, "10.10.1.0-255");
  EXPECT_EQ(saved.action, "2");
  EXPECT_EQ(saved.count, 1);
  // The description is looked up when the text is asked for and is not kept in the schedule, so
  // the same saved object reads differently once the segment is deleted.
  EXPECT_EQ(s.ipSegmentText(saved), "rack A");
  blockOn(service().delNetworkSegment(*place.id, "10.10.1.0-255"));
  EXPECT_EQ(s.ipSegmentText(saved), "10.10.1.0-255");  // its segment gone: the text
  setTextLookup(nullptr);
}

TEST_F(ScheduleTest, CountAndDaysAreCheckedBeforeAnythingIsStored) {
  machineReadAt(minutesAgo(1));
  auto& s = controller->schedules;
  run(s.openScheduleSheet());
  // This reference stays valid through the refused saves below because they keep the sheet and its
  // form open.
  auto& count = s.scheduleForm->countField;
  // Text that is no number gets its own message, but "nan" is read as a number and fails the range
  // check. 0.9 is refused, and 1 is the smallest value here that passes.
  for (auto [typed, error] : std::vector<std::pair<const char*, const char*>>{{"", "该字段为必填项"},
                                                                              {"many", "请输入数字"},
                                                                              {"0.9", "请大于1"},
                                                                              {"0", "请大于1"},
                                                                              {"-3", "请大于1"},
                                                                              {"nan", "请大于1"},
                                                                              {"1", ""},
                                                                              {"2.7", ""}}) {
    type(count, typed);
    EXPECT_EQ(count.message().value_or(""), error) << typed;
  }
  type(count, "0");
  run(s.saveSchedule());
  for (auto& d : s.scheduleForm->weekList) s.scheduleForm->setDaySelected(d.key, false);
  type(count, "5");
  run(s.saveSchedule());
  // Two saves were refused but there is one alert: the bad count shows at its field, and only the
  // missing weekday raises a message.
  EXPECT_EQ(alertTexts(), (std::vector<std::string>{"提示/请选择星期"}));
  EXPECT_TRUE(service().getScheduleListByPlaceId(*place.id).empty());
  EXPECT_TRUE(screen->anySheetOpen(SettingSheet::schedule));
  EXPECT_TRUE(screen->loading.empty());

  // Without a place to attach it to, nothing is stored either.
  ScheduleModel orphan = s.scheduleForm->build("");
  blockOn(service().doDelPlace(place));
  run(s.scheduleCheckAndSave(orphan));
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"注意", "请先选择一个场地"}));
  EXPECT_TRUE(service()._scheduleList.get().empty());
}

TEST_F(ScheduleTest, ASavedScheduleOfTheTemporaryPlaceFiresThroughTheFleet) {
  auto sink = std::make_shared<FakeCommandSink>();
  Registry::instance().put<ScheduledCommandSink>(sink);
  // The current place's reading is what lets the sheet open, although the schedule will belong to
  // B.
  machineReadAt(minutesAgo(1));
  const Place b = addPlace("B");
  run(controller->switchTmpPlace(*b.id));
  auto& s = controller->schedules;
  run(s.openScheduleSheet());
  EXPECT_EQ(s.scheduleForm->place->placeName, "B");
  // No weekday is set here, yet the schedule saves and fires on this Monday, so the form must
  // start with Monday selected.
  s.scheduleForm->setTime(6, 30);
  type(s.scheduleForm->countField, "3");
  run(s.saveSchedule());
  ASSERT_EQ(s.shownSchedules().size(), 1u);  // the temporary place's list
  const auto saved = s.shownSchedules().front();
  EXPECT_EQ(saved.placeId, b.id);
  EXPECT_EQ(scheduler.size(), 1u);  // its timed job, at once

  // It acts only while its place is current: B becomes current and has
  // machines at work.
  machineReadAt(minutesAgo(1), *b.id, "127.0.6.1");
  machineReadAt(minutesAgo(1), *b.id, "127.0.6.2");
  service().changeCurrentPlace(*b.id);
  // The first poll happens at 06:00, before the schedule is due; the second comes one second after
  // 06:30.
  scheduler.poll();
  clock->set(localTime(2026, 12, 21, 6, 30, 1));
  scheduler.poll();
  // The batch arrives through work on the main loop, so the loop has to turn first. The assertion
  // stops the test before front() is called on an empty list.
  ASSERT_TRUE(waitUntil([&] { return !sink->batches.empty(); }));
  auto [ips, commands] = sink->batches.front();
  // The order of the machines is not part of the check.
  std::sort(ips.begin(), ips.end());
  EXPECT_EQ(ips, (std::vector<std::string>{"127.0.6.1", "127.0.6.2"}));
  EXPECT_EQ(commands, (std::vector<std::string>{"ascset|0,softoff"}));

  // Off and on again needs no new job; a cancelled delete keeps it; a
  // delete closes it.
  s.doEnableSchedule(saved, false);
  EXPECT_EQ(s.shownSchedules().front().enable, false);
  s.doEnableSchedule(saved, true);
  EXPECT_EQ(scheduler.size(), 1u);
  // One refusal is queued and the first delete uses it up; the second finds the queue empty, which
  // the fake screen takes as OK.
  screen->answers = {false};
  run(s.doDelSchedule(saved));
  EXPECT_EQ(s.shownSchedules().size(), 1u);
  run(s.doDelSchedule(saved));
  EXPECT_TRUE(s.shownSchedules().empty());
  EXPECT_EQ(scheduler.size(), 0u);
}

TEST_F(ScheduleTest, TheThreadDelayIsKeptWhetherOrNotTheScheduleIsSaved) {
  machineReadAt(minutesAgo(1));
  auto& s = controller->schedules;
  run(s.openScheduleSheet());
  s.changeThreadDelay(2.0);
  // Closes the sheet without saving. The delay was already written by changeThreadDelay, so
  // dropping the form does not undo it.
  s.resetScheduleSheetPage();
  EXPECT_FALSE(s.scheduleForm);
  EXPECT_EQ(service().threadDelaySelectedValue, 2.0);
  EXPECT_EQ(HiCache::getInstance().get<std::string>(HiCache::kThreadDelayIntervalKey), "2.0");
  EXPECT_TRUE(service()._scheduleList.get().empty());
}
