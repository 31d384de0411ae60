// Closing the window: quit or hide behind a tray icon, on the private session
// bus with a fake StatusNotifier watcher standing in for the desktop's; and
// the focus lines of the window listener.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/main/start_up_fakes.h"
#include "core/shell/gtk_tray.h"
#include "core/shell/my_window_listener.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/widget/gtk_harness.h"
#include "support/fake_session_bus.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

// GtkUp is a base class, so its constructor runs before the members below, the tray among them,
// are made.
class Tray : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override {
    blockOn(HiCache::preInit());
    I18n::install();
    I18n::instance().setLanguage("en");
    FacilityRegistry::instance().clear();
    // The listener is given no pointers to these; it reaches them through the registry, while the
    // tests look at the same objects through wm and tray.
    FacilityRegistry::instance().put("window manager", wm);
    FacilityRegistry::instance().put("system tray", tray);
  }
  void TearDown() override {
    tray->destroy();
    FacilityRegistry::instance().clear();
    // The stored key would otherwise outlive the test and change what the next one's close does.
    HiCache::getInstance().remove(HiCache::kCloseActionKey);
    I18n::instance().resetForTesting();
  }
  // Sends a close request and waits until the listener has acted on it.
  void closeWindow() {
    // Each way of closing makes at least one call on the window manager, be it hide, minimize or
    // destroy, so a longer list means the listener has acted. A failed ASSERT leaves only this
    // helper, not the test.
    const auto before = wm->calls.size();
    listener.onWindowClose();
    ASSERT_TRUE(test::waitUntil([&] { return wm->calls.size() > before; }));
  }
  int count(const std::string& call) const { return int(std::count(wm->calls.begin(), wm->calls.end(), call)); }

  std::shared_ptr<test::FakeWindowManager> wm = std::make_shared<test::FakeWindowManager>();
  std::shared_ptr<GtkTray> tray = std::make_shared<GtkTray>();
  MyWindowListener listener;
};

TEST_F(Tray, WithoutTheKeyACloseHidesBehindOneTrayIconWithItsMenu) {
  test::FakeStatusNotifierWatcher watcher;
  closeWindow();
  EXPECT_EQ(wm->calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(tray->hasIcon());
  EXPECT_EQ(tray->menuLabels(), (std::vector<std::string>{"Restore", "", "Quit"}));
  EXPECT_EQ(tray->listenerCount(), 1u);
  // Registration travels over the session bus, so it may arrive after the window is already hidden
  // and has to be waited for.
  ASSERT_TRUE(test::waitUntil([&] { return watcher.registeredItems.size() == 1; })) << "the icon reaches the host";
}

TEST_F(Tray, OneQuitsWithoutAnIconAndAChangedSettingCountsAtTheNextClose) {
  test::FakeStatusNotifierWatcher watcher;
  HiCache::getInstance().setInt(HiCache::kCloseActionKey, 0);
  closeWindow();
  EXPECT_EQ(count("hide"), 1);
  // Restoring undoes the hide at once: the icon and its listener go, and the window is shown and
  // focused, each exactly once.
  tray->activate("restore");
  EXPECT_FALSE(tray->hasIcon());
  EXPECT_EQ(tray->listenerCount(), 0u);
  EXPECT_EQ(count("show"), 1);
  EXPECT_EQ(count("focus"), 1);

  HiCache::getInstance().setInt(HiCache::kCloseActionKey, 1);  // as the settings page writes it
  // Forgets the calls of the first round, so the comparison below shows that this close only
  // destroys, without hiding first.
  wm->calls.clear();
  closeWindow();
  EXPECT_EQ(wm->calls, std::vector<std::string>{"destroy"});
  EXPECT_FALSE(tray->hasIcon());
}

TEST_F(Tray, AKeyThatIsNoIntegerCountsAsMissing) {
  test::FakeStatusNotifierWatcher watcher;
  // The text "1" is stored, not the number. Read as a number it would mean quit, so hiding shows
  // that the value was ignored and the default 0 used.
  HiCache::getInstance().setString(HiCache::kCloseActionKey, "1");
  EXPECT_EQ(MyWindowListener::closeAction(), 0);
  closeWindow();
  EXPECT_EQ(wm->calls, std::vector<std::string>{"hide"});
}

TEST_F(Tray, TheMenuKeepsItsLanguageWhileHiddenAndTakesTheNewOneAtTheNextHide) {
  test::FakeStatusNotifierWatcher watcher;
  closeWindow();
  I18n::instance().setLanguage("zh");
  // The labels are fixed when the window is hidden, so the language change leaves the present menu
  // alone; the next close builds a new one.
  EXPECT_EQ(tray->menuLabels(), (std::vector<std::string>{"Restore", "", "Quit"}));
  tray->activate("restore");
  closeWindow();
  EXPECT_EQ(tray->menuLabels(), (std::vector<std::string>{"恢复", "", "退出"}));
}

TEST_F(Tray, CloseRestoreCloseLeavesOneIconAndOneListener) {
  test::FakeStatusNotifierWatcher watcher;
  closeWindow();
  tray->activate("restore");
  closeWindow();
  EXPECT_TRUE(tray->hasIcon());
  // A count of 2 would mean that restoring had left the first listener behind, and each menu
  // choice would then run twice.
  EXPECT_EQ(tray->listenerCount(), 1u);
  EXPECT_EQ(count("hide"), 2);
  tray->activate("quit");
  EXPECT_FALSE(tray->hasIcon());
  EXPECT_EQ(wm->calls.back(), "destroy");
}

// With no watcher on the bus no icon could be shown, and a hidden window could not be brought
// back. Minimizing keeps it within reach.
TEST_F(Tray, WithoutAWatcherTheWindowIsIconifiedNeverHidden) {
  test::LogCapture log;
  closeWindow();
  EXPECT_EQ(wm->calls, std::vector<std::string>{"minimize"});
  EXPECT_FALSE(tray->hasIcon());
  EXPECT_EQ(log.startingWith("[tray] no tray icon can be shown").size(), 1u);
}

TEST_F(Tray, ATrayIconLostWhileHiddenBringsTheWindowBackIconified) {
  test::FakeStatusNotifierWatcher watcher;
  closeWindow();
  // The icon must have reached the watcher first, or there would be none to lose when the watcher
  // vanishes.
  ASSERT_TRUE(test::waitUntil([&] { return watcher.registeredItems.size() == 1; }));
  watcher.vanish();  // the desktop's tray went away
  ASSERT_TRUE(test::waitUntil([&] { return count("minimize") == 1; }));
  EXPECT_FALSE(tray->hasIcon());
}

// The first focus follows no blur, so its line carries no time. The second one does, but the
// number varies from run to run, so only the start of that line is compared.
TEST(WindowListener, AFocusWithoutABlurHasNoAwayTime) {
  test::LogCapture log;
  MyWindowListener listener;
  listener.onWindowFocus();
  listener.onWindowBlur();
  listener.onWindowFocus();
  const auto lines = log.startingWith("[diag-window] ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[diag-window] event=focus");
  EXPECT_EQ(lines[1], "[diag-window] event=blur");
  EXPECT_EQ(lines[2].rfind("[diag-window] event=focus awayMs=", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace quelt
