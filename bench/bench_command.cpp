// Command batches through the command worker, 15 loops, against the bench
// fleet (1,016 fake machines on 127.0.1.x to 127.0.4.x, each answering after
// 5 ms; see support/bench_fleet.h), which runs in a child process:
//   - LED on, then LED off, to the Orvane fakes over TCP: against the ideal
//     of machines x one exchange / 15;
//   - LED on to the refusing addresses: three tries one second apart each,
//     against machines x 2 s / 15;
//   - LED on to the Antminer fakes over their web interface with the digest
//     login, two sends each: against machines x 2 sends / 15.
// The worker's log lines go to app.log as always; standard output is kept for
// the figures.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/http/http_client.h"
#include "core/utils/isolate/command_isolate.h"
#include "core/utils/log/logger.h"
#include "core/utils/tcp/tcp_utils.h"
#include "support/bench_fleet.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

constexpr int kLoops = 15;

// Log lines also go to standard output; while a batch runs they go nowhere
// but app.log, so the figures stay readable.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    _saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(_saved, STDOUT_FILENO);
    close(_saved);
  }

 private:
  int _saved = -1;
};

template <class F>
double meanMs(int rounds, F one) {
  asio::io_context io;
  double total = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
          auto start = std::chrono::steady_clock::now();
          co_await one();
          total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
      },
      asio::detached);
  io.run();
  return total / rounds;
}

double cpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
}

struct Outcome {
  double cpuMs = 0;
  double elapsedMs = 0;
  std::size_t results = 0;
  std::size_t ok = 0;
};

Outcome runBatch(const std::vector<std::string>& ips, bool antminer, const std::string& command) {
  CommandIsolatePayload p;
  for (const auto& ip : ips) {
    ScanIpModel m;
    m.ip = ip;
    m.port = 4028;
    m.machineType = antminer ? "antminer" : "orvane";
    m.cpuType = antminer ? std::optional<std::string>() : std::optional<std::string>("Z81");
    if (antminer) {
      m.httpUsername = "root";
      m.httpPassword = "root";
    }
    p.machines.push_back(commandMachineToPayload(m));
  }
  p.cmdList = {command};
  p.workerCount = kLoops;
  Outcome out;
  bool over = false;
  CommandIsolateHooks hooks;
  hooks.httpPort = kBenchFleetWebPort;
  QuietStdout quiet;
  auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = cpuMs();
  auto handle = startCommandIsolate(
      p.toJson(),
      [&](const Message& m) {
        if (m["type"] == "result") {
          for (const auto& text : m["results"]) {
            ++out.results;
            auto value = Message::parse(text.get<std::string>())["value"].get<std::string>();
            out.ok += value != "失败" && value != "未响应";
          }
        } else if (m["type"] == "done" || m["type"] == "error") {
          over = true;
        }
      },
      hooks);
  iterateMainLoopUntil([&] { return over; });
  out.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.cpuMs = cpuMs() - cpu0;
  handle->dispose();
  WorkerReaper::joinAll();
  flushLog(10s);
  return out;
}

bool report(const char* what, const Outcome& o, std::size_t machines, double idealMs) {
  const double ratio = o.elapsedMs / idealMs;
  const bool within = ratio <= 1.2;
  std::printf("%-34s %4zu machines: elapsed %8.1f ms, ideal %8.1f ms, ratio %.2f (target <= 1.20) %s | results %zu, "
              "answered %zu | CPU %.1f ms\n",
              what, machines, o.elapsedMs, idealMs, ratio, within ? "ok" : "OVER", o.results, o.ok, o.cpuMs);
  return within;
}

}  // namespace

int main() {
  raiseFileLimit();
  ForkedBenchFleet fleet;
  if (!fleet.started()) return 1;

  std::vector<std::string> orvane, antminer, refused;
  for (auto& t : benchFleetPlan()) {
    if (t.kind == BenchFleetKind::orvane) orvane.push_back(t.ip);
    if (t.kind == BenchFleetKind::antminer) antminer.push_back(t.ip);
    if (t.kind == BenchFleetKind::refused) refused.push_back(t.ip);
  }

  // One exchange and one web send, measured alone.
  const std::string anOrvane = orvane.front();
  const double exchangeMs = meanMs(40, [&]() -> asio::awaitable<void> {
    co_await TcpUtils::sendTcpRequestDetailed(anOrvane, 4028, "ascset|0,led,0-0", 3000, 1000, false);
  });
  const std::string blinkUrl = "http://" + antminer.front() + ":" + std::to_string(kBenchFleetWebPort) + "/cgi-bin/blink.cgi";
  const double sendMs = meanMs(40, [&]() -> asio::awaitable<void> {
    HttpRequest r;
    r.method = "POST";
    r.url = blinkUrl;
    r.body = R"({"blink":false})";
    r.headers.push_back({"Content-Type", "application/json"});
    co_await HttpClient::send(r);  // answered with the challenge: one send
  });
  std::printf("one TCP exchange %.2f ms, one web send %.2f ms, %d loops\n", exchangeMs, sendMs, kLoops);

  bool all = true;
  const double ledIdeal = static_cast<double>(orvane.size()) * exchangeMs / kLoops;
  all &= report("LED on, Orvane over TCP", runBatch(orvane, false, "ascset|0,led,0-1"), orvane.size(), ledIdeal);
  all &= report("LED off, Orvane over TCP", runBatch(orvane, false, "ascset|0,led,0-0"), orvane.size(), ledIdeal);
  all &= report("LED on, Antminer over digest", runBatch(antminer, true, "ascset|0,led,0-1"), antminer.size(),
                static_cast<double>(antminer.size()) * 2 * sendMs / kLoops);
  all &= report("LED on, refusing addresses", runBatch(refused, false, "ascset|0,led,0-1"), refused.size(),
                static_cast<double>(refused.size()) * 2000.0 / kLoops);
  std::printf("open afterwards on the machines' side: %ld\n", fleet.openConnections());
  return all ? 0 : 2;
}
