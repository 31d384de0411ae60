// One monitor-log capture batch of 1,000 fake machines with 20 loops: the
// status query of every machine and the append to its file of the day.
// Prints the batch's time against the ideal, 1,000 times one exchange spread
// over the 20 loops, where one exchange is the mean of a query to each of the
// same machines, one after another. Three rounds of the sequential
// queries, the same queries over 20 loops without files, and the batch; the
// best of each is compared.
//
// The fleet (about 60 % Orvane, 20 % Antminer, 20 % refusing, each answering
// after 5 ms) runs in a child process. Files and app.log go to a temporary
// folder; the figures go to standard output.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/worker.h"
#include "core/utils/hi_constant.h"
#include "core/utils/isolate/monitor_log_isolate.h"
#include "core/utils/tcp/tcp_utils.h"
#include "support/bench_fleet.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

int main() {
  raiseFileLimit();
  ForkedBenchFleet fleet;  // before any thread of this process starts
  if (!fleet.started()) return 1;
  TempDir work("quelt-bench-monitor");
  if (chdir(work.path().c_str()) != 0) return 1;
  const int figures = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);  // log lines still reach app.log
  auto say = [figures](const std::string& s) { (void)!write(figures, s.data(), s.size()); };

  constexpr std::size_t kMachines = 1000;
  constexpr int kLoops = 20;
  auto plan = benchFleetPlan();
  plan.resize(kMachines);
  std::vector<Message> machines;
  for (auto& t : plan)
    machines.push_back(Message{{"ip", t.ip},
                               {"dna", "0201abcd"},
                               {"type", "Z81"},
                               {"machineType", t.kind == BenchFleetKind::antminer ? "antminer" : "orvane"}});

  // One exchange per machine, one after another: the same queries as the batch.
  auto sequential = [&] {
    double ms = 0;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (auto& m : machines) {
            const bool ant = HiConstant::isAntminer(m["machineType"].get<std::string>());
            const auto start = std::chrono::steady_clock::now();
            co_await TcpUtils::sendTcpRequest(m["ip"], 4028, ant ? R"({"command":"stats","new_api":true})" : "estats",
                                              3000, 1000, true);
            ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          }
        },
        asio::detached);
    io.run();
    return ms;
  };
  // The same exchanges over 20 loops, without the files.
  auto parallel = [&] {
    asio::io_context io;
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kLoops; ++k)
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            while (next < machines.size()) {
              auto& m = machines[next++];
              const bool ant = HiConstant::isAntminer(m["machineType"].get<std::string>());
              co_await TcpUtils::sendTcpRequest(m["ip"], 4028, ant ? R"({"command":"stats","new_api":true})" : "estats",
                                                3000, 1000, true);
            }
          },
          asio::detached);
    io.run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  struct Batch {
    double ms = 0;
    WorkerMessages log;
    std::size_t progress = 0;
    std::size_t files = 0;
  };
  // The batch as the schedule runs it, into a folder of its own: every run
  // creates its 1,000 files.
  auto batch = [&](int round) {
    Batch out;
    const auto dir = work.path() / fmt::format("round{}", round);
    MonitorLogIsolatePayload payload(dir.string(), "Documents/machine_logs", "OrvaneMinerLog", machines, kLoops);
    const auto start = std::chrono::steady_clock::now();
    auto worker = WorkerHandle::start(
        "MonitorLogIsolate", [map = payload.toJson()](WorkerContext& ctx) { return monitorLogIsolateEntry(ctx, map); },
        [&](const Message& m) {
          if (m["type"] == "progress")
            ++out.progress;
          else
            out.log.add(m);
        },
        monitorLogIsolateOptions(payload));
    pumpUntil([&] { return out.log.has("done") || out.log.has("error"); }, 600s);
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worker->dispose();
    WorkerReaper::joinAll();
    for (auto& e : std::filesystem::recursive_directory_iterator(dir / "Documents/machine_logs"))
      out.files += e.is_regular_file();
    return out;
  };

  // Rounds of the three, so that all meet the fleet warm and the shared
  // machine's load alike; the best of each is compared.
  constexpr int kRounds = 3;
  double bestSequential = 1e300, bestParallel = 1e300;
  Batch best;
  best.ms = 1e300;
  say(fmt::format("Monitor-log batch: {} machines, {} loops, best of {} rounds\n", kMachines, kLoops, kRounds));
  bool ok = true;
  for (int r = 1; r <= kRounds; ++r) {
    const double seq = sequential();
    const double par = parallel();
    Batch b = batch(r);
    ok = ok && b.log.has("done") && b.files == kMachines;
    say(fmt::format("  round {}: one exchange {:.2f} ms, batch {:.1f} ms (ratio {:.2f}), without files {:.1f} ms\n", r,
                    seq / kMachines, b.ms, b.ms / (seq / kLoops), par));
    bestSequential = std::min(bestSequential, seq);
    bestParallel = std::min(bestParallel, par);
    if (b.ms < best.ms) best = std::move(b);
  }
  const double ideal = bestSequential / kLoops;
  say(fmt::format("  one exchange (mean of {} in a row): {:.2f} ms\n", kMachines, bestSequential / kMachines));
  say(fmt::format("  batch: {:8.1f} ms   ideal (1,000 x one exchange / 20): {:8.1f} ms   ratio {:.2f} (aim: at most 1.2)\n",
                  best.ms, ideal, best.ms / ideal));
  say(fmt::format("  the same exchanges over {} loops without files: {:.1f} ms; worker's own elapsedMs {}\n", kLoops,
                  bestParallel, best.log.has("done") ? best.log.of("done")[0]["elapsedMs"].dump() : "-"));
  say(fmt::format("  files written: {}   progress messages: {}   machine errors: {}\n", best.files, best.progress,
                  best.log.count("machine-error")));
  return ok ? 0 : 1;
}
