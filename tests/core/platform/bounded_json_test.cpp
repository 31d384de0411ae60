/*
 * Checks that JSON nested deeper than kMaxJsonDepth is refused on the routes tested here: parsing
 * text, measuring a built value, and passing messages between the main loop and a worker. The
 * parsers throw JsonDepthError or, in the try form, return no value, while a message that is too
 * deep is dropped without stopping the ones after it.
 */
#include "core/platform/bounded_json.h"

#include <gtest/gtest.h>

#include "core/platform/task.h"
#include "core/platform/worker.h"

using namespace quelt;
using namespace std::chrono_literals;

namespace {

std::string nestedArrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Wraps the value from the inside out in a loop, moving it each time, so no parser is involved and
// the depth may exceed the bound. A depth of 1 gives [], a depth of 3 gives [[[]]].
nlohmann::ordered_json builtNested(std::size_t depth) {
  nlohmann::ordered_json v = nlohmann::ordered_json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    auto outer = nlohmann::ordered_json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

}  // namespace

TEST(BoundedJson, RefusesNestingBeyondTheBoundAndNothingElse) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // An object counts as a level too, so one object around kMaxJsonDepth - 1 arrays sits exactly on
  // the bound.
  const std::vector<Case> cases = {
      {nestedArrays(kMaxJsonDepth), true},
      {R"({"a":)" + nestedArrays(kMaxJsonDepth - 1, "1") + "}", true},
      {nestedArrays(kMaxJsonDepth + 1), false},
      {R"({"POOLS":[{"url":)" + nestedArrays(100000) + "}]}", false},  // 200 KB, would overflow the stack
      {R"({"x":")" + std::string(1000, '[') + R"("})", true},            // brackets in a text do not nest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.accepted) {
      EXPECT_NO_THROW(parseBoundedJson(c.text));
      EXPECT_NO_THROW(parseBoundedOrderedJson(c.text));
      EXPECT_TRUE(tryParseBoundedJson(c.text).has_value());
    } else {
      EXPECT_THROW(parseBoundedJson(c.text), JsonDepthError);
      EXPECT_THROW(parseBoundedOrderedJson(c.text), JsonDepthError);
      EXPECT_FALSE(tryParseBoundedJson(c.text).has_value());
    }
  }
  // Text that is no JSON keeps the library's own error.
  EXPECT_THROW(parseBoundedJson(R"({"a":)"), nlohmann::json::parse_error);
  // Two documents in a row are not one JSON text, so what follows the first makes the whole input
  // fail.
  EXPECT_FALSE(tryParseBoundedJson("{}{}").has_value());
  EXPECT_EQ(parseBoundedOrderedJson(R"({"b":1,"a":[2]})").dump(), R"({"b":1,"a":[2]})");

  EXPECT_FALSE(jsonDeeperThan(builtNested(kMaxJsonDepth)));
  EXPECT_TRUE(jsonDeeperThan(builtNested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(jsonDeeperThan(nlohmann::json{{"type", "result"}, {"n", 1}}));
}

TEST(BoundedJson, WorkerMessagesNestedTooDeeplyAreDroppedEitherWay) {
  std::vector<Message> got;
  auto h = WorkerHandle::start(
      "Deep",
      [](WorkerContext& ctx) -> asio::awaitable<void> {
        bool done = false;
        ctx.setInboxHandler([&](Message m) {
          // The too-deep message from the main loop never arrives here.
          ctx.send(Message{{"type", "seen"}, {"n", m["n"]}});
          ctx.send(Message{{"type", "deep"}, {"v", builtNested(kMaxJsonDepth + 5)}});
          ctx.send(Message{{"type", "done"}});
          done = true;
        });
        // Keeps the coroutine running, and with it the done flag that the handler captured by
        // reference, until the handler has set it.
        asio::steady_timer tick(ctx.io());
        while (!done) {
          tick.expires_after(1ms);
          co_await tick.async_wait(asio::use_awaitable);
        }
      },
      [&](const Message& m) { got.push_back(m); });
  h->send(Message{{"n", 0}, {"v", builtNested(kMaxJsonDepth + 5)}});
  h->send(Message{{"n", 1}});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  iterateMainLoopUntil([&] {
    if ((!got.empty() && got.back()["type"] == "done") || std::chrono::steady_clock::now() > deadline) return true;
    runAfter(1ms, [] {});
    return false;
  });
  // Of the two messages sent only n = 1 reaches the handler, and of its three replies "deep" is
  // dropped, which leaves "seen" and "done".
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["type"], "seen");
  EXPECT_EQ(got[0]["n"], 1);
  EXPECT_EQ(got[1]["type"], "done");
  h->dispose();
  WorkerReaper::joinAll();
}
