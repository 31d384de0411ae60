/*
 * Drives coroutine tasks, one-shot completions, time-outs, cancel tokens and the database thread
 * from the test's own thread, with the main loop turning inside the test. blockOn runs the loop
 * until its task ends and hands back the value or the exception, while spawn and startTask leave a
 * task to run beside the test. Order is checked through flags and vectors that the coroutines
 * capture by reference, so these must outlast the work that writes to them.
 */
#include "core/platform/task.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/platform/db_thread.h"

using namespace quelt;
using namespace std::chrono_literals;

namespace {

Task<int> answerAfter(std::chrono::milliseconds d, int v) {
  co_await sleepFor(d);
  co_return v;
}

// The co_await makes this a coroutine; without it the throw would leave the call itself instead of
// being carried by the task.
Task<void> failing() {
  co_await nextTurn();
  throw std::runtime_error("boom");
}

}  // namespace

TEST(Task, ChainsValuesThroughAwaits) {
  auto outer = []() -> Task<int> {
    int a = co_await answerAfter(1ms, 20);
    int b = co_await answerAfter(1ms, 22);
    co_return a + b;
  };
  EXPECT_EQ(blockOn(outer()), 42);
}

TEST(Task, TimeoutFiresAndLateResultIsDropped) {
  Completion<int> c;
  bool timedOut = false;
  auto waiter = [&]() -> Task<void> {
    try {
      co_await c.within(10ms, "op timed out after 10ms");
    } catch (const TimeoutError& e) {
      timedOut = std::string(e.what()) == "op timed out after 10ms";
    }
  };
  blockOn(waiter());
  EXPECT_TRUE(timedOut);
  // The late answer is accepted by nobody and harms nothing.
  EXPECT_TRUE(c.complete(5));
  // A time-out does not use up the completion, so 5 was still taken; after that it is full and
  // refuses 6.
  EXPECT_FALSE(c.complete(6));
  blockOn(answerAfter(5ms, 0));
}

TEST(Task, WithTimeoutLetsTheSlowTaskFinishQuietly) {
  auto t = withTimeout(answerAfter(200ms, 1), 10ms, "slow");
  EXPECT_THROW(blockOn(std::move(t)), TimeoutError);
  EXPECT_EQ(blockOn(withTimeout(answerAfter(1ms, 7), 1000ms, "slow")), 7);
}

TEST(Task, ExceptionInDetachedTaskIsReportedAndLoopGoesOn) {
  std::vector<std::string> reported;
  setPlatformReporter([&](PlatformLevel, const std::string& m) { reported.push_back(m); });
  spawn(failing(), "failing-task");
  EXPECT_EQ(blockOn(answerAfter(5ms, 3)), 3);
  // The reporter refers to a local vector, so it is removed before the test returns.
  setPlatformReporter(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("failing-task"), std::string::npos);
  EXPECT_NE(reported[0].find("boom"), std::string::npos);
}

TEST(Task, CancelWakesASleeperWithCancelled) {
  CancelToken token;
  bool cancelled = false;
  auto sleeper = [&]() -> Task<void> {
    try {
      co_await sleepFor(10s, token);
    } catch (const CancelledError&) {
      cancelled = true;
    }
  };
  runAfter(5ms, [&] { token.cancel(); });
  blockOn(sleeper());
  EXPECT_TRUE(cancelled);
}

TEST(Task, AResultResumedAfterTheTokenFiredIsNotHandedOver) {
  // The result comes first, the owner closes before the waiter runs again:
  // the waiter must give up rather than carry on into a closed owner.
  CancelToken token;
  Completion<int> result;
  bool cancelled = false;
  bool resumedWithValue = false;
  // Named rather than called in place: a coroutine reaches captures through its lambda object,
  // which therefore has to live until the task is done.
  auto waiter = [&]() -> Task<void> {
    try {
      (void)co_await result.until(token);
      resumedWithValue = true;
    } catch (const CancelledError&) {
      cancelled = true;
    }
  };
  auto running = startTask(waiter());
  iterateMainLoopUntil([] { return true; });
  result.complete(7);  // the waiter's resumption is now queued on the loop
  // Cancelled with no loop turn since complete, so the token has fired before the waiter can see
  // the 7.
  token.cancel();
  iterateMainLoopUntil([&] { return running.isDone(); });
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(resumedWithValue);
}

TEST(DbThread, RunsJobsInOrderAndHandsResultsToTheMainLoop) {
  DbThread db;
  std::vector<int> order;
  auto t = [&]() -> Task<int> {
    auto a = db.post([&] { order.push_back(1); return 1; });
    auto b = db.post([&] { order.push_back(2); return 2; });
    auto failingJob = db.post([]() -> int { throw std::runtime_error("sql"); });
    // The operands may be awaited in either order and give 3; the failing job then adds 100, hence
    // 103.
    int sum = co_await b + co_await a;
    try {
      co_await failingJob;
    } catch (const std::runtime_error& e) {
      sum += std::string(e.what()) == "sql" ? 100 : 0;
    }
    co_return sum;
  };
  EXPECT_EQ(blockOn(t()), 103);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DbThread, TimedOutJobStillRunsInItsTurn) {
  DbThread db;
  std::vector<std::string> order;
  // The old save is held until its waiter has timed out, however slow the
  // machine: the time-out cannot be overtaken by the save's own answer.
  std::promise<void> timedOut;
  auto released = timedOut.get_future();
  auto t = [&]() -> Task<void> {
    auto slow = db.post([&] {
      released.wait();
      order.push_back("old-save");
    });
    try {
      co_await slow.within(5ms, "save timed out");
    } catch (const TimeoutError&) {
      order.push_back("timeout");
    }
    // Comes after the push above: the held job writes to the same vector on the other thread once
    // this releases it.
    timedOut.set_value();
    // Jobs run in turn, so awaiting this one also means old-save has written before order is read.
    co_await db.post([&] { order.push_back("new-delete"); });
  };
  blockOn(t());
  EXPECT_EQ(order, (std::vector<std::string>{"timeout", "old-save", "new-delete"}));
}
