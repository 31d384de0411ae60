// The settings page at fleet size: a /16 IP segment ("10.10.0-255.0-255",
// 65,536 scan targets; it is only expanded and stored, never scanned, so no
// connection is made) added, edited and deleted on the IP segments tab beside
// 100,000 machine records, and "新增" on the schedules tab. Prints each
// figure beside its target.
//
//   bench_setting_segments [machine record count]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/db/db_support.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/service/config_service.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/parse_ip_utils.h"
#include "support/temp_dir.h"

using namespace quelt;
using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

namespace {

// Besides figures over target, alerts and targets left behind are counted here; anything above 0
// makes the exit status 1.
int failures = 0;

double msSince(Clk::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
}

void report(const std::string& what, double value, double target, const char* unit = "ms") {
  const bool ok = value <= target;
  if (!ok) ++failures;
  std::printf("%-74s %9.1f %s   target <= %8.1f %s   %s\n", what.c_str(), value, unit, target, unit,
              ok ? "ok" : "SLOW");
  std::fflush(stdout);
}

// The page as the controller sees it: every request answered at once, and
// the moment the work was done (the success toast) noted.
class BenchScreen : public PcSettingScreen {
 public:
  // Both are emptied before a timed operation, so a moment left from an earlier run can't stand in
  // for one that never came.
  std::optional<Clk::time_point> succeededAt, sheetAt;
  // An alert counts as a failure, so an operation that ends in a message to the user can't pass
  // unnoticed.
  void showAlert(const std::string& title, const std::string& message) override {
    std::printf("  alert: %s %s\n", title.c_str(), message.c_str());
    ++failures;
  }
  // Every question is answered with yes, so operations that ask first run through without a user.
  Task<bool> confirm(std::string, std::string) override { co_return true; }
  SheetHandle openSheet(SettingSheet, bool) override {
    sheetAt = Clk::now();
    // Handles start at 1, so 0 is never given out.
    return ++_handles;
  }
  void closeSheet(SheetHandle) override {}
  void loadingShow() override {}
  void loadingSuccess(std::chrono::milliseconds) override { succeededAt = Clk::now(); }
  // Returns without waiting out the given time, which would otherwise add to the operation.
  Task<void> loadingDismiss(std::chrono::milliseconds) override { co_return; }

 private:
  SheetHandle _handles = 0;
};

// The longest gap between two ticks of a 10 ms ticker on the main loop,
// less the period itself.
struct StallMeter {
  // Pending timers hold a bare this, so a meter has to outlive its last tick; measure() sees to
  // that.
  Clk::time_point last = Clk::now();
  double worstMs = 0;
  bool on = true;
  void start() {
    on = true;
    worstMs = 0;
    last = Clk::now();
    runAfter(10ms, [this] { tick(); });
  }
  // A blocked loop runs the timer late: two ticks 60 ms apart count as a stall of 50 ms. Each tick
  // sets up the next, so the chain ends at the first one that finds on cleared.
  void tick() {
    if (!on) return;
    const auto now = Clk::now();
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(now - last).count() - 10.0);
    last = now;
    runAfter(10ms, [this] { tick(); });
  }
};

// Runs the operation on the loop with the ticker going; gives the time until
// the screen heard of its success and the longest stall.
struct Measured {
  // Ends at the success toast, not at the return of the operation, which may still have work to do
  // after it.
  double untilStoredMs = 0;
  double stallMs = 0;
};
Measured measure(BenchScreen& screen, const std::function<Task<void>()>& op) {
  StallMeter stall;
  screen.succeededAt.reset();
  stall.start();
  const auto t0 = Clk::now();
  blockOn(op());
  stall.on = false;
  // One tick is still pending when the meter is switched off. Running the loop for 30 ms, well
  // over the 10 ms period, lets it fire while stall still exists; without this it would reach into
  // a dead object.
  blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
  Measured m;
  // An operation that never reported success gets 1e9 ms. If that happens in two runs of three,
  // the median misses its target as well.
  m.untilStoredMs =
      screen.succeededAt ? std::chrono::duration<double, std::milli>(*screen.succeededAt - t0).count() : 1e9;
  m.stallMs = stall.worstMs;
  return m;
}

// Works on a copy, so the caller's order stays. Takes v[1] of three and v[2] of five; the list
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

MachineLogModel machineRecord(int i, const std::string& place, std::int64_t now) {
  MachineLogModel m;
  m.placeId = place;
  // Only two octets vary, so addresses repeat after 65,536 records: 70000 and 4464 both give
  // 10.20.17.112. The dna keeps such records apart.
  m.ip = "10.20." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
  m.dna = "DNA" + std::to_string(1000000 + i);
  m.cpu = i % 2 ? "Z81" : "Z83";
  m.workState = i % 4 ? "In Work" : "In_Idle";
  m.machineType = "orvane";
  m.worker = "farm." + std::to_string(i);
  m.ghsspd = "110.5";
  m.temp = std::to_string(30 + i % 40);
  // Puts the readings about a minute back, spread over one second: i = 999 lies 59,001 ms before
  // now.
  m.updateAt = now - 60'000 + i % 1000;
  m.rawLog = std::string(1000, 'x');
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int machines = argc > 1 ? std::stoi(argv[1]) : 100000;
  const std::string kSegment = "10.10.0-255.0-255";
  const std::string kEdited = "10.11.0-255.0-255";
  test::IsolatedHome home;

  // The order matters: each service is registered before the next one is built, and the controller
  // comes after all three.
  blockOn(HiCache::preInit());
  auto db = std::make_shared<DbService>();
  blockOn(db->init());
  Registry::instance().put(db);
  auto places = std::make_shared<PlaceService>();
  blockOn(places->init());
  Registry::instance().put(places);
  auto config = std::make_shared<ConfigService>();
  blockOn(config->init());
  Registry::instance().put(config);
  const std::string placeId = places->currentPlaceId();

  std::printf("filling %d machine records ...\n", machines);
  const auto fill0 = Clk::now();
  const std::int64_t now = Clock::current().nowMs();
  for (int from = 0; from < machines; from += 5000) {
    std::vector<MachineLogModel> chunk;
    for (int i = from; i < std::min(machines, from + 5000); ++i)
      chunk.push_back(machineRecord(i, placeId, now));
    blockOn(db->machineDao->saveBatchMachineLog(std::move(chunk)));
  }
  std::printf("filled in %.0f ms\n\n", msSince(fill0));

  auto screen = std::make_shared<BenchScreen>();
  auto controller = Registry::instance().putIfAbsent(std::make_shared<PcSettingController>(screen));
  // Waits for the controller's own start-up, so none of that work falls into the first measured
  // operation.
  blockOn([](Completion<void> c) -> Task<void> { co_await c; }(controller->initDone()));
  auto& segs = controller->segments;

  // Both lists are expanded before any clock starts, so the data-access figures hold the writes
  // alone. 256 times 256 addresses make the 65,536 targets.
  const auto targetsA = ParseIpUtils::parseIpSegment(kSegment, placeId);
  const auto targetsB = ParseIpUtils::parseIpSegment(kEdited, placeId);
  std::printf("segment %s: %zu targets\n", kSegment.c_str(), targetsA.size());

  // The data-access object's own writes of the same rows, as the figures to
  // hold the tab against (median of three).
  std::vector<double> daoInsert, daoEdit, daoDelete;
  // Each run inserts the first segment, swaps it for the second and deletes that, so the next run,
  // and later the tab, finds neither of them stored.
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clk::now();
    blockOn(db->ipDao->saveBatchScanIp(targetsA));
    daoInsert.push_back(msSince(t0));
    t0 = Clk::now();
    blockOn(db->ipDao->delScanIp(placeId, kSegment));
    blockOn(db->ipDao->saveBatchScanIp(targetsB));
    daoEdit.push_back(msSince(t0));
    t0 = Clk::now();
    blockOn(db->ipDao->delScanIp(placeId, kEdited));
    daoDelete.push_back(msSince(t0));
  }

  std::vector<double> add, edit, del, stalls;
  for (int run = 0; run < 3; ++run) {
    // The coroutine reads its captures through the lambda object. measure() holds that in its
    // std::function parameter until blockOn returns, so the references stay valid throughout.
    auto m = measure(*screen, [&]() -> Task<void> {
      segs.openAddSegmentSheet();
      segs.segmentController.setText(kSegment);
      segs.segmentDescController.setText("the whole /16");
      co_await segs.doAddSegment();
    });
    // Only the time goes through the median; the stalls of all nine operations are pooled and
    // judged by the worst.
    add.push_back(m.untilStoredMs);
    stalls.push_back(m.stallMs);
    // The edit starts from the segment the add has just stored, and the delete below takes the
    // edited text, so the three have to run in this order.
    Segment s;
    s.segment = kSegment;
    m = measure(*screen, [&]() -> Task<void> {
      segs.openEditSegmentSheet(s);
      segs.segmentController.setText(kEdited);
      co_await segs.doEditSegment();
    });
    edit.push_back(m.untilStoredMs);
    stalls.push_back(m.stallMs);
    m = measure(*screen, [&]() -> Task<void> { co_await segs.doDelSegment(kEdited); });
    del.push_back(m.untilStoredMs);
    stalls.push_back(m.stallMs);
  }
  // Every run ends with a delete, so the place must hold no targets now; rows left over mean that
  // an edit or a delete missed some.
  const auto left = blockOn(db->ipDao->getScanIpList({}, placeId)).size();
  if (left != 0) {
    std::printf("  %zu targets left behind\n", left);
    ++failures;
  }

  std::printf(
      "\nthe data-access object's own writes (median of 3): insert %.1f ms, delete + insert %.1f ms, "
      "delete %.1f ms\n",
      median(daoInsert), median(daoEdit), median(daoDelete));
  // The target moves with the machine: if the plain insert takes 400 ms, the tab may take 480 ms
  // for everything up to its toast.
  report("add " + kSegment + ": until stored (median of 3)", median(add), 1.2 * median(daoInsert));
  report("edit its text: until stored (median of 3)", median(edit), 1.2 * median(daoEdit));
  report("delete it: until stored (median of 3)", median(del), 1.2 * median(daoDelete));
  report("longest main-loop stall over the nine operations (10 ms ticker)",
         *std::max_element(stalls.begin(), stalls.end()), 50);

  // "新增" on the schedules tab: the two gates (one query of the oldest
  // reading among the records) and the sheet.
  places->updateScanLoop(true);
  places->autoScanSelectedValue = 120;
  std::vector<double> opens;
  for (int run = 0; run < 5; ++run) {
    screen->sheetAt.reset();
    const auto t0 = Clk::now();
    blockOn(controller->schedules.openScheduleSheet());
    // Measures up to the moment the sheet is asked for. A run in which none opened gets 1e9 ms.
    opens.push_back(screen->sheetAt ? std::chrono::duration<double, std::milli>(*screen->sheetAt - t0).count()
                                    : 1e9);
    // Puts the sheet back after the time is taken, so this is not part of the figure.
    controller->schedules.resetScheduleSheetPage();
  }
  report("schedules tab: \"新增\" answers, " + std::to_string(machines) + " records (median of 5)",
         median(opens), 200);

  // Clears the registry, then drains the database thread and flushes the cache store, all while
  // home and the other locals still exist.
  Registry::instance().clear();
  DbThread::shared().drain();
  HiCache::getInstance().store().flush();
  std::printf("\n%s\n", failures ? "SOME FIGURES MISSED THEIR TARGETS" : "all figures within their targets");
  return failures ? 1 : 0;
}
