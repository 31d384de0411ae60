/*
 * Exercises cron parsing, the search for the next matching local time, and the scheduler that runs
 * callbacks at those times. Most scheduler tests replace the global clock with a fake, move it by
 * hand and call poll(), which runs what is due and arms a job again from the current time. The
 * last one uses the main loop instead and never polls.
 */
#include "core/platform/cron.h"

#include "core/platform/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/local_time.h"

using namespace quelt;
using quelt::test::localTime;
using namespace std::chrono_literals;

namespace {

using SysTime = std::chrono::system_clock::time_point;

struct NextCase {
  const char* expr;
  SysTime after;
  SysTime expected;
};

// 2026-12-21 is a Monday.
const std::vector<NextCase> kNextCases = {
    {"5 7 * * 1,3", localTime(2026, 12, 21, 7, 4, 59), localTime(2026, 12, 21, 7, 5)},
    {"5 7 * * 1,3", localTime(2026, 12, 21, 7, 5), localTime(2026, 12, 23, 7, 5)},  // strictly after
    {"0 0 * * *", localTime(2026, 12, 21, 0, 0, 30), localTime(2026, 12, 22, 0, 0)},
    {"30 22 * * 7", localTime(2026, 12, 21, 10, 0), localTime(2026, 12, 27, 22, 30)},  // 7 = Sunday
    {"30 22 * * 0", localTime(2026, 12, 21, 10, 0), localTime(2026, 12, 27, 22, 30)},  // 0 = Sunday
    {"*/15 * * * *", localTime(2026, 12, 21, 10, 16), localTime(2026, 12, 21, 10, 30)},
    {"0 9-17/4 * * *", localTime(2026, 12, 21, 9, 0), localTime(2026, 12, 21, 13, 0)},
    {"0 0 29 2 *", localTime(2026, 3, 1, 0, 0), localTime(2028, 2, 29, 0, 0)},
    // Both day fields restricted: either one matches (the 1st or a Friday).
    {"0 12 1 * 5", localTime(2026, 12, 21, 13, 0), localTime(2026, 12, 25, 12, 0)},
    // Six fields: seconds first.
    {"*/10 * * * * *", localTime(2026, 12, 21, 10, 0, 1), localTime(2026, 12, 21, 10, 0, 10)},
    {"45 59 23 31 12 *", localTime(2026, 12, 21, 0, 0), localTime(2026, 12, 31, 23, 59, 45)},
};

}  // namespace

TEST(CronExpression, FindsTheNextMatchingLocalTime) {
  for (const auto& c : kNextCases) {
    auto next = CronExpression::parse(c.expr).nextAfter(c.after);
    ASSERT_TRUE(next.has_value()) << c.expr;
    EXPECT_EQ(*next, c.expected) << c.expr;
  }
  // 30 February never comes, so the search must end with no value instead of running on.
  EXPECT_FALSE(CronExpression::parse("0 0 30 2 *").nextAfter(localTime(2026, 1, 1, 0, 0)).has_value());
}

TEST(CronExpression, RejectsMalformedExpressions) {
  // Five or six fields are accepted, so four and seven fail. Among the others are values outside a
  // field's range (day of month starts at 1, weekday ends at 7), a step of 0, a reversed range and
  // an empty list item.
  for (const char* bad : {"", "* * * *", "* * * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                          "* * * * 8", "a * * * *", "*/0 * * * *", "5-1 * * * *", "1,,2 * * * *", "-1 * * * *"}) {
    EXPECT_THROW(CronExpression::parse(bad), CronFormatError) << bad;
  }
}

class CronSchedulerTest : public ::testing::Test {
 protected:
  // The clock must be in place before a test schedules a job, because the first run is worked out
  // from the current time. Starting at 06:59 leaves the 07:00 jobs one minute short of due.
  void SetUp() override {
    clock = std::make_shared<FakeClock>(localTime(2026, 12, 21, 6, 59, 0));
    Clock::setCurrent(clock);
  }
  void TearDown() override { Clock::setCurrent(nullptr); }
  std::shared_ptr<FakeClock> clock;
};

TEST_F(CronSchedulerTest, FiresAtTheInstantAndRearmsFromTheCurrentTime) {
  CronScheduler s;
  int runs = 0;
  auto id = s.schedule("0 7 * * *", [&] { ++runs; });
  s.poll();
  EXPECT_EQ(runs, 0);
  clock->set(localTime(2026, 12, 21, 7, 0, 0));
  s.poll();
  EXPECT_EQ(runs, 1);
  s.poll();  // the same instant never fires twice
  EXPECT_EQ(runs, 1);
  // One second late still counts as due; a wake-up long after the instant does not, as the next
  // test shows.
  clock->set(localTime(2026, 12, 22, 7, 0, 1));
  s.poll();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(s.cancel(id));
  EXPECT_FALSE(s.cancel(id));
  clock->set(localTime(2026, 12, 23, 7, 0, 1));
  s.poll();
  EXPECT_EQ(runs, 2);
}

TEST_F(CronSchedulerTest, SuspendOverSeveralInstantsNeitherReplaysNorDrifts) {
  CronScheduler s;
  std::vector<SysTime> fired;
  s.schedule("0 * * * *", [&] { fired.push_back(clock->now()); });
  // The machine sleeps from 06:59 to 10:20: three instants missed, none replayed.
  clock->set(localTime(2026, 12, 21, 10, 20));
  s.poll();
  EXPECT_TRUE(fired.empty());
  // The next instant is 11:00, counted from the wake-up, not from 07:00.
  clock->set(localTime(2026, 12, 21, 11, 0, 2));
  s.poll();
  ASSERT_EQ(fired.size(), 1u);
}

TEST_F(CronSchedulerTest, ClockSetBackRearmsFromTheNewTime) {
  CronScheduler s;
  int runs = 0;
  s.schedule("30 8 * * *", [&] { ++runs; });
  clock->set(localTime(2026, 12, 21, 9, 0));  // past 08:30 today, and late beyond grace
  s.poll();
  EXPECT_EQ(runs, 0);
  // The late poll at 09:00 skipped today's run, so the next one would be 08:30 tomorrow. The poll
  // at 08:00 has to notice the step back and arm 08:30 today, or the job would stay silent for a
  // day.
  clock->set(localTime(2026, 12, 21, 8, 0));  // the operator sets the clock back
  s.poll();
  clock->set(localTime(2026, 12, 21, 8, 30));
  s.poll();
  EXPECT_EQ(runs, 1);
}

TEST_F(CronSchedulerTest, CallbackMayCloseAnotherDueJob) {
  CronScheduler s;
  int second = 0;
  // Declared before the first job because that job's callback reads it by reference; the real id
  // exists only once the second job is scheduled.
  CronScheduler::JobId other = 0;
  s.schedule("0 7 * * *", [&] { s.cancel(other); });
  other = s.schedule("0 7 * * *", [&] { ++second; });
  clock->set(localTime(2026, 12, 21, 7, 0));
  s.poll();
  // Both jobs were due in the same poll, so a cancel made by the first must already hold when the
  // second one's turn comes.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(s.size(), 1u);
}

TEST(CronSchedulerTimer, ArmsItsOwnTimerOnTheMainLoop) {
  CronScheduler s;
  int runs = 0;
  s.schedule("* * * * * *", [&] { ++runs; });
  iterateMainLoopUntil([&] { return runs > 0; });
  EXPECT_GE(runs, 1);
}
