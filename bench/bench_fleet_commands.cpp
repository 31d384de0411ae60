// The fleet controller's side of a command batch and of the CSV export, as
// the main loop feels them: the longest gap between two ticks of a 10 ms
// timer while 1,000 results of a batch arrive at once and are counted into
// the summary, and while 2,000 selected rows with 3 KB raw answers are
// exported. Both are held against a 50 ms stall.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_fakes.h"  // the tests' fake screen
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/loop_timer.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/isolate/command_isolate.h"
#include "core/utils/log/logger.h"
#include "support/fake_pc_home_backend.h"
#include "support/pc_home_probe.h"
#include "stall_meter.h"
#include "support/temp_dir.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Log lines also go to standard output; while a figure is measured they go
// nowhere but app.log, as in a desktop session.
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

using bench::StallMeter;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

GridRow selectedRow(std::int64_t id, const std::string& ip) {
  GridRow row = GridRow::object();
  row["id"] = id;
  row["ip"] = ip;
  row["machineType"] = "orvane";
  row["cpu"] = "Z81";
  return row;
}

}  // namespace

int main() {
  IsolatedHome home;
  blockOn(HiCache::preInit());
  setTextLookup([](const std::string& key, const TextParams& params) {
    if (key == "操作成功") return fillTextParams("@count successful", params);
    if (key == "操作失败") return fillTextParams("@count failed", params);
    return fillTextParams(key, params);
  });
  int rc = 0;

  // ---- 1,000 results of one batch, sent in one burst by a scripted worker
  {
    constexpr int kMachines = 1000;
    auto screen = std::make_shared<FakeScreen>();
    auto backend = std::make_shared<FakePcHomeBackend>();
    PcHomeController c(screen, backend);
    for (int i = 0; i < kMachines; ++i)
      probe(c).selectedRows().put(i + 1, selectedRow(i + 1, "127.0.200." + std::to_string(i % 250) + "-" +
                                                               std::to_string(i)));
    probe(c).startCommandWorker() = [](Message payload, WorkerHandle::OnMessage onMessage, CommandIsolateHooks) {
      return startBatchWorker(
          "CommandIsolate",
          [payload](WorkerContext& ctx) -> asio::awaitable<void> {
            int n = 0;
            for (const auto& m : payload["machines"]) {
              const std::string value = n++ % 10 == 0 ? "未响应" : "STATUS=S,When=1,Code=119,Msg=ASC 0 set OK|";
              ctx.send(Message{{"type", "result"},
                               {"results", {Message{{"key", m["ip"]}, {"value", value}}.dump()}}});
            }
            ctx.send(Message{{"type", "done"}, {"elapsedMs", 1}, {"workers", 15}});
            co_return;
          },
          std::move(onMessage));
    };
    double ms = 0;
    double stall = 0;
    {
      QuietStdout quiet;
      StallMeter meter;
      meter.start();
      const auto t0 = std::chrono::steady_clock::now();
      c.onSegmentPressed("1");
      iterateMainLoopUntil([&] { return !screen->snackBars.empty(); });
      ms = msSince(t0);
      stall = meter.stop();
    }
    std::string summary = screen->snackBars[0].text;
    for (auto& ch : summary)
      if (ch == '\n') ch = ',';
    std::printf("batch of %d results: summary (%s) after %.1f ms, main-loop stall %.1f ms (ideal <= 50 ms)\n",
                kMachines, summary.c_str(), ms, stall);
    if (stall > 50) rc = 1;
  }

  // ---- CSV export of 2,000 selected rows with 3 KB raw answers
  {
    constexpr int kRows = 2000;
    auto screen = std::make_shared<FakeScreen>();
    auto backend = std::make_shared<FakePcHomeBackend>();
    PcHomeController c(screen, backend);
    probe(c).loadColumnState();
    std::vector<MachineLogModel> records;
    std::string raw;
    while (raw.size() < 3000) raw += "STATUS=S,When=1700000000,Code=70,Msg=CGMiner stats,Elapsed=86213,\"quoted\"\n";
    for (int i = 0; i < kRows; ++i) {
      MachineLogModel r;
      r.id = i + 1;
      r.ip = "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      r.dna = "0201616367836783";
      r.elapsed = "86213";
      r.worker = "site." + std::to_string(i);
      r.rawLog = raw;
      records.push_back(std::move(r));
    }
    for (const auto& row : probe(c).dataSource().buildRows(records, 1, kRows))
      probe(c).selectedRows().put(row["id"].get<std::int64_t>(), row);
    TempDir folder;
    screen->folders.push_back(folder.path().string());
    double ms = 0;
    double stall = 0;
    {
      QuietStdout quiet;
      StallMeter meter;
      meter.start();
      const auto t0 = std::chrono::steady_clock::now();
      blockOn(probe(c).exportCsv());
      ms = msSince(t0);
      stall = meter.stop();
    }
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) bytes += e.file_size();
    std::printf("CSV export of %d rows (%.1f MB): %.1f ms, main-loop stall %.1f ms (ideal <= 50 ms)\n", kRows,
                static_cast<double>(bytes) / 1e6, ms, stall);
    if (stall > 50) rc = 1;
  }
  WorkerReaper::joinAll();
  return rc;
}
