// The compact settings page's scan of 1,016 fake machines at 30 and 200
// workers: its elapsed time beside the ideal of ceil(N / k) exchanges one
// after another (the mean exchange measured by one worker alone), the
// longest stall of the main loop while it runs (every stored batch reloads
// the home list and the chart), and the records stored; beside them the same
// chunks on bare workers that store nothing, which is what k exchanges at
// once cost on this machine (the exchange time alone is one worker's).
// The elapsed time runs until the last batch is stored, a little after the
// run itself has ended. Then the start of a scan over 65,536 stored targets:
// the stall while they are read, de-duplicated and split. Last, the chart's
// values of 100,000 rows, sorted by the database off the main loop.
//
// The fleet (127.0.1.x to 127.0.4.x, each answering after 5 ms, a fifth of
// them refusing) runs in a child process.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/setting/controllers/compact_scan.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"
#include "core/platform/loop_timer.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_utils.h"
#include "core/utils/isolate/compact_ping_isolate.h"
#include "core/utils/parse_ip_utils.h"
#include "cpu_time.h"
#include "support/bench_fleet.h"
#include "stall_meter.h"
#include "support/temp_dir.h"
#include "stored_services.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// A finer tick: the compact scan's saves are short.
struct StallMeter : bench::StallMeter {
  StallMeter() : bench::StallMeter(std::chrono::milliseconds(5)) {}
};

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Task<void> awaitDone(Completion<void> c) { co_await c; }

// One worker alone over the targets: the mean time of one exchange.
double meanExchangeMs(const std::vector<ScanIpModel>& targets) {
  bool ended = false;
  auto t0 = std::chrono::steady_clock::now();
  auto worker = WorkerHandle::start("probe", CompactPing::entry(targets), [&](const Message& m) {
    if (m.is_array() && m.size() == 2 && m[0] == CompactPing::kEnd) ended = true;
  });
  iterateMainLoopUntil([&] { return ended; });
  const double ms = msSince(t0);
  worker->dispose();
  WorkerReaper::joinAll();
  return ms / static_cast<double>(targets.size());
}

struct Round {
  double ms = 0;
  double cpuMs = 0;       // this process
  double fleetCpuMs = 0;  // the fakes' process
};

template <typename F>
Round measured(pid_t fleet, F&& run) {
  const double cpu0 = bench::cpuSecondsOf(0), fleet0 = bench::cpuSecondsOf(fleet);
  Round r;
  r.ms = run();
  r.cpuMs = (bench::cpuSecondsOf(0) - cpu0) * 1000;
  r.fleetCpuMs = (bench::cpuSecondsOf(fleet) - fleet0) * 1000;
  return r;
}

// k workers at once over the chunks on the scan's shared threads, until
// every one has sent its end.
double bareWorkersMs(const std::vector<std::vector<ScanIpModel>>& chunks) {
  std::size_t ended = 0;
  std::vector<std::shared_ptr<WorkerHandle>> workers;
  auto t0 = std::chrono::steady_clock::now();
  WorkerHandle::Options options;
  options.pool = WorkerPool::create("bare", CompactScan::poolThreads(chunks.size()));
  for (std::size_t i = 0; i < chunks.size(); ++i)
    workers.push_back(WorkerHandle::start(
        "bare-" + std::to_string(i + 1), CompactPing::entry(chunks[i]),
        [&](const Message& m) {
          if (m.is_array() && m.size() == 2 && m[0] == CompactPing::kEnd) ++ended;
        },
        options));
  options.pool.reset();
  iterateMainLoopUntil([&] { return ended == chunks.size(); });
  const double ms = msSince(t0);
  for (auto& w : workers) w->dispose();
  WorkerReaper::joinAll();
  return ms;
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::size_t storedRows(HomeViewModel& home) { return blockOn(home.machineDao()->getAllPowerThsAsc()).size(); }

void storeTargets(SettingViewModel& vm, const std::string& segment) {
  vm.addNetworkSegment(segment);
  const std::string placeId = vm.currentPlaceId();
  ScanIpDao::TargetSource source = [segment, placeId] { return ParseIpUtils::parseIpSegment(segment, placeId); };
  blockOn(vm.scanIpDao()->replaceSegmentTargets(placeId, segment, std::move(source)));
}

}  // namespace

int main() {
  raiseFileLimit();
  ForkedBenchFleet fleet;
  if (!fleet.started()) return 1;
  int rc = 0;
  {
    IsolatedHome isolated;
    bench::startStoredServices();
    InitialBinding::dependencies();
    auto home = Registry::instance().tryFind<HomeViewModel>();
    blockOn(awaitDone(home->initDone()));
    auto vm = Registry::instance().tryFind<SettingViewModel>();
    blockOn(awaitDone(vm->initDone()));

    const std::string segment = "127.0.1-4.1-254";
    storeTargets(*vm, segment);
    const auto plan = ParseIpUtils::parseIpSegment(segment, vm->currentPlaceId());
    const double exchangeMs =
        meanExchangeMs(std::vector<ScanIpModel>(plan.begin(), plan.begin() + std::min<std::size_t>(200, plan.size())));
    std::printf("fleet: %zu targets; one exchange alone: %.2f ms (mean of 200, refusals included)\n", plan.size(),
                exchangeMs);

    constexpr int kRounds = 3;
    for (int threads : {30, 200}) {
      defaultScanThreadCount = threads;
      const std::size_t k = std::min<std::size_t>(plan.size(), threads);
      const double ideal = std::ceil(static_cast<double>(plan.size()) / k) * exchangeMs;
      // The same chunks on bare workers (nothing stored, nothing reloaded):
      // what k exchanges at once cost on this machine.
      Round bare;
      for (int round = 0; round < kRounds; ++round) {
        const Round r = measured(fleet.pid(), [&] {
          return bareWorkersMs(HiUtils::splitList(plan, static_cast<std::int64_t>(k)));
        });
        if (round == 0 || r.ms < bare.ms) bare = r;
      }
      Round best;
      double endMs = 0, stall = 0;
      std::size_t rows = 0;
      for (int round = 0; round < kRounds; ++round) {
        StallMeter meter;
        meter.start();
        double ended = 0;
        const Round r = measured(fleet.pid(), [&] {
          auto t0 = std::chrono::steady_clock::now();
          blockOn(vm->doScan(home));
          iterateMainLoopUntil([&] { return !vm->isScanning.get(); });
          ended = msSince(t0);
          iterateMainLoopUntil([&] { return vm->scan().pendingSaves() == 0; });
          return msSince(t0);
        });
        stall = std::max(stall, meter.stop());
        if (round == 0 || r.ms < best.ms) {
          best = r;
          endMs = ended;
        }
        rows = storedRows(*home);
        WorkerReaper::joinAll();
      }
      const double ratio = best.ms / ideal;
      std::printf(
          "%3d workers on %d shared threads: %.1f ms, best of %d (run ended at %.1f ms, the rest is the last saves); "
          "ideal ceil(%zu/%zu) x %.2f ms = %.1f ms; ratio %.2f (target <= 1.20) %s; longest stall %.1f ms "
          "(target <= 50) %s; records stored %zu\n",
          threads, CompactScan::poolThreads(k), best.ms, kRounds, endMs, plan.size(), k, exchangeMs, ideal, ratio,
          ratio <= 1.2 ? "ok" : "OVER", stall, stall <= 50 ? "ok" : "OVER", rows);
      std::printf(
          "      CPU of that scan: %.0f ms in this process + %.0f ms in the fakes' = %.1f cores busy for the "
          "ideal's %.1f ms (%u cores, load %.1f)\n",
          best.cpuMs, best.fleetCpuMs, (best.cpuMs + best.fleetCpuMs) / ideal, ideal,
          std::thread::hardware_concurrency(), loadAverage());
      std::printf(
          "      the bare workers alone: %.1f ms (%.2f x ideal), CPU %.0f ms here + %.0f ms in the fakes' = %.1f "
          "cores for the ideal\n",
          bare.ms, bare.ms / ideal, bare.cpuMs, bare.fleetCpuMs, (bare.cpuMs + bare.fleetCpuMs) / ideal);
      if (ratio > 1.2 || stall > 50) rc = 2;
    }

    // 65,536 stored targets (nothing listens there): only the start counts.
    vm->enableSegment(segment, false);
    const std::string large = "127.9.0-255.0-255";
    storeTargets(*vm, large);
    defaultScanThreadCount = 30;
    StallMeter meter;
    meter.start();
    auto t0 = std::chrono::steady_clock::now();
    blockOn(vm->doScan(home));
    const double startMs = msSince(t0);
    const double stall = meter.stop();
    vm->scan().close();
    std::printf("start over 65,536 stored targets: %.1f ms until the workers run; longest stall %.1f ms "
                "(target <= 50) %s\n",
                startMs, stall, stall <= 50 ? "ok" : "OVER");
    if (stall > 50) rc = 2;
    WorkerReaper::joinAll();

    // The chart's data path over 100,000 rows: the values sorted by the
    // database, handed over, and their boundaries.
    blockOn(home->machineDao()->cleanMachineLog());
    std::vector<MachineLogModel> rows;
    for (int i = 0; i < 100000; ++i) {
      MachineLogModel r;
      r.placeId = vm->currentPlaceId();
      r.ip = "127.20." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
      r.dna = "dna-" + std::to_string(i);
      r.ghsspd = std::to_string((i * 7919) % 140) + ".25";
      rows.push_back(std::move(r));
    }
    blockOn(home->machineDao()->saveBatchMachineLog(std::move(rows)));
    double best = 1e9, worstStall = 0;
    for (int round = 0; round < 3; ++round) {
      StallMeter chartMeter;
      chartMeter.start();
      auto c0 = std::chrono::steady_clock::now();
      blockOn(home->getAllPower());
      home->getRanges();
      best = std::min(best, msSince(c0));
      worstStall = std::max(worstStall, chartMeter.stop());
    }
    std::printf("chart values of %zu rows and their boundaries: %.1f ms (best of 3; target <= 300) %s; "
                "longest stall %.1f ms\n",
                home->allPower.get().size(), best, best <= 300 ? "ok" : "OVER", worstStall);
    if (best > 300) rc = 2;
    Registry::instance().clear();
    HiCache::getInstance().store().flush();
  }
  return rc;
}
