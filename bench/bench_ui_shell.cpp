// The shell on the display server: how long a change of interface language
// and a change of theme take with the desktop frame shown, from the call to
// the end of the first frame painted after all the work they caused (bound
// texts looked up again, regions repainted, styles recomputed).
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/bench_ui_shell

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/routes/app_pages.h"
#include "core/platform/registry.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/widget/gtk_harness.h"
#include "ui_services.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using namespace quelt;

namespace {

constexpr int kRuns = 20;
constexpr double kLanguageTargetMs = 50;
constexpr double kThemeTargetMs = 100;

// Runs the change, lets everything it queued run, then waits for the end of
// the next painted frame; gives the milliseconds from the call to then.
double timeUntilPainted(Gtk::Window& window, const std::function<void()>& change) {
  const auto start = steady_clock::now();
  change();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer done) {
                                            *static_cast<bool*>(done) = true;
                                          }),
                                          &painted);
  window.queue_draw();
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

void report(const char* what, std::vector<double> ms, double target) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double worst = ms.back();
  std::printf("%-42s median %6.1f ms  worst %6.1f ms  target <= %.0f ms  %s\n", what, median, worst, target,
              worst <= target ? "OK" : "OVER");
}

}  // namespace

int main() {
  test::IsolatedHome home;
  test::ensureGtk();
  // The desktop frame shows the fleet page, which reads the database and the
  // places.
  bench::startStoredServicesInEnglish();

  Gtk::Window window;
  window.get_style_context()->add_class(AppTheme::kRootClass);
  window.set_default_size(1600, 1000);
  window.add(*Gtk::manage(AppPages::build("/main")));
  window.show_all();
  test::waitUntil([&] { return window.get_allocated_width() == 1600; });
  test::settle();

  std::vector<double> language, theme;
  for (int i = 0; i < kRuns; ++i)
    language.push_back(timeUntilPainted(window, [i] { I18n::instance().setLanguage(i % 2 ? "en" : "zh"); }));
  for (int i = 0; i < kRuns; ++i)
    theme.push_back(timeUntilPainted(
        window, [i] { ThemeController::instance().setMode(i % 2 ? ThemeMode::light : ThemeMode::dark); }));

  std::printf("desktop frame at 1600x1000, %d switches each\n", kRuns);
  report("language switch (en <-> zh)", language, kLanguageTargetMs);
  report("theme switch (light <-> dark)", theme, kThemeTargetMs);
  return 0;
}
