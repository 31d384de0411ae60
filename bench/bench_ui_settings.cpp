// The settings page on the display server: how long each tab takes to build
// when it is first shown, and how long the IP segments tab takes to repaint
// with many rows, each until the next painted frame. With --screenshots DIR
// it also saves every tab (light and dark, English and Chinese) and every
// sheet.
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/bench_ui_settings [--screenshots docs/screenshots]

#include <fmt/format.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"
#include "core/mvvm/pc_setting/view/setting_page_env.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/time_picker.h"
#include "core/style/app_theme.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using namespace quelt;

namespace {

// Times the settings page as an operator meets it, inside the desktop frame and on a filled site,
// then saves pictures if a directory was given. The order in main matters: the site is filled
// before the page is built, each tab is timed on its first tap, and the 500 extra segments are
// removed again before the pictures. The screenshots drive the same controllers as the page's own
// controls, switching tab, language and theme before each shot. Verdicts are only printed; a
// missed target does not change the exit code.
constexpr double kFirstShowTargetMs = 50;
constexpr double kRepaintTargetMs = 100;
constexpr int kRows = 500;

// Runs the change and what it queued, then waits for the end of the next
// painted frame; gives the milliseconds from the call to then.
double timeUntilPainted(Gtk::Window& window, const std::function<void()>& change) {
  // The clock starts before the change, and everything the change queued is run before the frame
  // handler is connected. A frame painted during that stretch does not end the measurement; one
  // more full frame is always waited for, so the figure covers the queued work and a complete
  // paint.
  const auto start = steady_clock::now();
  change();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong handler = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer done) { *static_cast<bool*>(done) = true; }), &painted);
  // Guarantees that a frame is coming; the blocking loop below would otherwise have nothing to end
  // it on an idle window.
  window.queue_draw();
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  // The handler writes to a local, so it has to be gone before the function returns.
  g_signal_handler_disconnect(clock, handler);
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

void save(Gtk::Window& window, const std::string& path) {
  test::runLoopFor(milliseconds(400));  // entries played in, fields focused
  // Copies the pixels of the window on the display, so the window must be shown by now and the
  // picture has its current size.
  auto shot = Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_allocated_width(),
                                  window.get_allocated_height());
  shot->save(path, "png");
  std::printf("saved %s\n", path.c_str());
}

// A site as an operator keeps it: two places, segments, presets, triggers,
// schedules and logins.
void fill(test::SettingPageEnv& env) {
  auto& s = env.service();
  const Place a = env.addPlace("Site North", true, "Main hall, containers 1 to 12");
  env.addPlace("Site South", false, "Hydro site by the river");
  // These three segments are the 3 in the row count printed after the repaint runs. They differ on
  // purpose: a short note, a long one, and an empty note on a segment that is switched off.
  s.addNetworkSegment(a, "127.0.0.1-50", std::string("Rack row 1"));
  s.addNetworkSegment(a, "127.0.1-4.0-255",
                      std::string("Containers 1 to 4, the long row beside the transformer station"));
  s.addNetworkSegment(a, "127.0.9.7", std::string(""));
  s.enableSegment("127.0.9.7", false, std::string());
  PoolModel main;
  main.id = "pool-main";
  main.name = "Main pool";
  main.worker = "north.rig";
  main.pool1 = "stratum+tcp://127.0.0.1:3333";
  main.pool2 = "stratum+tcp://127.0.0.2:3333";
  main.pool3 = "stratum+tcp://127.0.0.3:3333";
  main.password = "x";
  s.addPool(main);
  // A copy, so the backup keeps the three pool addresses and the password; the id must change for
  // it to be a preset of its own.
  PoolModel backup = main;
  backup.id = "pool-backup";
  backup.name = "Backup pool";
  backup.worker = "north.backup";
  s.addPool(backup);
  auto trigger = [&](const char* id, const char* attribute, const char* condition, const char* value) {
    TriggerModel t;
    t.id = id;
    t.placeId = a.id;
    t.attribute = attribute;
    t.triggerCondition = condition;
    t.triggerValue = value;
    t.enable = true;
    s.addTrigger(t);
  };
  // The first trigger's value is the name of the pool preset added above, while the other two hold
  // plain numbers.
  trigger("t1", "1", "4", "Main pool");
  trigger("t2", "2", "1", "40");
  trigger("t3", "3", "1", "85");
  // The shown time and the schedule code are both built from the same hour and minute, so they
  // cannot disagree: 7 and 5 give "07:05".
  auto schedule = [&](const char* id, const char* action, int h, int m, std::vector<std::string> days,
                      std::optional<std::string> segment) {
    ScheduleModel sc;
    sc.id = id;
    sc.placeId = a.id;
    sc.action = action;
    sc.time = fmt::format("{:02}:{:02}", h, m);
    sc.repeat = days;
    sc.count = 40;
    sc.ipSegment = segment;
    sc.enable = true;
    sc.scheduleCode = ScheduleModel::buildScheduleCode(h, m, days);
    s.addSchedule(sc);
  };
  schedule("s1", "1", 23, 30, {"1", "2", "3", "4", "5", "6", "7"}, std::nullopt);
  schedule("s2", "2", 7, 5, {"1", "3", "5"}, std::string("127.0.0.1-50"));
  // Each save is waited for, so the logins are stored before the page is built.
  for (const auto& [type, user] : {std::pair{"1", "admin"}, std::pair{"2", "root"}}) {
    LoginCredentialsModel l;
    l.placeId = a.id;
    l.machineType = type;
    l.username = user;
    l.password = "secret-password";
    blockOn(DbService::to().loginCredentialsDao->saveLoginCredentials(l));
  }
}

void screenshots(test::SettingPageEnv& env, PcSettingPage& page, const std::string& dir) {
  auto& c = page.controller();
  auto& win = env.window.window();
  // The tap is only started here; the wait is for the tab's widget, which does not exist until the
  // tab is first shown.
  auto tab = [&](int i) {
    spawn(c.onCategoryTap(i));
    test::waitUntil([&] { return page.tab(i) != nullptr; });
    test::settle();
  };
  // Through the General tab's own choices, so that its drop-downs show them.
  auto look = [&](const std::string& language, bool dark) {
    c.basic.changeLanguage(language);
    c.basic.changeTheme(dark ? "Dark" : "Light");
    test::settle();
  };
  // Indexed by tab number, so it needs one name for each tab, in the page's order. Tab 1 in dark
  // Chinese is saved as settings-places-dark-zh.png.
  const char* names[] = {"general", "places", "segments", "pools", "alerts", "schedules", "logins"};
  // Puts the fleet's progress partway and repaints its indicator, so the pictures show it in use.
  env.fleet->active = true;
  env.fleet->progress = 0.456;
  env.fleet->regions.update({"monitor_progress_indicator"});
  for (const char* language : {"en", "zh"})
    for (const bool dark : {false, true}) {
      look(language, dark);
      for (int i = 0; i < PcSettingPage::kTabCount; ++i) {
        tab(i);
        save(win, dir + "/settings-" + names[i] + (dark ? "-dark-" : "-light-") + language + ".png");
      }
    }

  // Every sheet once, in light English, and the rest in dark Chinese.
  auto sheet = [&](const std::string& name, bool dark, const std::function<void()>& open) {
    // Language and theme are set before the sheet opens, so it is built with them.
    look(dark ? "zh" : "en", dark);
    open();
    test::settle();
    save(win, dir + "/settings-sheet-" + name + (dark ? "-dark-zh.png" : "-light-en.png"));
    // The layers are closed and the loop runs on for a while, so one sheet is out of the way
    // before the next opens.
    env.closeLayers();
    test::runLoopFor(milliseconds(300));
  };
  sheet("place", false, [&] {
    tab(1);
    c.places.openPlaceSheet();
    c.places.placeNameController.setText("Site East");
  });
  sheet("segment", false, [&] {
    tab(2);
    c.segments.openAddSegmentSheet();
    // 300 is above the 255 that a part of an address can hold. The field is then marked as
    // touched, as it would be after an operator's typing.
    c.segments.segmentController.setText("127.0.0.300");
    c.segments.segmentField.interacted();
  });
  sheet("segment-edit", true, [&] {
    tab(2);
    // at(1) throws unless at least two segments are shown; the site has three.
    c.segments.openEditSegmentSheet(c.segments.shownSegments().at(1));
  });
  sheet("pool", false, [&] {
    tab(3);
    c.pools.openPoolSheet(PlaceService::to().poolList.get().front());
  });
  sheet("login", true, [&] {
    tab(6);
    c.logins.openLoginCredentialsSheet();
    c.logins.usernameController.setText("operator");
    c.logins.passwordController.setText("hunter2");
  });
  sheet("trigger", false, [&] {
    tab(4);
    // The choice is made before the sheet opens and the value is typed after.
    c.triggers.changeTriggerValue(std::string("2"));
    c.triggers.openTriggerSheet();
    c.triggers.triggerValueController.setText("45");
  });
  sheet("trigger-pool", true, [&] {
    tab(4);
    c.triggers.changeTriggerValue(std::string("1"));
    c.triggers.openTriggerSheet();
  });
  // The form as the gates leave it (a recent scan is needed to open it).
  auto openSchedule = [&](const std::function<void(ScheduleFormModel&)>& fillForm) {
    // Builds a fresh form on every call, so entries from one picture do not carry over to the
    // next. The form must be in place and filled before the sheet opens on it.
    tab(5);
    const auto place = c.shownPlace();
    c.schedules.scheduleForm = std::make_unique<ScheduleFormModel>(
        place, PlaceService::to().getSegmentListByPlaceId(place->id.value_or("")));
    fillForm(*c.schedules.scheduleForm);
    c._openSheet(SettingSheet::schedule);
  };
  sheet("schedule", false, [&] {
    openSchedule([](ScheduleFormModel& f) {
      f.setDaySelected("6", false);
      f.setDaySelected("7", false);
      f.setTime(7, 5);
      f.countController.setText("40");
    });
  });
  sheet("time-picker", true, [&] {
    openSchedule([](ScheduleFormModel&) {});
    // Lets the schedule sheet appear first, since the picker is laid over it in the same stack.
    // The picker's callback is empty: the picture needs no chosen time.
    test::settle();
    showTimePicker(env.window.stack, 7, 5, [](int, int) {});
  });
  sheet("confirm-delete", false, [&] {
    tab(2);
    // Started but not waited for: the picture is of the question, and nobody here answers it.
    // Waiting would hold up the shot.
    spawn(c.segments.doDelSegment("127.0.9.7"));
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string shotDir;
  // The bound leaves out the last argument, so a flag with no directory after it is ignored. If
  // the flag is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--screenshots") shotDir = argv[i + 1];

  test::IsolatedHome home;
  test::ensureGtk();
  test::SettingPageEnv env(1280, 860);
  ThemeController::installConfigHooks();
  ThemeController::instance().start(ThemeMode::light);
  fill(env);

  // The page in the desktop frame, on its settings page.
  PcSettingPage* page = nullptr;
  // The frame gets functions that make its two screens. The second also records the page it makes,
  // so the pointer stays null until the frame builds the settings screen.
  auto* frame = Gtk::manage(
      new PcNavigatorPage([] { return new Gtk::Box(); }, [&page] { return page = new PcSettingPage(); }));
  env.window.stack.setBasePage(frame);
  frame->show_all();
  frame->controller().handleScreenChanged(1);
  // The page has to exist before its controller can be asked for, and its start-up has to finish
  // before timing, or that work would land in the first tab's figure.
  test::waitUntil([&] { return page != nullptr; });
  blockOn([](Completion<void> c) -> Task<void> { co_await c; }(page->controller().initDone()));
  test::settle();
  auto& win = env.window.window();

  std::printf("first show of each tab, until painted (target <= %.0f ms each)\n", kFirstShowTargetMs);
  // Tab 0 is not timed. The others are tapped here for the first time, so each figure includes
  // building the tab; a second tap would measure only the switch.
  for (int i = 1; i < PcSettingPage::kTabCount; ++i) {
    const double ms = timeUntilPainted(win, [&] { spawn(page->controller().onCategoryTap(i)); });
    std::printf("  tab %d  %6.1f ms  %s\n", i, ms, ms <= kFirstShowTargetMs ? "OK" : "OVER");
  }

  // Many segments: the tab repaints whole whenever one changes.
  const Place place = *page->controller().shownPlace();
  for (int i = 0; i < kRows; ++i)
    PlaceService::to().addNetworkSegment(place, fmt::format("127.1.{}.{}", i / 250, i % 250),
                                         std::string("row"));
  // Opened and settled before the runs, so switching tabs is not part of the repaint figures.
  spawn(page->controller().onCategoryTap(2));
  test::settle();
  std::vector<double> repaint;
  for (int i = 0; i < 10; ++i)
    repaint.push_back(
        timeUntilPainted(win, [&] { page->controller().segments.enableSegment("127.1.0.0", i % 2 == 0); }));
  // Sorted so that the middle and last entries are the median and the worst. The verdict uses the
  // worst run, so a single slow repaint is enough for OVER.
  std::sort(repaint.begin(), repaint.end());
  std::printf(
      "IP segments tab repaint with %d rows, until painted: median %.1f ms, worst %.1f ms (target <= %.0f "
      "ms) %s\n",
      kRows + 3, repaint[repaint.size() / 2], repaint.back(), kRepaintTargetMs,
      repaint.back() <= kRepaintTargetMs ? "OK" : "OVER");
  // Each removal is waited for, so the pictures that follow show only the site's own segments.
  for (int i = 0; i < kRows; ++i)
    blockOn(PlaceService::to().delNetworkSegment(*place.id, fmt::format("127.1.{}.{}", i / 250, i % 250)));

  if (!shotDir.empty()) screenshots(env, *page, shotDir);
  // Takes the frame off the stack while the environment it was built on still exists. The page
  // pointer must not be used after this.
  env.window.stack.setBasePage(nullptr);
  return 0;
}
