/*
 * Tests how start-up picks the main window's size and brings the window up. The first test calls
 * the size rule directly with a table of displays. The others run the start-up code against a fake
 * screen and a fake window manager, which the fixture puts in the shared FacilityRegistry, and
 * then read two records: the calls the window manager received, in order, and the captured log
 * lines. The registry and the chosen sizes outlive a test, so the fixture resets both before each
 * one.
 */
#include "core/global.h"

#include <gtest/gtest.h>

#include "core/main.h"
#include "core/main/start_up_fakes.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::FakeScreenInfo;
using test::FakeWindowManager;

struct SizeCase {
  const char* name;
  Display display;
  WindowSizes sizes;
  const char* line;  // the screen line, or the start of the fallback line
};

// Each side is the smaller of the preferred length (1600 by 1200) and the visible length less 16.
// For 1920x1080 that is min(1600, 1904) = 1600 and min(1200, 1064) = 1064. A side of 16 gives 0,
// which is accepted; 15 gives -1, and then both sides go back to 1600x1200, although the other
// side alone would have given 884.
TEST(WindowSizeRule, CapsThePreferredSizeToTheVisibleAreaLessTheMargin) {
  const std::vector<SizeCase> cases = {
      {"large screen", {{2560, 1440}, Size{2560, 1400}}, {{1600, 1200}, {1600, 1200}},
       "[startup-timing] screen visible=2560x1400 window=1600x1200 minimum=1600x1200"},
      {"small screen", {{1366, 768}, Size{1366, 728}}, {{1350, 712}, {1350, 712}},
       "[startup-timing] screen visible=1366x728 window=1350x712 minimum=1350x712"},
      {"only the height is capped", {{1920, 1080}, Size{1920, 1080}}, {{1600, 1064}, {1600, 1064}},
       "[startup-timing] screen visible=1920x1080 window=1600x1064 minimum=1600x1064"},
      {"no visible size: the full size", {{1280, 800}, std::nullopt}, {{1264, 784}, {1264, 784}},
       "[startup-timing] screen visible=1280x800 window=1264x784 minimum=1264x784"},
      {"fractions are written by their integer parts", {{0, 0}, Size{1366.75, 728.5}},
       {{1350.75, 712.5}, {1350.75, 712.5}},
       "[startup-timing] screen visible=1366x728 window=1350x712 minimum=1350x712"},
      {"a side of exactly the margin leaves zero", {{16, 900}, Size{16, 900}}, {{0, 884}, {0, 884}},
       "[startup-timing] screen visible=16x900 window=0x884 minimum=0x884"},
      {"a side under the margin falls back", {{15, 900}, Size{15, 900}}, {{1600, 1200}, {1600, 1200}},
       "[startup-timing] screen_size_fallback error="},
  };
  for (const auto& c : cases) {
    auto d = Global::decideWindowSizes(c.display);
    EXPECT_EQ(d.sizes, c.sizes) << c.name;
    EXPECT_EQ(d.sizes.initial, d.sizes.minimum) << c.name;
    // rfind from position 0 is a prefix test. The fallback row needs it, because its error text is
    // left open.
    EXPECT_EQ(d.line.rfind(c.line, 0), 0u) << c.name << ": " << d.line;
  }
}

class StartUp : public testing::Test {
 protected:
  void SetUp() override {
    FacilityRegistry::instance().clear();
    // The sizes are kept after the first query, so without this reset a test would see the result
    // of the one before it.
    Global::resetWindowSizesForTesting();
    wm = std::make_shared<FakeWindowManager>();
    screen = std::make_shared<FakeScreenInfo>();
    screen->display = Display{{1366, 768}, Size{1366, 728}};
    FacilityRegistry::instance().put("ScreenInfoPlugin", screen);
    FacilityRegistry::instance().put("WindowManagerPlugin", wm);
  }
  void TearDown() override { FacilityRegistry::instance().clear(); }

  // Turns the loop until the condition holds (bounded).
  static bool runUntil(const std::function<bool()>& done) {
    // At most 500 sleeps of 2 ms, so a condition that stays false fails the test after about a
    // second instead of hanging it.
    for (int i = 0; i < 500 && !done(); ++i) blockOn([]() -> Task<void> { co_await sleepFor(2ms); }());
    return done();
  }
  std::vector<std::string> timingSteps() const {
    std::vector<std::string> out;
    for (auto& m : log.messages()) {
      if (m == "App started") {
        out.push_back(m);
        continue;
      }
      if (m.rfind("[startup-timing] ", 0) != 0) continue;
      // The prefix is 17 characters long with its space. The step name ends at the next space:
      // "screen visible=1366x728" gives "screen".
      auto step = m.substr(17);
      out.push_back(step.substr(0, step.find(' ')));
    }
    return out;
  }

  std::shared_ptr<FakeWindowManager> wm;
  std::shared_ptr<FakeScreenInfo> screen;
  test::LogCapture log;
};

TEST_F(StartUp, AFailingScreenQueryFallsBackOnceAndIsKeptForLaterCalls) {
  screen->display.reset();
  auto first = blockOn(Global::resolveWindowSizes());
  // A second query would now succeed and give 784x584, so equal results show that the fallback
  // itself was kept.
  screen->display = Display{{800, 600}, Size{800, 600}};
  auto second = blockOn(Global::resolveWindowSizes());
  EXPECT_EQ(first, (WindowSizes{{1600, 1200}, {1600, 1200}}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(screen->queries, 1);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"[startup-timing] screen_size_fallback error=no screen"});
}

TEST_F(StartUp, ShowingSizesCentresWaitsForAFrameThenShowsAndFocuses) {
  wm->minimized = true;
  blockOn(Global::showMainWindowIfNeeded());
  // The sizes are set before the window is centred, and restore appears because the fake reports a
  // minimized window.
  EXPECT_EQ(wm->calls, (std::vector<std::string>{"setMinimumSize", "setSize", "center", "isMinimized", "restore",
                                                 "show", "focus"}));
  EXPECT_EQ(wm->size, (Size{1350, 712}));
  EXPECT_EQ(wm->minimumSize, (Size{1350, 712}));
  EXPECT_EQ(timingSteps(), (std::vector<std::string>{"screen", "resize_frame_ready", "first_frame_window_show"}));
  EXPECT_TRUE(log.contains("first_frame_window_show elapsedMs="));
  EXPECT_TRUE(log.contains(" size=1350x712"));
}

TEST_F(StartUp, AFailedResizeIsLoggedAndTheWindowIsStillShownAndFocused) {
  wm->failOn = {"setSize"};
  blockOn(Global::showMainWindowIfNeeded());
  // The fake records a call before it throws, so the failed setSize is listed. Centring and the
  // minimized check are skipped, and the fallback goes straight to show and focus.
  EXPECT_EQ(wm->calls, (std::vector<std::string>{"setMinimumSize", "setSize", "show", "focus"}));
  auto failed = log.startingWith("[startup-timing] window_show_failed error=setSize failed\n");
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_FALSE(log.contains("first_frame_window_show"));
  EXPECT_EQ(log.entries().back().first, LogLevel::error);
}

TEST_F(StartUp, WhenTheFallbackFailsTooBothFailuresAreLoggedAndNothingEscapes) {
  // The fake throws on every show, so both the normal path and the fallback fail at the same call.
  wm->failOn = {"show"};
  EXPECT_NO_THROW(blockOn(Global::showMainWindowIfNeeded()));
  EXPECT_EQ(log.startingWith("[startup-timing] window_show_failed error=show failed").size(), 1u);
  EXPECT_EQ(log.startingWith("[startup-timing] window_show_fallback_failed error=show failed").size(), 1u);
}

TEST_F(StartUp, TheEntryComesUpInOrderAndHandsCloseRequestsToItsListener) {
  blockOn(quelt::main());
  ASSERT_TRUE(runUntil([&] { return log.contains("second_frame_after_show"); }));
  EXPECT_EQ(timingSteps(),
            (std::vector<std::string>{"binding", "window_manager_init", "window_ready_hidden", "hicache", "services",
                                      "App started", "first_frame", "screen", "resize_frame_ready",
                                      "first_frame_window_show", "second_frame_after_show"}));
  EXPECT_EQ(wm->calls.at(0), "ensureInitialized");
  EXPECT_EQ(wm->calls.at(1), "waitUntilReadyToShow:normal:taskbar");
  EXPECT_TRUE(wm->preventClose);
  ASSERT_EQ(wm->listeners.size(), 1u);

  // Drops the start-up calls, so that the list compared below holds just what the close request
  // caused.
  wm->calls.clear();
  HiCache::getInstance().setInt(HiCache::kCloseActionKey, 1);  // quit on close
  wm->listeners[0]->onWindowClose();
  ASSERT_TRUE(runUntil([&] { return !wm->calls.empty(); }));
  EXPECT_EQ(wm->calls, std::vector<std::string>{"destroy"});
  HiCache::getInstance().remove(HiCache::kCloseActionKey);
}

TEST_F(StartUp, TheFirstFrameSequenceRunsOnce) {
  MyApp app;
  ASSERT_TRUE(runUntil([&] { return log.contains("second_frame_after_show"); }));
  app.state().onFirstFrame();
  app.state().onFirstFrame();
  // Gives a wrongly repeated sequence time to reach the window manager before the calls are
  // counted.
  blockOn([]() -> Task<void> { co_await sleepFor(20ms); }());
  EXPECT_EQ(std::count(wm->calls.begin(), wm->calls.end(), "setSize"), 1);
  EXPECT_EQ(std::count(wm->calls.begin(), wm->calls.end(), "center"), 1);
  EXPECT_EQ(log.startingWith("[startup-timing] first_frame").size(), 2u);  // first_frame and first_frame_window_show
}

}  // namespace
}  // namespace quelt
