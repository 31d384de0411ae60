// A scan of 1,016 fake machines through the fleet controller: answers turned
// into records, saved in batches to a real database file and the grid
// refreshed, all on the main loop. Printed beside the scan worker's own time
// for the same fleet and worker count, and with the longest stall of the main
// loop seen by a timer that ticks every 10 ms.
//
// The fleet (127.0.1.x to 127.0.4.x, about 60 % Orvane, 20 % Antminer, 20 %
// refusing, each answering after 5 ms) runs in a child process, so it never
// competes with the main loop for this process's threads.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/isolate/scan_isolate.h"
#include "core/utils/log/logger.h"
#include "support/bench_fleet.h"
#include "support/fake_fleet.h"
#include "support/pc_home_probe.h"
#include "stall_meter.h"
#include "stored_services.h"
#include "support/temp_dir.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

using bench::StallMeter;

double workerAlone(const std::vector<Message>& targets, int workers) {
  bool done = false;
  ScanIsolateHost host([&](const Message& m) {
    if (m["type"] == "done") done = true;
  });
  blockOn(host.ensureStarted());
  auto t0 = std::chrono::steady_clock::now();
  blockOn(host.startScan(ScanTuning{}, {"orvane", "antminer"}, 1, targets, workers));
  iterateMainLoopUntil([&] { return done; });
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  host.dispose();
  WorkerReaper::joinAll();
  return ms;
}

}  // namespace

// The current place gets the fleet's segment as its one enabled segment.
static void preparePlace(const std::string& segment) {
  auto& places = PlaceService::to();
  for (const auto& s : places.segmentList())
    if (s.segment) blockOn(places.delNetworkSegment(places.currentPlaceId(), *s.segment));
  places.addNetworkSegment(*places.currentPlace(), segment, std::nullopt);
}

int main() {
  raiseFileLimit();
  ForkedBenchFleet fleet;
  if (!fleet.started()) return 1;

  int rc = 0;
  {
    IsolatedHome home;  // the database file and the settings live in a temporary home
    bench::startStoredServices();
    HiCache::getInstance().setStringList("scanMachineTypeKey", {"orvane", "antminer"});
    HiCache::getInstance().setInt("scanConnectTimeoutKey", 1500);
    const std::string segment = "127.0.1-4.1-254";
    preparePlace(segment);
    const int workers = static_cast<int>(std::min<std::int64_t>(1016, backend::defaultScanThreadCount()));

    auto plan = benchFleetPlan();
    std::vector<Message> targets;
    for (auto& t : plan) targets.push_back(scanTargetToPayload(t.ip, 4028));
    const double aloneBeforeMs = workerAlone(targets, workers);

    auto controller = std::make_shared<PcHomeController>();
    probe(*controller).loadColumnState();
    probe(*controller).loadCustomColumns();
    // A first session starts the worker and stores the expanded targets, as
    // the application's first scan does; the second is the one measured.
    auto finished = [&] { return !controller->isScanning().get() && probe(*controller).reScanQueueDepth() == 0; };
    auto run = [&](bool measure, double* stall) {
      StallMeter meter;
      if (measure) meter.start();
      auto t0 = std::chrono::steady_clock::now();
      auto step = controller->reScan(ScanDiagSource::manual);
      iterateMainLoopUntil([&] { return step.isDone(); });
      iterateMainLoopUntil(finished);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (measure) *stall = meter.stop();
      return ms;
    };
    double stall = 0;
    run(false, nullptr);
    const double controllerMs = run(true, &stall);
    const auto rows = controller->dataSource().rows().size();
    const auto count = controller->dataCount();
    controller->onClose();
    controller.reset();
    DbThread::shared().drain();

    // The worker alone once more, after the controller's runs, so both sides
    // see the same state of the loopback connections (each scan leaves a few
    // thousand of them closing).
    const double aloneAfterMs = workerAlone(targets, workers);
    const double aloneMs = (aloneBeforeMs + aloneAfterMs) / 2;
    const double ratio = controllerMs / aloneMs;

    // Main-loop cost of one Orvane result: decode, convert, alert codes, buffer.
    double ingestUs = 0;
    {
      FakeFleet local;
      auto& m = local.add(FakeFamily::orvaneZ81);
      nlohmann::json values = nlohmann::json::array(
          {m.answerFor("estats"), m.answerFor(R"({"command":"version"})"),
           m.answerFor(R"({"command":"pools"})"), m.answerFor("ascset|0,ip"), "orvane"});
      const std::string payload = nlohmann::json{{"key", m.ip()}, {"value", values}}.dump();
      PcHomeController controllerOfResults;
      auto inner = probe(controllerOfResults);
      inner.scanSaveBufferGen() = inner.scanGen();
      constexpr int kRounds = 20000;
      auto p0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) {
        inner.ingestScanResult({payload}, inner.scanGen());
        if (inner.scanSaveBuffer().size() >= 100) inner.scanSaveBuffer().clear();
      }
      ingestUs =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - p0).count() / kRounds;
      inner.resetScanSaveBuffer();
    }
    std::printf("fleet: %zu targets, %d workers; records saved %lld, page 1 rows %zu\n", plan.size(), workers,
                static_cast<long long>(count), rows);
    std::printf(
        "scan through the controller: %.1f ms; the scan worker alone: %.1f ms (before %.1f, after %.1f); "
        "ratio %.2f "
        "(target <= 1.10) %s\n",
        controllerMs, aloneMs, aloneBeforeMs, aloneAfterMs, ratio, ratio <= 1.10 ? "ok" : "OVER");
    std::printf("main-loop cost of one Orvane result (decode, convert, alert codes, buffer): %.1f us\n",
                ingestUs);
    std::printf("longest main-loop stall (10 ms ticks): %.1f ms (target <= 50 ms) %s\n", stall,
                stall <= 50 ? "ok" : "OVER");
    rc = (ratio <= 1.10 && stall <= 50) ? 0 : 2;
    Registry::instance().clear();
    HiCache::getInstance().store().flush();
  }
  return rc;
}
