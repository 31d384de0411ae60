#include "core/platform/worker.h"

#include <gtest/gtest.h>

#include "core/platform/task.h"

using namespace quelt;
using namespace std::chrono_literals;

namespace {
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
        ctx.send(Message{{"type", "started"}});
        ctx.setInboxHandler([&](Message m) {
          ctx.send(Message{{"type", "echo"}, {"n", m["n"]}});
          ++seen;
        });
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
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  EXPECT_EQ(received, atDispose);
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
}
