// The fleet page on the display server, with its real controller, database
// and settings in a temporary home:
//  - a scan of the 1,016 bench fakes through a controller with no window
//    and through the page's: elapsed time of both and the longest stall of
//    the main loop while the page shows the scan;
//  - with 2,000 rows of 3 KB raw answers on one page, from the call to the
//    end of the next painted frame: the rows replaced through the live grid,
//    a new grid, the column widths fitted, a language switch, check-all.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ui_fleet

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/platform/loop_timer.h"
#include "core/platform/registry.h"
#include "core/platform/worker.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/widget/gtk_harness.h"
#include "support/bench_fleet.h"
#include "support/pc_home_probe.h"
#include "stall_meter.h"
#include "ui_services.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace quelt;

namespace {

constexpr int kRuns = 10;

using bench::StallMeter;

// Runs the change and gives the milliseconds from the call to the end of
// the first frame painted once the work it queued (region repaints, which
// run before the frame) has run. A change that paints nothing by itself is
// followed by a repaint of the window.
double timeUntilPainted(Gtk::Window& window, const std::function<void()>& change) {
  struct Paint {
    bool done = false;
    steady_clock::time_point at;
  } paint;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                                            auto* paint = static_cast<Paint*>(p);
                                            if (paint->done) return;
                                            paint->done = true;
                                            paint->at = steady_clock::now();
                                          }),
                                          &paint);
  const auto start = steady_clock::now();
  change();
  while (!paint.done && g_main_context_iteration(nullptr, FALSE)) {
  }
  if (!paint.done) {
    window.queue_draw();
    while (!paint.done) g_main_context_iteration(nullptr, TRUE);
  }
  g_signal_handler_disconnect(clock, handler);
  // Whatever the frame left queued runs before the next measurement.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return duration<double, std::milli>(paint.at - start).count();
}

bool report(const char* what, std::vector<double> ms, double target) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double worst = ms.back();
  std::printf("%-44s median %6.1f ms  worst %6.1f ms  target <= %.0f ms  %s\n", what, median, worst, target,
              median <= target ? "ok" : "OVER");
  return median <= target;
}

// Scans the current place once through the controller; the milliseconds
// from the request to the session's end.
double scanOnce(PcHomeController& controller, double* stall) {
  StallMeter meter;
  if (stall) meter.start();
  const auto t0 = steady_clock::now();
  auto step = controller.reScan(ScanDiagSource::manual);
  iterateMainLoopUntil([&] { return step.isDone(); });
  iterateMainLoopUntil(
      [&] { return !controller.isScanning().get() && probe(controller).reScanQueueDepth() == 0; });
  const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  if (stall) *stall = meter.stop();
  return ms;
}

}  // namespace

int main() {
  test::raiseFileLimit();
  test::ForkedBenchFleet fleet;  // before any thread of this process
  if (!fleet.started()) return 1;

  bool ok = true;
  {
    test::IsolatedHome home;
    test::ensureGtk();
    auto places = bench::startStoredServicesInEnglish();
    HiCache::getInstance().setStringList("scanMachineTypeKey", {"orvane", "antminer"});
    HiCache::getInstance().setInt("scanConnectTimeoutKey", 1500);
    for (const auto& s : places->segmentList())
      if (s.segment) blockOn(places->delNetworkSegment(places->currentPlaceId(), *s.segment));
    places->addNetworkSegment(*places->currentPlace(), "127.0.1-4.1-254", std::nullopt);

    // ---- the scan through a controller without a window and through the
    // page's, in turn (a warm-up run each, then three pairs: the machine's
    // other load falls on both alike); medians.
    auto headless = std::make_shared<PcHomeController>();
    probe(*headless).loadColumnState();
    probe(*headless).loadCustomColumns();
    scanOnce(*headless, nullptr);

    test::TestWindow window(1600, 1000);
    LayerStack::setCurrent(&window.stack);
    auto* page = new PcHomePage();
    window.stack.setBasePage(page);
    test::settle();
    auto& c = page->controller();
    scanOnce(c, nullptr);
    std::vector<double> alone, shown, stalls;
    for (int i = 0; i < 3; ++i) {
      alone.push_back(scanOnce(*headless, nullptr));
      double stall = 0;
      shown.push_back(scanOnce(c, &stall));
      stalls.push_back(stall);
    }
    headless->onClose();
    headless.reset();
    DbThread::shared().drain();
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double headlessMs = median(alone), shownMs = median(shown);
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    const double ratio = shownMs / headlessMs;
    std::printf("scan of %zu fakes: no window %.1f ms, page shown %.1f ms, ratio %.2f (target <= 1.10) %s\n",
                test::benchFleetPlan().size(), headlessMs, shownMs, ratio, ratio <= 1.10 ? "ok" : "OVER");
    std::printf("longest main-loop stall with the page shown: %.1f ms (target <= 50 ms) %s\n", stall,
                stall <= 50 ? "ok" : "OVER");
    ok &= ratio <= 1.10 && stall <= 50;

    // ---- 2,000 rows with 3 KB raw answers on one page.
    blockOn(DbService::to().machineDao->cleanMachineLog());
    const std::string raw(3000, 'x');
    std::vector<MachineLogModel> records;
    for (int i = 0; i < 2000; ++i) {
      MachineLogModel r;
      r.placeId = places->currentPlaceId();
      r.ip = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
      r.dna = "dna-" + std::to_string(i);
      r.cpu = i % 2 ? "Z81" : "Z83";
      r.worker = "site." + std::to_string(i);
      r.pool1Url = "stratum+tcp://pool0.example.com:3333";
      r.machineType = "orvane";
      r.execType = i % 7 == 0 ? "4" : "";
      r.rawLog = raw;
      records.push_back(std::move(r));
    }
    blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
    blockOn([](PcHomeController& c) -> Task<void> {
      co_await c.changeRowsPerPage(2000);
      co_await c.refreshDataSource();
    }(c));
    DbThread::shared().drain();
    test::settle();
    if (!page->grid() || page->grid()->rowCount() != 2000) {
      std::printf("the page does not show 2,000 rows\n");
      return 1;
    }

    std::vector<double> replace, rebuild, fit, language, checkAll;
    for (int i = 0; i < kRuns; ++i)
      replace.push_back(timeUntilPainted(window.window(), [&] { c.refreshGridAfterDataLoad(); }));
    for (int i = 0; i < kRuns; ++i)
      rebuild.push_back(timeUntilPainted(window.window(), [&, i] {
        HiCache::getInstance().setInt("tempUnitKey", 1 + (i + 1) % 2);  // a new grid key
        probe(c).regions().update({"data_table"});
      }));
    for (int i = 0; i < kRuns; ++i)
      fit.push_back(timeUntilPainted(window.window(), [&] { probe(c).fitColumnWidthsToContent(); }));
    for (int i = 0; i < kRuns; ++i)
      language.push_back(
          timeUntilPainted(window.window(), [i] { I18n::instance().setLanguage(i % 2 ? "en" : "zh"); }));
    for (int i = 0; i < kRuns; ++i)
      checkAll.push_back(
          timeUntilPainted(window.window(), [&] { page->grid()->column("select")->clicked(); }));

    std::printf("fleet page at 1600x1000, 2,000 rows of 3 KB raw answers, %d runs each\n", kRuns);
    ok &= report("rows replaced through the live grid", replace, 100);
    ok &= report("a new grid", rebuild, 200);
    ok &= report("column widths fitted", fit, 50);
    ok &= report("language switch (en <-> zh)", language, 250);
    ok &= report("check-all (on, off)", checkAll, 50);

    window.stack.close(0);
    Registry::instance().clear();
    HiCache::getInstance().store().flush();
  }
  return ok ? 0 : 2;
}
