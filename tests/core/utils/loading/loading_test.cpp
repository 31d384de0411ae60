// The loading overlay's front on a fake clock: what shows when, and when
// input is blocked.

#include "core/utils/loading/loading.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quelt {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when a test calls advance(). Even a zero delay waits for that call, so
// tests can look at the state between a request and its effect.
class FakeTimers final : public LoadingTimers {
 public:
  std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The key pairs the due time with a rising id, so the map's order is the firing order, and
    // timers due at the same moment fire in the order they were set.
    _due.emplace(std::make_pair(_now + delay, ++_id), std::move(fn));
    return _id;
  }
  void cancel(std::uint64_t id) override {
    // The map is sorted by due time, so an id has to be searched for. One that has already fired
    // is no longer there and is passed over.
    for (auto it = _due.begin(); it != _due.end(); ++it)
      if (it->first.second == id) {
        _due.erase(it);
        return;
      }
  }
  // Moves time on, firing what falls due in order (also what those schedule).
  void advance(std::chrono::milliseconds d) {
    const auto end = _now + d;
    // The front is read afresh each round because a callback may add or cancel timers. In
    // advance(500ms) from 0, a callback at 200ms that sets 100ms more sees that one fire at 300ms
    // in the same call.
    while (!_due.empty() && _due.begin()->first.first <= end) {
      auto it = _due.begin();
      // Time stands at the timer's own due moment while it runs, so delays set inside it count
      // from there and not from the end of the move.
      _now = it->first.first;
      auto fn = std::move(it->second);
      // The entry leaves the map before its function runs, as the function may itself change the
      // map.
      _due.erase(it);
      fn();
    }
    _now = end;
  }

 private:
  std::chrono::milliseconds _now{0};
  std::uint64_t _id = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> _due;
};

// Fades last until the test ends them.
class FakeView final : public LoadingView {
 public:
  void applyStyle(const LoadingStyle& s) override { style = s; }
  void present(const LoadingFrame& frame) override {
    // The frame is stored before the pending fades are ended, so their callbacks already find the
    // new content here.
    shown = frame;
    endFade();
  }
  void setInputBlocked(bool b) override { blocked = b; }
  void hide(std::function<void()> hidden) override { fading.push_back(std::move(hidden)); }
  void endFade() {
    // Emptied before the callbacks run, so one that calls hide() adds to a fresh list and not to
    // the one being walked.
    auto f = std::move(fading);
    fading.clear();
    for (auto& h : f) h();
  }
  LoadingStyle style;
  LoadingFrame shown;
  bool blocked = false;
  std::vector<std::function<void()>> fading;
};

class LoadingTest : public testing::Test {
 protected:
  // The state is static and outlives a test, so it is reset first. Both fakes are in place before
  // Loading() is constructed, so what start-up sends can reach them.
  void SetUp() override {
    Loading::resetForTesting();
    Loading::setTimers(timers);
    Loading::setView(&view);
    Loading();
  }
  void TearDown() override {
    // The view is a member of the fixture held by plain pointer, so it is taken out before the
    // fixture is destroyed.
    Loading::setView(nullptr);
    Loading::resetForTesting();
  }
  // Lets a completed dismiss resume its awaiter (resumption goes through the loop).
  static bool finished(const Completion<void>& c) {
    // Turns the default GLib loop without blocking, 50 times at most, so a task that never
    // completes gives false and does not hang the test.
    for (int i = 0; i < 50 && !c.isDone(); ++i) g_main_context_iteration(nullptr, FALSE);
    return c.isDone();
  }
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  FakeView view;
};

TEST_F(LoadingTest, TheStyleIsSetAtStartUp) {
  EXPECT_EQ(view.style.indicatorSize, 35);
  EXPECT_EQ(view.style.lineWidth, 2);
  EXPECT_EQ(view.style.radius, 10);
  EXPECT_EQ(view.style.toastDuration, 2000ms);
  EXPECT_EQ(view.style.backgroundColor, 0xB3000000u);
  EXPECT_FALSE(view.style.dismissOnTap);
}

TEST_F(LoadingTest, ShowThenDismissBlocksInputUntilTheOverlayHasFadedOut) {
  Loading::show();
  EXPECT_TRUE(view.blocked) << "input is blocked at the call, before the spinner appears";
  EXPECT_EQ(view.shown.content, LoadingContent::none);
  timers->advance(0ms);
  EXPECT_EQ(view.shown.content, LoadingContent::spinner);
  EXPECT_EQ(view.shown.text, "Loading...");

  auto dismissed = startTask(Loading::dismiss());
  // The default dismiss delay is 2000ms: at 1999ms nothing fades, and one more millisecond starts
  // the fade.
  timers->advance(1999ms);
  EXPECT_TRUE(view.fading.empty()) << "the spinner stays for the whole delay";
  EXPECT_TRUE(view.blocked);
  timers->advance(1ms);
  ASSERT_EQ(view.fading.size(), 1u);
  EXPECT_TRUE(view.blocked) << "still blocked while it fades";
  EXPECT_FALSE(finished(dismissed));

  view.endFade();
  EXPECT_FALSE(view.blocked);
  EXPECT_EQ(Loading::frame().content, LoadingContent::none);
  EXPECT_TRUE(finished(dismissed));
}

TEST_F(LoadingTest, AnErrorAloneLetsInputThroughAndHidesItself) {
  Loading::error("Failed to read");
  EXPECT_EQ(view.shown.content, LoadingContent::none) << "the toast waits for the next turn";
  timers->advance(0ms);
  EXPECT_EQ(view.shown.content, LoadingContent::error);
  EXPECT_EQ(view.shown.text, "Failed to read");
  EXPECT_FALSE(view.blocked);
  timers->advance(1999ms);
  EXPECT_TRUE(view.fading.empty());
  timers->advance(1ms);
  ASSERT_EQ(view.fading.size(), 1u);
  view.endFade();
  EXPECT_EQ(Loading::frame().content, LoadingContent::none);
  EXPECT_FALSE(view.blocked);
}

TEST_F(LoadingTest, ASuccessAfterAShowKeepsInputBlockedUntilTheDismiss) {
  Loading::show();
  timers->advance(0ms);
  // Success and dismiss are both set at the same moment, so they fall due at 500ms and 2000ms. The
  // moves below add up to that: 499 + 1 + 1500.
  Loading::success(500ms);
  auto dismissed = startTask(Loading::dismiss());
  timers->advance(499ms);
  EXPECT_EQ(view.shown.content, LoadingContent::spinner);
  timers->advance(1ms);
  EXPECT_EQ(view.shown.content, LoadingContent::success);
  EXPECT_EQ(view.shown.text, "Success");
  EXPECT_TRUE(view.blocked);
  timers->advance(1500ms);  // the dismiss falls due
  view.endFade();
  EXPECT_FALSE(view.blocked);
  EXPECT_TRUE(finished(dismissed));
}

TEST_F(LoadingTest, ANewShowReplacesAToastWhoseTimerThenLeavesItAlone) {
  Loading::error("first");
  timers->advance(0ms);
  timers->advance(1000ms);
  Loading::show();
  timers->advance(0ms);
  EXPECT_EQ(view.shown.content, LoadingContent::spinner);
  // The toast shown at 0 would have hidden itself at 2000ms. The clock goes from 1000ms to 6000ms
  // here, well past that.
  timers->advance(5000ms);
  EXPECT_TRUE(view.fading.empty()) << "the old toast's time does not hide the spinner";
  EXPECT_TRUE(view.blocked);
  auto dismissed = startTask(Loading::dismiss(0ms));
  timers->advance(0ms);
  view.endFade();
  EXPECT_TRUE(finished(dismissed));
}

TEST_F(LoadingTest, ADelayedSuccessOfEarlierWorkNeverCoversWhatNewerWorkShows) {
  for (bool newerFails : {true, false}) {
    SCOPED_TRACE(newerFails ? "newer work fails" : "newer work still runs");
    Loading::show();
    timers->advance(0ms);
    // Counted from the start of the round, this success is due at 1000ms but its dismiss at 500ms,
    // so it is still pending when the newer work begins.
    Loading::success(1000ms);
    auto first = startTask(Loading::dismiss(500ms));
    timers->advance(500ms);
    view.endFade();
    ASSERT_TRUE(finished(first));
    Loading::show();
    if (newerFails) Loading::error("Please try again");
    timers->advance(0ms);
    const auto expected = newerFails ? LoadingContent::error : LoadingContent::spinner;
    EXPECT_EQ(view.shown.content, expected);
    timers->advance(500ms);  // the earlier success falls due
    EXPECT_EQ(view.shown.content, expected);
    EXPECT_EQ(Loading::frame().content, expected);
    auto second = startTask(Loading::dismiss(0ms));
    timers->advance(0ms);
    view.endFade();
    ASSERT_TRUE(finished(second));
    // Outlasts the 2000ms of an error toast, so its timer has run out before the next round
    // starts.
    timers->advance(5000ms);
  }
}

TEST_F(LoadingTest, ADismissWithNothingShownCompletesAtOnceAndGivesInputBack) {
  Loading::show(1000ms);
  EXPECT_TRUE(view.blocked);
  auto dismissed = startTask(Loading::dismiss(0ms));
  // The spinner was not due before 1000ms, so there is no fade to wait for: the dismiss completes
  // without any endFade() from the test.
  timers->advance(0ms);
  EXPECT_FALSE(view.blocked);
  EXPECT_TRUE(finished(dismissed));
}

}  // namespace
}  // namespace quelt
