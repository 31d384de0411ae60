// Firmware upload over HTTP: a 50 MiB file to 8 fake Z83 machines, each of
// which reads its upload at 100 Mbit/s. Prints
//   - the worker with its starting permit of 3 uploads at once, against
//     ceil(8 / 3) = 3 times one upload alone;
//   - the worker with 8 permitted, against 8 parallel `curl -F` processes
//     sending the same file to the same fakes;
//   - the peak memory of the worker's run (the file is streamed from disk).
// The fakes run in a child process and check every upload's SHA-256.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/platform/worker.h"
#include "core/utils/isolate/upgrade_isolate.h"
#include "support/bench_fleet.h"
#include "support/fake_fleet.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

constexpr int kMachines = 8;
constexpr std::size_t kFileBytes = 50u * 1024u * 1024u;
// Comes to 12,500,000 bytes a second, so the 52,428,800 bytes of the file need about 4.2 s at this
// rate; 8 machines in groups of 3, 3 and 2 need about 12.6 s.
constexpr std::size_t kReadRate = 100'000'000 / 8;  // 100 Mbit/s
constexpr int kWebPort = 18081;

// Gives the kB figure of the first line that starts with field, or -1 when none does. Pass the
// colon too, as in "VmRSS:": stol then skips the blanks before the number and stops at the unit.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// The child: 8 fake Z83 machines with a web interface. It writes their
// addresses, then answers each request byte with the number of complete
// uploads whose hash is the one it was given at the start.
struct FleetChild {
  pid_t pid = -1;
  int toChild = -1;
  FILE* fromChild = nullptr;
  std::vector<std::string> ips;

  // Forks the fakes with one pipe each way. The child gets sha through the fork's copy of memory,
  // so the hash must be known before this call. Returns true only once all kMachines addresses
  // have been read back.
  bool start(const std::string& sha) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // Each side closes the pipe ends it doesn't use. If the child kept down[1], its own copy
      // would hold the pipe open and the read loop below would never see end of file.
      close(up[0]);
      close(down[1]);
      raiseFileLimit();
      FakeFleet fleet(8);
      std::string list;
      for (int i = 0; i < kMachines; ++i) {
        FakeMinerOptions o;
        o.family = FakeFamily::orvaneZ83;
        o.httpPort = kWebPort;
        auto& m = fleet.add(o);
        m.setUploadBehaviour({.bytesPerSecond = kReadRate});
        list += m.ip() + "\n";
      }
      (void)!write(up[1], list.data(), list.size());
      char c;
      while (read(down[0], &c, 1) == 1) {
        // Counted afresh over the uploads each fake lists, so a reply is a running total and not
        // the number since the last request.
        int exact = 0;
        for (int i = 0; i < kMachines; ++i)
          for (auto& u : fleet[i].uploads()) exact += u.complete && u.sha256 == sha;
        std::string reply = fmt::format("{}\n", exact);
        (void)!write(up[1], reply.data(), reply.size());
      }
      // Leaves without running the exit handlers or flushing the stdio buffers copied from the
      // parent.
      _exit(0);
    }
    // With the parent's copy of up[1] closed, fgets returns null if the child ends early, and
    // start gives false instead of blocking.
    close(up[1]);
    close(down[0]);
    toChild = down[1];
    fromChild = fdopen(up[0], "r");
    char line[128];
    for (int i = 0; i < kMachines && std::fgets(line, sizeof line, fromChild); ++i)
      ips.emplace_back(line, std::strcspn(line, "\n"));
    return static_cast<int>(ips.size()) == kMachines;
  }
  int exactUploads() {
    (void)!write(toChild, "?", 1);
    char line[64] = {};
    if (!std::fgets(line, sizeof line, fromChild)) return -1;
    return std::atoi(line);
  }
  // The order matters: closing toChild ends the child's read loop, and only then can waitpid
  // return. The pid test also keeps a failed or missing fork from waiting on -1, which means any
  // child.
  ~FleetChild() {
    if (toChild >= 0) close(toChild);
    if (fromChild) std::fclose(fromChild);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Runs one worker over the given machines and returns the seconds from its start to its "done" or
// "error" message. The wait pumps the main loop and gives up after 600 s.
double workerUpload(const std::string& file, const std::vector<std::string>& ips, int permitted) {
  UpgradeIsolatePayload p;
  p.gen = 1;
  p.firmwareFilePath = file;
  p.httpWorkerCount = permitted;
  for (auto& ip : ips)
    p.httpMachines.push_back(Message{{"ip", ip}, {"port", 4028}, {"cpuType", "Z83"}, {"machineType", "orvane"}});
  UpgradeIsolateOptions options;
  options.httpPort = kWebPort;
  options.rebootStagger = 0ms;
  WorkerMessages log;
  const auto start = std::chrono::steady_clock::now();
  auto worker = WorkerHandle::start(
      "UpgradeIsolate", [p, options](WorkerContext& ctx) { return upgradeIsolateEntry(ctx, p, options); },
      [&](const Message& m) {
        // Progress messages are dropped so that they don't pile up in log and count towards the
        // measured memory.
        if (m["type"] != "progress") log.add(m);
      });
  pumpUntil([&] { return log.has("done") || log.has("error"); }, 600s);
  // Read before the worker is torn down, so the teardown isn't part of the result.
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The message callback refers to log, so the worker has to be finished with before this function
  // returns.
  worker->dispose();
  WorkerReaper::joinAll();
  for (auto& r : log.of("result"))
    if (r["results"][0].get<std::string>().find("Success") == std::string::npos)
      std::fprintf(stderr, "upload failed: %s\n", r.dump().c_str());
  return s;
}

double curlUploads(const std::string& file, const std::vector<std::string>& ips) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (auto& ip : ips) {
    pid_t pid = fork();
    if (pid == 0) {
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      dup2(devNull, 2);
      const std::string url = fmt::format("http://{}:{}/upload", ip, kWebPort);
      const std::string form = "file=@" + file;
      // No shell is involved, so the * reaches curl as it is and turns off proxies for every host.
      execlp("curl", "curl", "-s", "--noproxy", "*", "-F", form.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  // The order of waiting doesn't matter: the time runs until the slowest upload has ended.
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  raiseFileLimit();
  TempDir work("quelt-bench-upload");
  const auto file = (work.path() / "firmware.bmu").string();
  std::string sha;
  {
    // The fixed seed gives the same bytes on every run. The block frees the 50 MiB string before
    // the fork and before the memory baseline is taken.
    std::mt19937 rng(7);
    std::string bytes(kFileBytes, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before anything reads it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    sha = sha256Hex(bytes);
  }
  FleetChild fleet;  // before any thread of this process starts
  if (!fleet.start(sha)) {
    std::fprintf(stderr, "the fake fleet did not start\n");
    return 1;
  }
  if (chdir(work.path().c_str()) != 0) return 1;
  const int figures = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);  // log lines still reach app.log
  auto say = [figures](const std::string& s) { (void)!write(figures, s.data(), s.size()); };

  // Resets the peak (VmHWM) to the present size; otherwise it would still include the string the
  // file was made from.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rssBefore = statusKb("VmRSS:");
  const double one = workerUpload(file, {fleet.ips[0]}, 3);
  const double three = workerUpload(file, fleet.ips, 3);
  const double eight = workerUpload(file, fleet.ips, 8);
  const long peakKb = statusKb("VmHWM:") - rssBefore;
  // Expects 1 + 8 + 8 = 17 here, from the three worker runs; after curl the total should be 25,
  // and the difference of 8 is curl's share.
  const int exactByWorker = fleet.exactUploads();
  const double curl = curlUploads(file, fleet.ips);
  const int exactInAll = fleet.exactUploads();

  say(fmt::format("HTTP upload of {} MiB to {} fakes reading at 100 Mbit/s each\n", kFileBytes >> 20, kMachines));
  say(fmt::format("  one upload alone:                {:6.2f} s   ({:.1f} Mbit/s)\n", one, kFileBytes * 8 / one / 1e6));
  say(fmt::format("  worker, 3 permitted, 8 machines: {:6.2f} s   ideal ceil(8/3) x one = {:6.2f} s   ratio {:.2f}\n",
                  three, 3 * one, three / (3 * one)));
  say(fmt::format("  worker, 8 permitted, 8 machines: {:6.2f} s   8 parallel curl -F: {:6.2f} s   ratio {:.2f}\n",
                  eight, curl, eight / curl));
  say(fmt::format("  peak memory of the worker's runs: {:.1f} MB (the file is {} MiB)\n", peakKb / 1024.0,
                  kFileBytes >> 20));
  say(fmt::format("  uploads byte-exact at the fakes: {} of {} by the worker, {} of {} by curl\n", exactByWorker,
                  1 + 2 * kMachines, exactInAll - exactByWorker, kMachines));
  // Only the worker's byte-exact count decides the exit status; the times, the memory and curl's
  // count are just printed.
  return exactByWorker == 1 + 2 * kMachines ? 0 : 1;
}
