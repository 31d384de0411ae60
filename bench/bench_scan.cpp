// Scans of a fleet of 1,016 fake machines on 127.0.1.x to 127.0.4.x: about
// 60 % Orvane, 20 % Antminer and 20 % addresses that refuse; each machine
// answers after a fixed 5 ms, NUL-terminated. Then the same fleet as a slow
// site, on 127.0.5.x to 127.0.8.x, whose machines answer after 50 ms.
//
// The fleets run in child processes, so the CPU time measured here is the
// scanner's alone (with what the kernel does for its side of each loopback
// connection). For 30 and 200 loops it prints the elapsed time beside the
// ideal for that concurrency (the exchanges each target needs, times the
// measured time of one exchange, spread over the loops), the CPU time per
// target and the connections left open afterwards; each figure is the best
// of a few runs, since other work on the machine only ever adds to it. Then
// the slow site at 30 loops, and the parse time of one estats answer.
//
// Targets: CPU per target <= 0.3 ms on the fast site; the slow site within
// 1.05 of its ideal. The fast site's ratios are reported beside their ideal,
// without a target.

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
Cpu cpuSeconds(int who = RUSAGE_SELF) {
  rusage ru{};
  getrusage(who, &ru);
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

struct Run {
  double elapsedMs = 0, idealMs = 0, userMs = 0, systemMs = 0, mainMs = 0;
  long switches = 0;
  std::size_t results = 0;
  Message summary;
  double ratio() const { return elapsedMs / idealMs; }
  double cpuPerTarget(std::size_t n) const { return (userMs + systemMs) / static_cast<double>(n); }
};

struct Fleet {
  std::vector<Message> targets;
  std::size_t orvane = 0, antminer = 0, refused = 0;
  double answerMs = 0, refusedMs = 0;
  // The time every exchange of the scan takes, one after another: an Orvane
  // target needs 4 exchanges (estats, version, pools, network), an Antminer 3
  // (estats, stats, pools), a refusing address 2 refusals.
  double work() const {
    return static_cast<double>(orvane * 4 + antminer * 3) * answerMs + static_cast<double>(refused * 2) * refusedMs;
  }
};

Fleet describe(int firstBlock) {
  Fleet f;
  std::string anOrvane, aRefused;
  for (auto& t : benchFleetPlan(firstBlock)) {
    f.targets.push_back(scanTargetToPayload(t.ip, 4028));
    if (t.kind == BenchFleetKind::orvane) ++f.orvane, anOrvane = t.ip;
    if (t.kind == BenchFleetKind::antminer) ++f.antminer;
    if (t.kind == BenchFleetKind::refused) ++f.refused, aRefused = t.ip;
  }
  f.answerMs = meanExchangeMs(anOrvane, "estats", 20);
  f.refusedMs = meanExchangeMs(aRefused, "estats", 20);
  return f;
}

long contextSwitches() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_nvcsw + ru.ru_nivcsw;
}

Run scan(const Fleet& fleet, int loops, std::int64_t gen) {
  Run r;
  bool done = false;
  ScanIsolateHost host([&](const Message& m) {
    if (m["type"] == "result") ++r.results;
    if (m["type"] == "done") {
      done = true;
      r.summary = m["summary"];
    }
  });
  blockOn(host.ensureStarted());  // the worker's start is not part of a scan
  Cpu cpu0 = cpuSeconds();
  Cpu main0 = cpuSeconds(RUSAGE_THREAD);
  long sw0 = contextSwitches();
  auto t0 = std::chrono::steady_clock::now();
  blockOn(host.startScan(ScanTuning{}, {"orvane", "antminer"}, gen, fleet.targets, loops));
  iterateMainLoopUntil([&] { return done; });
  r.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  Cpu cpu1 = cpuSeconds();
  Cpu main1 = cpuSeconds(RUSAGE_THREAD);
  r.mainMs = (main1.user + main1.system - main0.user - main0.system) * 1000.0;
  r.switches = contextSwitches() - sw0;
  r.userMs = (cpu1.user - cpu0.user) * 1000.0;
  r.systemMs = (cpu1.system - cpu0.system) * 1000.0;
  r.idealMs = fleet.work() / loops;
  host.dispose();
  WorkerReaper::joinAll();
  return r;
}

// The best of a few runs: the lowest CPU time and the lowest elapsed time.
Run best(const Fleet& fleet, int loops, int repeats, std::int64_t& gen) {
  Run b;
  for (int i = 0; i < repeats; ++i) {
    Run r = scan(fleet, loops, ++gen);
    if (i == 0 || r.userMs + r.systemMs < b.userMs + b.systemMs) {
      double keepElapsed = i == 0 ? r.elapsedMs : std::min(b.elapsedMs, r.elapsedMs);
      b = r;
      b.elapsedMs = keepElapsed;
    } else {
      b.elapsedMs = std::min(b.elapsedMs, r.elapsedMs);
    }
  }
  return b;
}

// cpuOk: "" when the run has no CPU target.
void print(const char* label, int loops, const Run& r, std::size_t targets, long fleetOpen, const char* ratioTarget,
           bool ratioOk, const char* cpuOk) {
  const double n = static_cast<double>(targets);
  std::printf(
      "%s %3d loops: elapsed %8.1f ms, ideal %8.1f ms, ratio %.2f%s%s | CPU per target %.3f ms (user %.3f, kernel "
      "%.3f, of which the main loop %.3f%s) %s | context switches per target %.2f | results %zu, "
      "orvane %d, antminer %d, no answer "
      "%d | open afterwards: machines %ld, scanner sockets %zu\n",
      label, loops, r.elapsedMs, r.idealMs, r.ratio(), ratioTarget, *ratioTarget ? (ratioOk ? " ok" : " OVER") : "",
      r.cpuPerTarget(targets), r.userMs / n, r.systemMs / n, r.mainMs / n, *cpuOk ? "; target <= 0.300" : "", cpuOk,
      static_cast<double>(r.switches) / n, r.results, r.summary["orvaneTargets"].get<int>(),
      r.summary["antminerTargets"].get<int>(), r.summary["noResponseTargets"].get<int>(), fleetOpen,
      scannerSocketsOpen());
}

}  // namespace

int main() {
  raiseFileLimit();
  // Both fleets before any thread of this process starts.
  ForkedBenchFleet fastFleet;
  ForkedBenchFleet slowFleet(50ms, 5);
  if (!fastFleet.started() || !slowFleet.started()) return 1;

  const Fleet fast = describe(1);
  const Fleet slow = describe(5);
  std::printf(
      "fleet: %zu targets (%zu Orvane, %zu Antminer, %zu refusing); one exchange %.2f ms, one refusal %.3f ms; "
      "slow site: one exchange %.2f ms\n",
      fast.targets.size(), fast.orvane, fast.antminer, fast.refused, fast.answerMs, fast.refusedMs, slow.answerMs);

  bool ok = true;
  std::int64_t gen = 0;
  for (int loops : {30, 200}) {
    Run r = best(fast, loops, 3, gen);
    bool cpuOk = r.cpuPerTarget(fast.targets.size()) <= 0.3;
    ok = ok && cpuOk;
    print("fast site", loops, r, fast.targets.size(), fastFleet.openConnections(), "", true, cpuOk ? "ok" : "OVER");
  }
  {
    Run r = best(slow, 30, 2, gen);
    bool ratioOk = r.ratio() <= 1.05;
    ok = ok && ratioOk;
    print("slow site", 30, r, slow.targets.size(), slowFleet.openConnections(), " (target <= 1.05)", ratioOk, "");
  }

  // Parse time of one estats answer.
  std::string estats = FakeMiner::estatsAnswer(FakeFamily::orvaneZ81, "127.0.1.2");
  constexpr int kRounds = 20000;
  std::size_t sink = 0;
  auto p0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) sink += ParseMachineLogUtils::parse(estats).dna->size();
  double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - p0).count() / kRounds;
  std::printf("parse of one estats answer (%zu bytes): %.2f us (target <= 50 us) %s [%zu]\n", estats.size(),
              us, us <= 50 ? "ok" : "OVER", sink % 10);

  return ok ? 0 : 2;
}
