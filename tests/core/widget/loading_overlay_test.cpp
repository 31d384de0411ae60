// The loading overlay on a real window: what it blocks and when.

#include "core/widget/loading_overlay.h"

#include <gtest/gtest.h>

#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Puts a counting button on the page below the overlay, so clicks tells whether input got through.
// The Loading functions are static and share state between tests, hence the reset both before and
// after each one.
class LoadingOverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    Loading::resetForTesting();
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    button = Gtk::manage(new Gtk::Button("page"));
    button->signal_clicked().connect([this] { ++clicks; });
    page->pack_start(*button, Gtk::PACK_SHRINK);
    win.stack.setBasePage(page);
    overlay = new LoadingOverlay();
    win.stack.setLoadingLayer(overlay);
    Loading::setView(overlay);
    Loading();
    test::settle();
  }
  // Runs before the members are destroyed, so Loading has let go of the overlay by the time the
  // window goes.
  void TearDown() override {
    Loading::setView(nullptr);
    Loading::resetForTesting();
  }
  // Starts the dismissal as a task and turns the loop until it completes. A failed ASSERT leaves
  // only this helper, not the calling test.
  void dismissAndWait(std::chrono::milliseconds delay) {
    auto done = startTask(Loading::dismiss(delay));
    ASSERT_TRUE(test::waitUntil([&] { return done.isDone(); }));
  }

  test::TestWindow win;
  Gtk::Button* button = nullptr;
  LoadingOverlay* overlay = nullptr;
  int clicks = 0;
};

TEST_F(LoadingOverlayTest, AClickRightAfterShowIsSwallowedAndPassesAfterTheDismiss) {
  Loading::show();
  // Blocking must begin with show() itself, not with the spinner's appearance.
  test::clickCentre(*button);  // before the spinner has even appeared
  EXPECT_EQ(clicks, 0);
  ASSERT_TRUE(test::waitUntil([&] { return overlay->spinner().get_mapped(); }));
  EXPECT_EQ(overlay->textLabel().get_text(), "Loading...");

  // Focus goes to the page button so that an unblocked space would count as a click.
  button->grab_focus();
  test::pressKey(*button, GDK_KEY_space);  // a key that would press the focused button
  EXPECT_EQ(clicks, 0) << "keys are blocked too";

  auto done = startTask(Loading::dismiss(0ms));
  // The wait also accepts a finished task, since a short fade can begin and end between two polls.
  // The click during the fade is tried only if the task is still running.
  ASSERT_TRUE(test::waitUntil([&] { return overlay->fading() || done.isDone(); }));
  if (!done.isDone()) {
    test::clickCentre(*button);
    EXPECT_EQ(clicks, 0) << "blocked until the fade has ended";
  }
  ASSERT_TRUE(test::waitUntil([&] { return done.isDone(); }));
  EXPECT_FALSE(overlay->get_visible());
  test::clickCentre(*button);
  EXPECT_EQ(clicks, 1);
}

TEST_F(LoadingOverlayTest, AnErrorToastAloneLetsClicksThrough) {
  Loading::error("Failed to read");
  ASSERT_TRUE(test::waitUntil([&] { return overlay->icon().get_mapped(); }));
  EXPECT_EQ(overlay->textLabel().get_text(), "Failed to read");
  // With no show() before it, the toast must be visible without taking input; the click below
  // confirms that on the real button.
  EXPECT_FALSE(overlay->inputBlocked());
  test::clickCentre(*button);
  EXPECT_EQ(clicks, 1);
}

TEST_F(LoadingOverlayTest, TheSpinnerAndTheIconsAreOfTheIndicatorSize) {
  Loading::show();
  ASSERT_TRUE(test::waitUntil([&] { return overlay->spinner().get_mapped(); }));
  // Mapped as it is shown; its size comes with the next frame's layout.
  ASSERT_TRUE(test::awaitFrames());
  EXPECT_EQ(overlay->spinner().get_allocated_width(), 35);
  EXPECT_EQ(overlay->spinner().get_allocated_height(), 35);
  // Replaces the spinner with an icon while the earlier show() is still in force, which is why
  // input remains blocked here but not after a lone error.
  Loading::success();
  ASSERT_TRUE(test::waitUntil([&] { return overlay->icon().get_mapped(); }));
  EXPECT_EQ(overlay->icon().get_pixel_size(), 35);
  EXPECT_EQ(overlay->textLabel().get_text(), "Success");
  EXPECT_TRUE(overlay->inputBlocked()) << "a success after a show keeps input blocked";
  dismissAndWait(0ms);
}

}  // namespace
}  // namespace quelt
