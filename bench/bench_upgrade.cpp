// Firmware upgrade of Z81 machines over TCP: a 2 MiB image (1,614 chunks of
// 1300 bytes, then the reboot) sent to one fake machine alone, then to 20
// fakes at once (batch stagger set to 0), the best of three rounds each. Prints the throughput of the 20
// against the one alone (ideal 20 x), the peak memory of the whole run
// against the image's hex size (target: under 3 x, whatever the number of
// machines), the longest main-loop stall (target: 50 ms) and whether every
// fake put the image together byte for byte; then the time, peak memory and
// main-loop stall of reading and chunking a 50 MiB image on a thread.
//
// The fakes run in a child process, so they never compete with the worker
// for CPU time. Log lines go to app.log in a temporary folder; the figures go
// to standard output.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/main_loop.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/upgrade_isolate.h"
#include "core/utils/log/logger.h"
#include "cpu_time.h"
#include "support/bench_fleet.h"
#include "support/fake_fleet.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

constexpr int kMachines = 20;
constexpr std::size_t kImageBytes = 2 * 1024 * 1024;
constexpr int kRounds = 3;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The child: 20 fake Z81 machines. It writes their addresses, one a line,
// then answers each "s" with the SHA-256 of every machine's image (or "-").
struct FleetChild {
  pid_t pid = -1;
  int toChild = -1;
  FILE* fromChild = nullptr;
  std::vector<std::string> ips;

  bool start() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      raiseFileLimit();
      FakeFleet fleet(8);
      std::string list;
      for (int i = 0; i < kMachines; ++i) list += fleet.add(FakeFamily::orvaneZ81).ip() + "\n";
      (void)!write(up[1], list.data(), list.size());
      char c;
      while (read(down[0], &c, 1) == 1) {
        std::string reply;
        for (int i = 0; i < kMachines; ++i) {
          auto image = fleet[i].upgradeImage();
          reply += (image.complete && image.errors.empty() ? image.sha256 : "-") + "\n";
        }
        (void)!write(up[1], reply.data(), reply.size());
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    toChild = down[1];
    fromChild = fdopen(up[0], "r");
    char line[128];
    for (int i = 0; i < kMachines && std::fgets(line, sizeof line, fromChild); ++i)
      ips.emplace_back(line, std::strcspn(line, "\n"));
    return static_cast<int>(ips.size()) == kMachines;
  }
  std::vector<std::string> images() {
    (void)!write(toChild, "s", 1);
    std::vector<std::string> out;
    char line[128];
    for (int i = 0; i < kMachines && std::fgets(line, sizeof line, fromChild); ++i)
      out.emplace_back(line, std::strcspn(line, "\n"));
    return out;
  }
  ~FleetChild() {
    if (toChild >= 0) close(toChild);
    if (fromChild) std::fclose(fromChild);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// The longest gap between two turns of a 5 ms main-loop timer.
struct StallMeter {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double worstMs = 0;
  bool on = true;
  void tick() {
    if (!on) return;
    auto now = std::chrono::steady_clock::now();
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    runAfter(5ms, [this] { tick(); });
  }
};

struct Run {
  double seconds = 0;
  std::size_t results = 0;
  std::size_t progress = 0;
};

Run upgrade(const UpgradeCommandList& cmds, const std::vector<std::string>& ips) {
  UpgradeIsolatePayload p;
  p.gen = 1;
  p.cmdList = cmds;
  for (auto& ip : ips)
    p.tcpMachines.push_back(Message{{"ip", ip}, {"port", 4028}, {"cpuType", "Z81"}, {"machineType", "orvane"}});
  UpgradeIsolateOptions options;
  options.rebootStagger = 0ms;
  WorkerMessages log;
  Run run;
  const auto start = std::chrono::steady_clock::now();
  auto worker = WorkerHandle::start(
      "UpgradeIsolate", [p, options](WorkerContext& ctx) { return upgradeIsolateEntry(ctx, p, options); },
      [&](const Message& m) {
        if (m["type"] == "progress")
          ++run.progress;  // counted, not kept: a real session keeps only the latest per machine
        else
          log.add(m);
      },
      upgradeWorkerOptions(p));
  pumpUntil([&] { return log.has("done") || log.has("error"); }, 600s);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.results = log.count("result");
  worker->dispose();
  WorkerReaper::joinAll();
  return run;
}

}  // namespace

int main() {
  raiseFileLimit();
  FleetChild fleet;  // before any thread of this process starts
  if (!fleet.start()) {
    std::fprintf(stderr, "the fake fleet did not start\n");
    return 1;
  }
  TempDir work("quelt-bench-upgrade");
  if (chdir(work.path().c_str()) != 0) return 1;
  // The worker's log lines would drown the figures: they still go to app.log.
  const int figures = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  auto say = [figures](const std::string& s) { (void)!write(figures, s.data(), s.size()); };

  std::string expectedSha;
  const auto file = work.path() / "firmware.bmu";
  {
    std::mt19937 rng(42);
    std::string image(kImageBytes, '\0');
    for (auto& c : image) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    expectedSha = sha256Hex(image);
  }

  StallMeter stall;
  stall.tick();
  pumpFor(50ms);
  resetPeakRss();
  const long rssBefore = statusKb("VmRSS:");
  const auto chunks = readUpgradeChunkCommands(file, 0x5EED1234u);
  std::size_t hexBytes = 0;
  for (auto& c : *chunks) hexBytes += c.size();
  const auto cmds = UpgradeCommandList::withReboot(chunks);

  // Best of three rounds each: the machine is shared, and one round of a
  // second is easily slowed by another process. Every round sends the whole
  // image again (chunk 2 starts a new one on each fake).
  const std::string load = loadAverage();
  Run one, all;
  bool oneExact = true;
  double cpu = 0, fleetCpu = 0;
  std::vector<std::string> images;
  for (int round = 0; round < kRounds; ++round) {
    const Run r = upgrade(cmds, {fleet.ips[0]});
    oneExact = oneExact && fleet.images()[0] == expectedSha;
    if (round == 0 || r.seconds < one.seconds) one = r;
  }
  for (int round = 0; round < kRounds; ++round) {
    const double cpuBefore = quelt::bench::cpuSecondsOf(0), fleetCpuBefore = quelt::bench::cpuSecondsOf(fleet.pid);
    const Run r = upgrade(cmds, fleet.ips);
    cpu += quelt::bench::cpuSecondsOf(0) - cpuBefore;
    fleetCpu += quelt::bench::cpuSecondsOf(fleet.pid) - fleetCpuBefore;
    const auto roundImages = fleet.images();
    if (round == 0 || r.seconds < all.seconds) all = r;
    if (round == 0) images = roundImages;
    for (int i = 0; i < kMachines; ++i)
      if (roundImages[static_cast<std::size_t>(i)] != expectedSha) images[static_cast<std::size_t>(i)] = "-";
  }
  const double exchanges = static_cast<double>(kRounds) * kMachines * static_cast<double>(cmds.size());
  flushLog(10s);
  const long peakKb = statusKb("VmHWM:") - rssBefore;
  const double upgradeStallMs = stall.worstMs;

  // A 50 MiB image read and chunked off the main loop, as the session does.
  const auto bigFile = work.path() / "big.bmu";
  {
    std::mt19937 rng(43);
    std::string image(50u << 20, '\0');
    for (auto& c : image) c = static_cast<char>(rng());
    std::ofstream(bigFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  pumpFor(50ms);
  stall.worstMs = 0;
  stall.last = std::chrono::steady_clock::now();
  resetPeakRss();
  const long rssBeforeBig = statusKb("VmRSS:");
  UpgradeChunkCommands big;
  std::atomic<bool> chunked{false};
  const auto chunkStart = std::chrono::steady_clock::now();
  std::jthread reader([&] {
    big = readUpgradeChunkCommands(bigFile, 7);
    chunked = true;
  });
  pumpUntil([&] { return chunked.load(); }, 120s);
  const double chunkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - chunkStart).count();
  reader.join();
  const long bigPeakKb = statusKb("VmHWM:") - rssBeforeBig;
  std::size_t bigHex = 0;
  for (auto& c : *big) bigHex += c.size();
  const double bigStallMs = stall.worstMs;
  stall.on = false;

  int exact = 0;
  for (auto& sha : images) exact += sha == expectedSha;
  const double speedup = one.seconds * kMachines / all.seconds;
  say(fmt::format("Z81 TCP upgrade, {} bytes in {} chunks ({} bytes of chunk commands)\n", kImageBytes,
                  chunks->size(), hexBytes));
  say(fmt::format("  best of {} rounds each; {} cores, load average before: {}\n", kRounds,
                  std::thread::hardware_concurrency(), load));
  say(fmt::format("  one machine alone:   {:7.2f} s  {:6.2f} MB/s of image  (image exact: {})\n", one.seconds,
                  kImageBytes / one.seconds / 1e6, oneExact ? "yes" : "NO"));
  say(fmt::format("  {} machines at once: {:7.2f} s  {:6.2f} MB/s of image  ({}/{} images exact, {} results)\n",
                  kMachines, all.seconds, kMachines * kImageBytes / all.seconds / 1e6, exact, kMachines, all.results));
  say(fmt::format("  CPU time of the 20 at once: {:.2f} s in this process, {:.2f} s in the fakes' process a round\n",
                  cpu / kRounds, fleetCpu / kRounds));
  say(fmt::format("  CPU per exchange (a fresh connection each): {:.0f} us in this process, {:.0f} us in the fakes\n",
                  cpu / exchanges * 1e6, fleetCpu / exchanges * 1e6));
  say(fmt::format("  throughput of {} against one alone: {:5.1f} x   (ideal {} x)\n", kMachines, speedup, kMachines));
  say(fmt::format("  peak memory of the run: {:.1f} MB = {:.2f} x the hex size   (target under 3 x)\n",
                  peakKb / 1024.0, peakKb * 1024.0 / static_cast<double>(hexBytes)));
  say(fmt::format("  progress messages to the main loop: {} ({} per machine)\n", all.progress,
                  all.progress / kMachines));
  say(fmt::format("  longest main-loop stall: {:.1f} ms   (target at most 50 ms)\n", upgradeStallMs));
  say(fmt::format("50 MiB image read and chunked on a thread: {:.2f} s, {} chunks, {:.1f} MB of chunk commands\n",
                  chunkSeconds, big->size(), bigHex / 1e6));
  say(fmt::format("  peak memory {:.1f} MB = {:.2f} x the hex size (target under 3 x); longest main-loop stall {:.1f} ms\n",
                  bigPeakKb / 1024.0, bigPeakKb * 1024.0 / static_cast<double>(bigHex), bigStallMs));
  return exact == kMachines ? 0 : 1;
}
