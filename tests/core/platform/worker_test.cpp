/*
 * Runs workers on threads of their own or on a shared pool and checks what the host sees of them:
 * message order, errors, exit reports and shutdown. A worker's entry is an asio coroutine that
 * sends through its context; the messages reach the host callback as the main loop turns, which is
 * why the tests wait with pumpUntil and keep plain, unlocked counters on the host side. Tests
 * finish with joinAll, so that worker threads are gone before the locals their lambdas refer to.
 */
#include "core/platform/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

#include "core/platform/task.h"

using namespace quelt;
using namespace std::chrono_literals;

namespace {
// Turns the main loop until done() holds or the limit passes. Running out of time is not reported:
// the function just returns, so a caller has to check the outcome itself afterwards. done() is
// called on the thread that turns the loop, so it may read what host callbacks write without a
// lock.
void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  iterateMainLoopUntil([&] {
    if (done() || std::chrono::steady_clock::now() > deadline) return true;
    // Keep the loop waking up while we wait for another thread.
    runAfter(1ms, [] {});
    return false;
  });
}
}  // namespace

TEST(Worker, EchoesMessagesInOrderAndEnds) {
  std::vector<Message> got;
  auto h = WorkerHandle::start(
      "Echo",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        asio::steady_timer tick(ctx.io());
        int seen = 0;
        // Sent before the handler is installed, so it comes ahead of every echo.
        ctx.send(Message{{"type", "started"}});
        ctx.setInboxHandler([&](Message m) {
          ctx.send(Message{{"type", "echo"}, {"n", m["n"]}});
          ++seen;
        });
        // Returning ends the worker, so the entry stays until three messages are echoed; each
        // timer wait lets the handler run, and seen, which the handler refers to, stays alive
        // meanwhile.
        while (seen < 3) {
          tick.expires_after(1ms);
          co_await tick.async_wait(asio::use_awaitable);
        }
        ctx.send(Message{{"type", "done"}});
      },
      [&](const Message& m) { got.push_back(m); });
  for (int i = 0; i < 3; ++i) h->send(Message{{"n", i}});
  pumpUntil([&] { return !got.empty() && got.back()["type"] == "done"; });
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0]["type"], "started");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[1 + i]["n"], i);
  h->dispose();
  WorkerReaper::joinAll();
}

TEST(Worker, ThrowingEntryReachesTheCallbackAsError) {
  std::vector<Message> got;
  auto h = WorkerHandle::start(
      "Thrower",
      [](WorkerContext&) -> asio::awaitable<void> {
        throw std::runtime_error("worker died");
        // Never reached, but the co_return is what makes the lambda a coroutine; without it the
        // throw would come out of calling the entry.
        co_return;
      },
      [&](const Message& m) { got.push_back(m); });
  pumpUntil([&] { return !got.empty(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "error");
  EXPECT_EQ(got[0]["error"], "worker died");
  h->dispose();
  WorkerReaper::joinAll();
}

TEST(Worker, DisposeStopsABusyWorkerAndDropsLateMessages) {
  int received = 0;
  auto h = WorkerHandle::start(
      "Busy",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        asio::steady_timer t(ctx.io());
        // Has no end of its own: only the stop from dispose gets the worker out of its wait.
        for (;;) {
          ctx.send(Message{{"type", "tick"}});
          t.expires_after(1ms);
          co_await t.async_wait(asio::use_awaitable);
        }
      },
      [&](const Message&) { ++received; });
  pumpUntil([&] { return received >= 3; });
  h->dispose();
  int atDispose = received;
  // Turns the loop for 30 ms, time for ticks that were already under way to arrive if they were
  // not dropped.
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  EXPECT_EQ(received, atDispose);
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
}

// A handler that throws out of a context's run() ends the worker, whichever
// of its threads ran it: every context stops, the loop threads are joined and
// the host hears the error as the worker's last message.
TEST(Worker, AHandlerThatThrowsOnAnyThreadEndsTheWorker) {
  for (int where : {-1, 0, 1}) {  // -1: the worker's own context; n: loop context n
    SCOPED_TRACE(where);
    std::vector<Message> got;
    auto h = WorkerHandle::start(
        "Thrower",
        [where](WorkerContext& ctx) -> asio::awaitable<void> {
          auto& io = where < 0 ? ctx.io() : ctx.loopContext(static_cast<std::size_t>(where));
          asio::post(io, [] { throw std::runtime_error("handler failed"); });
          // A timer at time_point::max never fires, so the entry cannot return by itself and any
          // end must come from the thrown handler.
          asio::steady_timer forever(ctx.io(), asio::steady_timer::time_point::max());
          co_await forever.async_wait(asio::use_awaitable);
        },
        [&](const Message& m) { got.push_back(m); }, WorkerHandle::Options{.loopThreads = 2});
    pumpUntil([&] { return !got.empty() && !h->isRunning(); });
    // The error is delivered once, although several contexts stop because of it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["type"], "error");
    EXPECT_EQ(got[0]["error"], "handler failed");
    EXPECT_FALSE(h->isRunning()) << "the worker hangs";
    h->dispose();
  }
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
}

// Messages from the main loop are handled in the order sent, also when the
// worker runs loop threads.
TEST(Worker, InboxKeepsItsOrderBesideLoopThreads) {
  std::vector<Message> got;
  // At 50 microseconds each the handlers take at least 25 ms in all, far below pumpUntil's 5 s
  // limit.
  constexpr int kMessages = 500;
  auto h = WorkerHandle::start(
      "Echo",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        ctx.setInboxHandler([&](Message m) {
          // A handler that takes a moment, so that messages handled on two
          // threads would overtake each other.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          ctx.send(std::move(m));
        });
        asio::steady_timer forever(ctx.io(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::use_awaitable);
      },
      [&](const Message& m) { got.push_back(m); }, WorkerHandle::Options{.loopThreads = 4});
  // Once the worker runs (messages sent before that wait in one list).
  h->send(Message{{"n", -1}});
  pumpUntil([&] { return !got.empty(); });
  // Removes the answer to -1, so that index i below matches the message numbered i.
  got.clear();
  for (int i = 0; i < kMessages; ++i) h->send(Message{{"n", i}});
  pumpUntil([&] { return got.size() >= static_cast<std::size_t>(kMessages); });
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)]["n"], i);
  h->dispose();
  WorkerReaper::joinAll();
}

TEST(Worker, ItsEndIsReportedBehindItsLastMessage) {
  struct Seen {
    std::vector<std::string> order;
    std::optional<std::string> error;
  };
  // Runs one worker to its exit and returns what was seen. Messages and the exit go into the same
  // vector, so their relative order can be compared; the callbacks share ownership of it, which
  // keeps it valid for as long as either is held.
  auto runOne = [](WorkerHandle::Entry entry) {
    auto seen = std::make_shared<Seen>();
    WorkerHandle::Options options;
    options.onExit = [seen](const std::optional<std::string>& error) {
      seen->order.push_back("exit");
      seen->error = error;
    };
    auto h = WorkerHandle::start(
        "Ending", std::move(entry), [seen](const Message& m) { seen->order.push_back(m["type"]); }, options);
    pumpUntil([&] { return !seen->order.empty() && seen->order.back() == "exit"; });
    h->dispose();
    WorkerReaper::joinAll();
    return *seen;
  };
  auto quiet = runOne([](WorkerContext& ctx) -> asio::awaitable<void> {
    ctx.send(Message{{"type", "a"}});
    ctx.send(Message{{"type", "b"}});
    co_return;
  });
  EXPECT_EQ(quiet.order, (std::vector<std::string>{"a", "b", "exit"}));
  EXPECT_FALSE(quiet.error);

  auto thrower = runOne([](WorkerContext& ctx) -> asio::awaitable<void> {
    ctx.send(Message{{"type", "a"}});
    throw std::runtime_error("gone");
    co_return;
  });
  // A failure is told twice: as an error message behind those already sent, and as the argument of
  // onExit.
  EXPECT_EQ(thrower.order, (std::vector<std::string>{"a", "error", "exit"}));
  EXPECT_EQ(thrower.error, "gone");

  // A disposed worker reports nothing more.
  bool exited = false;
  WorkerHandle::Options options;
  options.onExit = [&](const std::optional<std::string>&) { exited = true; };
  auto h = WorkerHandle::start(
      "Disposed",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        // Ten seconds outlast the test's wait by far, so the entry does not finish on its own
        // before dispose.
        asio::steady_timer t(ctx.io(), 10s);
        co_await t.async_wait(asio::use_awaitable);
      },
      [](const Message&) {}, options);
  h->dispose();
  WorkerReaper::joinAll();
  blockOn([]() -> Task<void> { co_await sleepFor(20ms); }());
  EXPECT_FALSE(exited);
}

// Workers on a pool share its few threads; each keeps its own order, runs on
// one thread throughout and ends behind its last message.
TEST(Worker, PooledWorkersShareAFewThreadsEachOnOneThreadInItsOrder) {
  // With 40 workers on three threads, at least one thread has to carry 14 or more of them
  // interleaved; 40 times 15 gives 600 messages in all.
  constexpr int kWorkers = 40, kSteps = 15;
  struct Seen {
    std::vector<int> steps;
    bool exited = false;
    bool exitAfterLast = false;
  };
  std::vector<Seen> seen(kWorkers);
  // Guards threads, which entries fill from pool threads; seen needs no lock, as only host
  // callbacks on the main loop write to it.
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> threadChanges{0};
  auto pool = WorkerPool::create("test", 3);
  std::vector<std::shared_ptr<WorkerHandle>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    WorkerHandle::Options options;
    options.pool = pool;
    options.onExit = [&, w](const std::optional<std::string>& error) {
      EXPECT_FALSE(error);
      seen[w].exited = true;
      // True only if all 15 steps had arrived by the time of the exit report.
      seen[w].exitAfterLast = seen[w].steps.size() == kSteps;
    };
    workers.push_back(WorkerHandle::start(
        "Pooled-" + std::to_string(w),
        [&](WorkerContext& ctx) -> asio::awaitable<void> {
          asio::steady_timer tick(ctx.io());
          const auto first = std::this_thread::get_id();
          {
            std::lock_guard lock(m);
            threads.insert(first);
          }
          for (int i = 0; i < kSteps; ++i) {
            ctx.send(Message{{"n", i}});
            tick.expires_after(1ms);
            co_await tick.async_wait(asio::use_awaitable);
            if (std::this_thread::get_id() != first) ++threadChanges;
          }
        },
        [&, w](const Message& msg) { seen[w].steps.push_back(msg["n"].get<int>()); }, options));
  }
  pool.reset();  // the workers keep it
  pumpUntil([&] { return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.exited; }); });
  std::vector<int> expected(kSteps);
  std::iota(expected.begin(), expected.end(), 0);
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(seen[w].steps, expected);
    EXPECT_TRUE(seen[w].exitAfterLast);
  }
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(threadChanges.load(), 0);
  // No worker was disposed: returning from its entry is enough to bring the live count to zero.
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
}

// A pooled worker that is stopped while it waits ends at once (what it
// awaits is cancelled); one that fails reports its error; neither touches
// the other workers of its pool's one thread, and messages sent to an ended
// worker go nowhere.
TEST(Worker, APooledWorkerStoppedOrFailingLeavesItsPoolToTheOthers) {
  // With a single thread, a sleeper that blocked it or a failure that ended it would keep the
  // ticker from finishing.
  auto pool = WorkerPool::create("test", 1);
  WorkerHandle::Options options;
  options.pool = pool;
  auto sleeper = WorkerHandle::start(
      "Sleeper",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        ctx.setInboxHandler([](Message) {});
        // Much longer than pumpUntil's 5 s, so the worker can be seen to end in time only through
        // the stop.
        asio::steady_timer t(ctx.io(), 60s);
        co_await t.async_wait(asio::use_awaitable);
      },
      [](const Message&) {}, options);
  std::vector<Message> failed;
  auto thrower = WorkerHandle::start(
      "Thrower",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        asio::steady_timer t(ctx.io(), 2ms);
        co_await t.async_wait(asio::use_awaitable);
        throw std::runtime_error("pooled worker died");
      },
      [&](const Message& m) { failed.push_back(m); }, options);
  int ticks = 0;
  bool tickerExited = false;
  options.onExit = [&](const std::optional<std::string>&) { tickerExited = true; };
  auto ticker = WorkerHandle::start(
      "Ticker",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        asio::steady_timer t(ctx.io());
        for (int i = 0; i < 30; ++i) {
          ctx.send(Message{{"tick", i}});
          t.expires_after(1ms);
          co_await t.async_wait(asio::use_awaitable);
        }
      },
      [&](const Message&) { ++ticks; }, options);
  pool.reset();

  // Three ticks arriving prove that the pool is running before the sleeper is stopped.
  pumpUntil([&] { return ticks >= 3; });
  sleeper->dispose();
  pumpUntil([&] { return !sleeper->isRunning(); });
  EXPECT_FALSE(sleeper->isRunning()) << "the stop did not cancel the wait";
  sleeper->send(Message{{"late", true}});

  pumpUntil([&] { return tickerExited && !failed.empty(); });
  // The full count means neither the stop nor the throw cost the ticker a turn or a message.
  EXPECT_EQ(ticks, 30);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["type"], "error");
  EXPECT_EQ(failed[0]["error"], "pooled worker died");
  thrower->send(Message{{"late", true}});
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
}
