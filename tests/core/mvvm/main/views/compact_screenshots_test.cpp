// Pictures of the compact screens for people to look at, taken only when
// QUELT_SCREENSHOT_DIR names a folder (run under a display 590 pixels wide):
// the home cards, a detail page, the report chart, the settings page and the
// places and IP-segment pages, in light and dark, English and Chinese.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/i18n/i18n.h"
#include "core/mvvm/home/views/home_page.h"
#include "core/mvvm/home/views/machine_card.h"
#include "core/mvvm/main/views/bottom_navigator.h"
#include "core/mvvm/main/views/gtk_compact_screen.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "core/mvvm/setting/views/setting_page.h"
#include "core/style/app_theme.h"
#include "core/widget/alert_dialogs.h"
#include "core/widget/gtk_harness.h"
#include "core/widget/icon_button_widget.h"

// After gtkmm: the X11 headers define macros that clash with it.
#include <gdk/gdkx.h>

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Fixture for the picture run: it makes the test window's layer stack and a GTK modal host the
// process-wide ones, fills the database through seedFleet and saves pictures through shoot. Those
// globals must be cleared again in TearDown, because the window is a member and dies with the
// fixture.
class CompactScreenshots : public test::CompactTest {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("QUELT_SCREENSHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "QUELT_SCREENSHOT_DIR is not set";
    _dir = dir;
    CompactTest::SetUp();
    LayerStack::setCurrent(&win.stack);
    setModalHost(std::make_shared<GtkModalHost>());
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skip as well. An empty _dir then means that the base SetUp
    // never ran, so there is nothing to undo.
    if (_dir.empty()) return;
    // The page and its layers go first, while the modal host and the current stack are still set
    // for whatever their closing runs.
    win.stack.setBasePage(Gtk::manage(new Gtk::Box()));
    for (LayerHandle h : win.stack.openLayers()) win.stack.close(h);
    test::settle();
    setModalHost(nullptr);
    LayerStack::setCurrent(nullptr);
    ThemeController::instance().resetForTesting();
    CompactTest::TearDown();
  }
  void seedFleet() {
    std::vector<MachineLogModel> records;
    // The ten speeds repeat over 30 machines. "0" stands at positions 0 and 5, so ids 1, 6, 11,
    // 16, 21 and 26 are left without temperature and fan speed.
    const char* speeds[] = {"0", "96.41", "104.20", "110.87", "98.02", "0", "121.55", "101.33", "88.10", "117.90"};
    for (int i = 0; i < 30; ++i) {
      MachineLogModel r;
      r.id = i + 1;
      r.placeId = placeId();
      r.ip = "127.0.8." + std::to_string(i + 11);
      r.ghsspd = speeds[i % 10];
      if (r.ghsspd != "0") {
        r.temp = std::to_string(58 + i % 9);
        r.fanr = std::to_string(5200 + (i % 7) * 120);
      }
      r.machineType = "orvane";
      r.ver = "2026.11.04";
      r.elapsed = std::to_string(3600 * (i + 3));
      r.updateAt = 1798300000000 + i * 1000;
      records.push_back(r);
    }
    blockOn(db().machineDao->saveBatchMachineLog(records));
  }
  // Saves the window as <dir>/<name>.png. A failed ASSERT leaves just this helper, so the test
  // goes on to the next picture.
  void shoot(const std::string& name) {
    // The pointer rests on the title, where no tooltip opens.
    GdkDisplay* display = gdk_display_get_default();
    // The position is in screen coordinates, not relative to the window.
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), gdk_display_get_default_screen(display),
                    150, 20);
    test::settle();
    test::runLoopFor(400ms);  // slides and tweens end
    test::settle();
    // Works on the X11 backend alone, and the window must be realized to have an id.
    const auto xid = gdk_x11_window_get_xid(win.window().get_window()->gobj());
    // import is ImageMagick's capture tool and must be on the PATH; a missing tool or a failed
    // capture gives a non-zero status.
    const std::string cmd = "import -window " + std::to_string(xid) + " '" + _dir + "/" + name + ".png'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string _dir;
  test::TestWindow win{590, 1000};
};

TEST_F(CompactScreenshots, EveryCompactScreen) {
  startServices();
  InitialBinding::dependencies();
  auto segments = [&] {
    auto vm = Registry::instance().tryFind<SettingViewModel>();
    blockOn(awaitDone(vm->initDone()));
    vm->addNetworkSegment("127.0.8.11-40");
    vm->addNetworkSegment("127.0.9.1-254");
    vm->enableSegment("127.0.9.1-254", false);
    Place b;
    b.id = "farm-north";
    b.placeName = "North hall";
    vm->addPlace(b);
  };
  seedFleet();
  bool seeded = false;
  // Three rounds run: English light with seven pictures, then English dark and Chinese light with
  // three each, 13 in total.
  for (const char* language : {"en", "zh"}) {
    for (bool dark : {false, true}) {
      if (std::string(language) == "zh" && dark) continue;
      // Language and theme are set before the frame is built, so its widgets are created under
      // them.
      I18n::instance().setLanguage(language);
      ThemeController::instance().start(dark ? ThemeMode::dark : ThemeMode::light);
      const std::string suffix = std::string(dark ? "-dark-" : "-light-") + language;
      auto* frame = Gtk::manage(new BottomNavigator());
      win.stack.setBasePage(frame);
      frame->show_all();
      auto home = Registry::instance().tryFind<HomeViewModel>();
      blockOn(awaitDone(home->initDone()));
      // The segments and the place live on between rounds, so they are added once, and before
      // doInit so that the first home picture is taken after the reload.
      if (!seeded) segments();
      seeded = true;
      run(home->doInit());
      shoot("compact-home" + suffix);
      if (std::string(language) == "en" && !dark) {
        auto* page = dynamic_cast<HomePage*>(frame->page(0));
        test::clickCentre(page->multipleChoiceButton());
        test::settle();
        test::runLoopFor(300ms);
        test::clickCentre(page->cardAt(1)->checkBox());
        test::clickCentre(page->cardAt(3)->checkBox());
        shoot("compact-home-multiselect" + suffix);
        // The second press leaves multiple choice; the next click then opens the card's detail
        // page instead of ticking it.
        test::clickCentre(page->multipleChoiceButton());
        test::clickCentre(page->cardAt(2)->card());
        shoot("compact-detail" + suffix);
        for (LayerHandle h : win.stack.openLayers()) win.stack.close(h);
        test::settle();
      }
      test::clickCentre(frame->destinationButton(1));
      shoot("compact-chart" + suffix);
      test::clickCentre(frame->destinationButton(2));
      shoot("compact-settings" + suffix);
      if (std::string(language) == "en" && !dark) {
        auto* page = dynamic_cast<SettingPage*>(frame->page(2));
        test::clickCentre(page->placeRow());
        shoot("compact-places" + suffix);
        // The places page lies over the settings page, so it is closed before the segment row
        // beneath is clicked.
        for (LayerHandle h : win.stack.openLayers()) win.stack.close(h);
        test::settle();
        test::clickCentre(page->segmentRow());
        shoot("compact-segments" + suffix);
        for (LayerHandle h : win.stack.openLayers()) win.stack.close(h);
        test::settle();
      }
      test::clickCentre(frame->destinationButton(0));
      win.stack.setBasePage(Gtk::manage(new Gtk::Box()));
      test::settle();
    }
  }
  I18n::instance().resetForTesting();
}

}  // namespace
}  // namespace quelt
