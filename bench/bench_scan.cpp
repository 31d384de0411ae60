// Scan of a fleet of 1,016 fake machines on 127.0.1.x to 127.0.4.x: about
// 60 % Orvane, 20 % Antminer and 20 % addresses that refuse; each machine
// answers after a fixed 5 ms, NUL-terminated.
//
// The fleet runs in a child process, so the CPU time measured here is the
// scanner's alone. For 30 and 200 loops it prints the elapsed time beside the
// ideal for that concurrency (the exchanges each target needs, times the
// measured time of one exchange, spread over the loops), the CPU time per
// target and the connections left open afterwards; then the parse time of
// one estats answer.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/scan_isolate.h"
#include "core/utils/parse/parse_machine_log_utils.h"
#include "core/utils/tcp/tcp_utils.h"
#include "support/bench_fleet.h"
#include "support/fake_fleet.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

struct Cpu {
  double user = 0, system = 0;
};
Cpu cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return {static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6,
          static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6};
}

std::size_t scannerSocketsOpen() {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

double meanExchangeMs(const std::string& ip, const std::string& command, int rounds) {
  asio::io_context io;
  double total = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
          auto start = std::chrono::steady_clock::now();
          co_await TcpUtils::sendTcpRequestDetailed(ip, 4028, command, 3000, 1500, false);
          total +=
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
      },
      asio::detached);
  io.run();
  return total / rounds;
}

}  // namespace

int main() {
  raiseFileLimit();
  ForkedBenchFleet fleet;
  if (!fleet.started()) return 1;

  auto plan = benchFleetPlan();
  std::size_t orvane = 0, antminer = 0, refused = 0;
  std::string anOrvane, anAntminer, aRefused;
  for (auto& t : plan) {
    if (t.kind == BenchFleetKind::orvane) ++orvane, anOrvane = t.ip;
    if (t.kind == BenchFleetKind::antminer) ++antminer, anAntminer = t.ip;
    if (t.kind == BenchFleetKind::refused) ++refused, aRefused = t.ip;
  }

  // One exchange, measured alone.
  const double answerMs = meanExchangeMs(anOrvane, "estats", 40);
  const double refusedMs = meanExchangeMs(aRefused, "estats", 40);
  // An Orvane target needs 4 exchanges (estats, version, pools, network); an
  // Antminer 3 (estats, stats, pools); a refusing address 2 refusals.
  const double work = static_cast<double>(orvane * 4 + antminer * 3) * answerMs +
                      static_cast<double>(refused * 2) * refusedMs;

  std::printf(
      "fleet: %zu targets (%zu Orvane, %zu Antminer, %zu refusing); one exchange %.2f ms, one refusal %.3f "
      "ms\n",
      plan.size(), orvane, antminer, refused, answerMs, refusedMs);

  std::vector<Message> targets;
  for (auto& t : plan) targets.push_back(scanTargetToPayload(t.ip, 4028));

  bool allWithin = true;
  std::int64_t gen = 0;
  for (int loops : {30, 200}) {
    ++gen;
    std::size_t results = 0;
    bool done = false;
    Message summary;
    ScanIsolateHost host([&](const Message& m) {
      if (m["type"] == "result") ++results;
      if (m["type"] == "done") {
        done = true;
        summary = m["summary"];
      }
    });
    blockOn(host.ensureStarted());  // the worker's start is not part of a scan
    Cpu cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    blockOn(host.startScan(ScanTuning{}, {"orvane", "antminer"}, gen, targets, loops));
    iterateMainLoopUntil([&] { return done; });
    double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Cpu cpu1 = cpuSeconds();
    double userMs = (cpu1.user - cpu0.user) * 1000.0, systemMs = (cpu1.system - cpu0.system) * 1000.0;
    host.dispose();
    WorkerReaper::joinAll();

    double ideal = work / loops;
    double ratio = elapsedMs / ideal;
    allWithin = allWithin && ratio <= 1.2;
    long fleetOpen = fleet.openConnections();
    std::printf(
        "%3d loops: elapsed %8.1f ms, ideal %8.1f ms, ratio %.2f (target <= 1.20) %s | CPU per target %.3f "
        "ms (user %.3f, kernel %.3f) | "
        "results %zu, orvane %d, antminer %d, no answer %d | open afterwards: machines %ld, scanner sockets "
        "%zu\n",
        loops, elapsedMs, ideal, ratio, ratio <= 1.2 ? "ok" : "OVER",
        (userMs + systemMs) / static_cast<double>(plan.size()), userMs / static_cast<double>(plan.size()),
        systemMs / static_cast<double>(plan.size()), results, summary["orvaneTargets"].get<int>(),
        summary["antminerTargets"].get<int>(), summary["noResponseTargets"].get<int>(), fleetOpen,
        scannerSocketsOpen());
    // The worker's loops share one thread: its CPU time is a floor under the
    // elapsed time that no number of loops lowers.
    std::printf("           one-thread floor (scanner CPU for the run): %.1f ms\n", userMs + systemMs);
  }

  // Parse time of one estats answer.
  std::string estats = FakeMiner::estatsAnswer(FakeFamily::orvaneZ81, anOrvane);
  constexpr int kRounds = 20000;
  std::size_t sink = 0;
  auto p0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) sink += ParseMachineLogUtils::parse(estats).dna->size();
  double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - p0).count() / kRounds;
  std::printf("parse of one estats answer (%zu bytes): %.2f us (target <= 50 us) %s [%zu]\n", estats.size(),
              us, us <= 50 ? "ok" : "OVER", sink % 10);

  return allWithin ? 0 : 2;
}
