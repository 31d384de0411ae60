// The fleet page's command sheets on the display server, with the real page
// and controller in a temporary home:
//  - the command sheet showing 1,000 replies (a 300-byte answer each), from
//    the controller's repaint to the end of the next painted frame;
//  - the upgrade sheet while 1,000 machines upgrade and each reports its
//    upload every 100 ms (all thousand reports in one turn of the main
//    loop, the worst case), then their results: the longest stall of the
//    main loop.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ui_command_sheets

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/send_command_sheet_page.h"
#include "core/platform/loop_timer.h"
#include "core/platform/registry.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/widget/gtk_harness.h"
#include "support/pc_home_probe.h"
#include "stall_meter.h"
#include "ui_services.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace quelt;

namespace {

// Measures two command sheets of one live page and turns the result into the exit code: 0 when
// both targets are met, 2 otherwise. The first half fills the reply map and times the repaint
// through timeUntilPainted, ten times over. The second starts no real upgrade: it sets the
// session's state through the probe and feeds it hand-made messages, while a StallMeter watches
// the main loop. Both halves address machines by ipOf, so rows, replies and upgrade messages agree
// on the same thousand addresses.
constexpr int kMachines = 1000;
constexpr int kRuns = 10;

using bench::StallMeter;

double timeUntilPainted(Gtk::Window& window, const std::function<void()>& change) {
  struct Paint {
    bool done = false;
    steady_clock::time_point at;
  } paint;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  // Connected before the change runs, so a frame painted while its queued work is still being
  // handled already counts. The handler holds a pointer to a local, so it must be disconnected
  // before the function returns. Later frames leave the first time stamp alone.
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                                            auto* paint = static_cast<Paint*>(p);
                                            if (paint->done) return;
                                            paint->done = true;
                                            paint->at = steady_clock::now();
                                          }),
                                          &paint);
  const auto start = steady_clock::now();
  change();
  // Does not block: it runs what is ready and stops at the first painted frame or when nothing is
  // left to do.
  while (!paint.done && g_main_context_iteration(nullptr, FALSE)) {
  }
  // No frame came by itself, so one is asked for. Without that request the blocking loop could
  // wait forever.
  if (!paint.done) {
    window.queue_draw();
    while (!paint.done) g_main_context_iteration(nullptr, TRUE);
  }
  g_signal_handler_disconnect(clock, handler);
  // Leftover work is run here, after the time stamp, so it burdens neither this figure nor the
  // next run's.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return duration<double, std::milli>(paint.at - start).count();
}

std::string ipOf(int i) { return "127.0." + std::to_string(20 + i / 250) + "." + std::to_string(1 + i % 250); }

}  // namespace

int main() {
  bool ok = true;
  {
    test::IsolatedHome home;
    test::ensureGtk();
    bench::startStoredServicesInEnglish();

    test::TestWindow window(1600, 1000);
    LayerStack::setCurrent(&window.stack);
    auto* page = new PcHomePage();
    window.stack.setBasePage(page);
    test::settle();
    auto& c = page->controller();
    for (int i = 0; i < kMachines; ++i)
      probe(c).selectedRows().put(i + 1, GridRow{{"id", i + 1}, {"ip", ipOf(i)}, {"cpu", "Z81"}});

    // ---- 1,000 replies in the command sheet.
    c.onSegmentPressed("6");
    test::settle();
    const std::string answer =
        "STATUS=S,When=1766780000,Code=70,Msg=CGMiner stats,Description=cgminer 4.11.1|STATS=0,ID=Z81,"
        "Elapsed=86400,Calls=0,Wait=0.000000,Max=0.000000,Min=99999999.000000,GHS 5s=110234.55,"
        "GHS av=110012.31,fan_num=4,fan1=5880,fan2=5910,fan3=5850,fan4=5940,temp_num=3,temp1=61,temp2=63,"
        "temp3=62,temp_max=78,total_acn=342,chain_rate1=36.7,chain_rate2=36.8,chain_rate3=36.5|";
    std::vector<double> shown;
    // Each run first repaints the sheet with no replies, outside the timing, so that all thousand
    // have to appear anew. The timed part includes filling the map. Every tenth machine gets the
    // short text, which leaves 900 long answers.
    for (int run = 0; run < kRuns; ++run) {
      c.dialogs().replies.clear();
      probe(c).regions().update({"send_command_sheet"});
      test::settle();
      shown.push_back(timeUntilPainted(window.window(), [&] {
        for (int i = 0; i < kMachines; ++i) c.dialogs().replies[ipOf(i)] = i % 10 == 0 ? "未响应" : answer;
        probe(c).regions().update({"send_command_sheet"});
      }));
    }
    // With ten sorted runs, index 5 is the sixth smallest. The verdict rests on it; the worst run
    // is only printed.
    std::sort(shown.begin(), shown.end());
    std::printf("1,000 replies shown: median %.1f ms, worst %.1f ms (target <= 100 ms) %s\n", shown[kRuns / 2],
                shown.back(), shown[kRuns / 2] <= 100 ? "ok" : "OVER");
    ok &= shown[kRuns / 2] <= 100;
    c.closeDialog();
    test::settle();

    // ---- 1,000 machines upgrading, each reporting every 100 ms.
    c.onSegmentPressed("9");
    test::settle();
    auto& s = c.upgradeSession();
    PcHomeControllerProbe::upgradeTotal(s) = kMachines;
    PcHomeControllerProbe::upgradeInProgress(s) = true;
    // Takes the message by value because it stamps it with the session's current generation before
    // passing it on.
    auto send = [&](Message m) {
      m["gen"] = s.generation();
      PcHomeControllerProbe::upgradeMessage(s, m);
    };
    StallMeter meter;
    // Started before the "begin" messages, so a stall they cause counts too.
    meter.start();
    for (int i = 0; i < kMachines; ++i) send({{"type", "begin"}, {"ip", ipOf(i)}});
    int round = 0;
    constexpr int kRounds = 50;  // five seconds of reports
    LoopTimer reports;
    // All the reports of a round are sent inside one timer callback. The bytes sent grow to 50,000
    // of 51,000 in round 50, so progress alone never completes an upload.
    reports.startPeriodic(100ms, [&] {
      ++round;
      for (int i = 0; i < kMachines; ++i)
        send({{"type", "progress"}, {"ip", ipOf(i)}, {"sent", round * 1000}, {"total", kRounds * 1000 + 1000}});
      // Now and then a machine finishes.
      Message results = Message::array();
      // Round 1 finishes machines 10 to 19 and round 50 finishes 500 to 509; those whose index
      // divides by 7, such as 14, fail. Finished machines still report progress in later rounds.
      // Each result is a JSON object dumped to a string.
      for (int i = round * 10; i < round * 10 + 10 && i < kMachines; ++i)
        results.push_back(nlohmann::json{{"key", ipOf(i)}, {"value", i % 7 ? "Success" : "HTTP upgrade failed: 500"}}.dump());
      send({{"type", "result"}, {"results", results}});
    });
    iterateMainLoopUntil([&] { return round >= kRounds; });
    reports.cancel();
    // The last message carries a result for every machine at once, including those that already
    // had one.
    Message all = Message::array();
    for (int i = 0; i < kMachines; ++i)
      all.push_back(nlohmann::json{{"key", ipOf(i)}, {"value", "Success"}}.dump());
    send({{"type", "result"}, {"results", all}});
    test::settle();
    // Read only after the loop has settled, so the repaint of the final results is part of the
    // stall.
    const double stall = meter.stop();
    std::printf("upgrade of %d machines reporting every 100 ms for %d rounds: longest main-loop stall %.1f ms "
                "(target <= 50 ms) %s\n",
                kMachines, kRounds, stall, stall <= 50 ? "ok" : "OVER");
    ok &= stall <= 50;
    // The flag was set by hand, so it is cleared by hand before the sheet closes.
    PcHomeControllerProbe::upgradeInProgress(s) = false;
    c.closeDialog();
    test::settle();
    Registry::instance().clear();
    // Flushed inside the block, while the temporary home still exists: it was declared first and
    // so is destroyed last.
    HiCache::getInstance().store().flush();
  }
  return ok ? 0 : 2;
}
