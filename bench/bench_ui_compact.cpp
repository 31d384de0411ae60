// The compact screens on the display server: 10,000 machine cards loaded by
// scrolling to the list's end (the main-loop time of each appended page of
// twenty, and until its frame is painted), the scroll frames once all are
// loaded (fling steps and jumps), the report ring's draw, and the chart
// values of 100,000 rows (sorted by the database, off the main loop).
//
//   xvfb-run -a -s "-screen 0 590x1000x24" build/bench/bench_ui_compact [cards]

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/home/views/home_page.h"
#include "core/mvvm/report/views/report_page.h"
#include "core/platform/loop_timer.h"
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

double msSince(steady_clock::time_point t0) { return duration<double, std::milli>(steady_clock::now() - t0).count(); }

// From the call to the end of the next painted frame.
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
  return msSince(start);
}

void report(const char* what, std::vector<double> ms, double target) {
  if (ms.empty()) {
    std::printf("%-44s no samples  target <= %.0f ms  OVER\n", what, target);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2], p95 = ms[ms.size() * 95 / 100], worst = ms.back();
  std::printf("%-44s median %6.2f  p95 %6.2f  worst %6.2f ms  target <= %.0f ms  %s\n", what, median, p95, worst,
              target, p95 <= target ? "ok" : "OVER");
}

Task<void> awaitDone(Completion<void> c) { co_await c; }

void seed(int first, int n, const std::string& place) {
  std::vector<MachineLogModel> batch;
  for (int i = first; i < first + n; ++i) {
    MachineLogModel r;
    r.id = i + 1;
    r.placeId = place;
    r.ip = "127." + std::to_string(10 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    r.ghsspd = std::to_string(90 + i % 40) + ".25";
    r.temp = "60";
    r.fanr = "5400";
    batch.push_back(std::move(r));
    if (batch.size() == 500) {
      blockOn(DbService::to().machineDao->saveBatchMachineLog(batch));
      batch.clear();
    }
  }
  if (!batch.empty()) blockOn(DbService::to().machineDao->saveBatchMachineLog(batch));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  test::IsolatedHome isolated;
  test::ensureGtk();
  auto places = bench::startStoredServicesInEnglish();
  InitialBinding::dependencies();
  // The number of cards to load (10,000 unless given).
  const int kCards = argc > 1 ? std::max(40, std::atoi(argv[1])) : 10000;
  seed(0, kCards, places->currentPlaceId());

  auto vm = Registry::instance().tryFind<HomeViewModel>();
  blockOn(awaitDone(vm->initDone()));
  // The main-loop time of each append (the list's repaint of the region),
  // and from its start to the end of the frame that shows it.
  steady_clock::time_point appendStart;
  std::vector<double> appends, appendFrames;
  bool appendPainted = true;
  auto before = vm->regions.bind(HomeViewModel::kMachineList, [&] { appendStart = steady_clock::now(); });
  Gtk::Window window;
  window.get_style_context()->add_class(AppTheme::kRootClass);
  window.set_default_size(590, 1000);
  auto* page = Gtk::manage(new HomePage());
  window.add(*page);
  auto after = vm->regions.bind(HomeViewModel::kMachineList, [&] {
    appends.push_back(msSince(appendStart));
    appendPainted = false;
  });
  window.show_all();
  test::waitUntil([&] { return window.get_allocated_width() == 590; });
  test::settle();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  auto onPaint = [&] {
    if (appendPainted) return;
    appendPainted = true;
    appendFrames.push_back(msSince(appendStart));
  };
  using PaintFn = decltype(onPaint);
  const gulong paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer f) {
                                                 (*static_cast<PaintFn*>(f))();
                                               }),
                                               &onPaint);
  appends.clear();
  appendFrames.clear();

  // Loaded as the operator does it: the end of the list scrolled into view,
  // then the next page waited for.
  auto adj = page->cardScroller().get_vadjustment();
  std::vector<double> endScrolls;
  const auto loadStart = steady_clock::now();
  while (page->cardCount() < static_cast<std::size_t>(kCards)) {
    const std::size_t had = page->cardCount();
    endScrolls.push_back(timeUntilPainted(window, [&] { adj->set_value(adj->get_upper() - adj->get_page_size()); }));
    if (!test::waitUntil([&] { return page->cardCount() > had && appendPainted; }, 10s)) break;
    if (page->cardCount() % 1000 == 0)
      std::printf("  %5zu cards (%zu card widgets): append %.2f ms, painted %.2f ms after\n", page->cardCount(),
                  page->cardWidgetCount(), appends.back(), appendFrames.back());
  }
  const double loadSeconds = msSince(loadStart) / 1000;
  // Scrolled through: steps of a fling (240 px a frame), then jumps across
  // the whole list.
  std::vector<double> steps, jumps;
  adj->set_value(adj->get_lower());
  for (int i = 0; i < 300; ++i) {
    const double to = std::min(adj->get_value() + 240, adj->get_upper() - adj->get_page_size());
    steps.push_back(timeUntilPainted(window, [&] { adj->set_value(to); }));
  }
  for (int i = 0; i < 60; ++i) {
    const double to = adj->get_lower() + (adj->get_upper() - adj->get_page_size()) * ((i * 7) % 30) / 30.0;
    jumps.push_back(timeUntilPainted(window, [&] { adj->set_value(to); }));
  }
  g_signal_handler_disconnect(clock, paintHandler);
  std::printf("compact home at 590x1000: %zu cards loaded by %zu appends in %.1f s (scrolling and waiting), %zu card widgets\n",
              page->cardCount(), appends.size(), loadSeconds, page->cardWidgetCount());
  report("a page of 20 cards appended (main loop)", appends, 16);
  report("an append until its frame is painted", appendFrames, 33);
  report("a scroll frame to the list's end (loading)", endScrolls, 33);
  report("a scroll frame, 240 px steps over all", steps, 33);
  report("a scroll frame, jumps across all", jumps, 33);

  // The ring's draw alone, into an image surface.
  PowerRingChart chart;
  chart.setShares({10, 30, 35, 25});
  Gtk::OffscreenWindow off;
  off.add(chart);
  off.set_size_request(300, 300);
  off.show_all();
  test::settle();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 300, 300);
  std::vector<double> draws;
  for (int i = 0; i < 200; ++i) {
    auto cr = Cairo::Context::create(surface);
    const auto t0 = steady_clock::now();
    gtk_widget_draw(GTK_WIDGET(chart.gobj()), cr->cobj());
    draws.push_back(msSince(t0));
  }
  report("the report ring drawn (300 x 300)", draws, 2);

  // 100,000 rows: the chart's values, sorted by the database thread.
  seed(kCards, 100000 - kCards, places->currentPlaceId());  // ids after the cards'
  double worstStall = 0;
  auto last = steady_clock::now();
  LoopTimer ticks;
  ticks.startPeriodic(5ms, [&] {
    worstStall = std::max(worstStall, msSince(last));
    last = steady_clock::now();
  });
  const auto t0 = steady_clock::now();
  blockOn(vm->getAllPower());
  const double valuesMs = msSince(t0);
  ticks.cancel();
  std::printf("%-44s %6.1f ms for %zu values  target <= 300 ms  %s; longest stall %.1f ms\n",
              "chart values of 100,000 rows", valuesMs, vm->allPower.get().size(), valuesMs <= 300 ? "ok" : "OVER",
              worstStall);
  before.disconnect();
  after.disconnect();
  return 0;
}
