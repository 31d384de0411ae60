// Machine-record table at fleet size: 100,000 records with raw answers of
// about 3 KB. Prints each figure beside its target.
//
//   bench_machine_log_dao [record count] [database file to keep and reuse]

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/db/db_support.h"
#include "core/db/hi_db_manager.h"
#include "core/db/machine_log_dao.h"
#include "core/platform/task.h"
#include "support/temp_dir.h"

using namespace quelt;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// Counts the figures that missed their target. report() raises it and main prints it in the last
// line; the exit status is 0 either way, so a script has to read the output.
int failures = 0;

// A figure equal to its target still passes. The flush makes each line appear as soon as it is
// measured, even when the output goes to a pipe.
void report(const std::string& what, double ms, double targetMs) {
  bool ok = ms <= targetMs;
  if (!ok) ++failures;
  std::printf("%-78s %9.1f ms   target <= %6.0f ms   %s\n", what.c_str(), ms, targetMs, ok ? "ok" : "SLOW");
  std::fflush(stdout);
}

// Runs f once and returns when f does, so asynchronous work has to be waited for inside f with
// blockOn; otherwise only its start would be timed. The steady clock keeps changes of the system
// time out of the figure.
template <class F>
double timeIt(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return Ms(std::chrono::steady_clock::now() - t0).count();
}

// The loop stops at the first pair that reaches 3,000 bytes. A pair adds at most 18, so an answer
// is 3,000 to 3,017 bytes long.
std::string rawAnswer(std::mt19937& rng, int i) {
  // An estats-like answer: many TOKEN[value] pairs, about 3 KB.
  static const char* tokens[] = {"Ver", "DNA", "Elapsed", "MH", "Temp", "TMax", "TAvg", "Fan1", "Fan2", "FanR",
                                 "PS", "GHSspd", "GHSavg", "Freq", "Led", "MGHS", "MTmax", "PVT_T0", "SoftOFF", "ECHU"};
  std::string s = "STATUS=S,When=1700000000,Code=70,Msg=CGMiner stats,Description=cgminer 4.11.1|STATS=0,ID=AVA100,";
  std::uniform_int_distribution<int> d(0, 99999);
  while (s.size() < 3000) {
    // The 20 has to match the number of entries in tokens.
    s += tokens[d(rng) % 20];
    s += "[" + std::to_string(d(rng)) + "." + std::to_string(i % 97) + "] ";
  }
  return s;
}

// Nearly every field follows from i alone; only the hash rate and the raw answer draw on rng. The
// same i therefore gives the same ip and dna again, which the replacing batches in main build on.
MachineLogModel makeRecord(std::mt19937& rng, int i, const std::string& place) {
  static const char* types[] = {"S19", "S21", "A1346", "A1566", "T21"};
  static const char* cpus[] = {"Z81", "Z83", "Z81", "Z82"};
  static const char* states[] = {"In Work", "In_Idle", "In Work", "In Work"};
  std::uniform_real_distribution<double> hash(50.0, 250.0);
  MachineLogModel m;
  m.placeId = place;
  // Spreads i over the last three octets: 70000 gives 10.1.17.112. Addresses repeat only after
  // 16,777,216 records.
  m.ip = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
  m.dna = "DNA" + std::to_string(1000000 + i);
  m.ver = "2024-0" + std::to_string(i % 9 + 1) + "-01";
  m.type = types[i % 5];
  // cpu and workState both go by i % 4, so they are tied: each In_Idle record is a Z83. The type
  // goes by i % 5 and so meets every cpu.
  m.cpu = cpus[i % 4];
  m.workState = states[i % 4];
  m.softoff = i % 7 == 0 ? "5" : "0";
  m.workmode = std::to_string(i % 3);
  m.worklevel = std::to_string(i % 5);
  m.worker = "farm" + std::to_string(i % 40) + "." + std::to_string(i);
  m.machineType = i % 10 == 0 ? "antminer" : "orvane";
  m.ipProtocol = i % 2 ? "D" : "S";
  m.execType = i % 13 == 0 ? "E1,E4" : "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", hash(rng));
  m.ghsspd = buf;
  m.ghsavg = buf;
  m.temp = std::to_string(30 + i % 40);
  m.tmax = std::to_string(60 + i % 30);
  m.tavg = std::to_string(55 + i % 30);
  m.elapsed = std::to_string(3600 + i * 7);
  m.fan1 = m.fan2 = m.fan3 = m.fan4 = "4200";
  m.fanr = "60";
  m.mac = "AA:BB:CC:" + std::to_string(i % 100);
  m.pool1Url = "stratum+tcp://pool.example:3333";
  m.pool1StratumActive = 1;
  m.updateAt = 1700000000000 + i;
  m.rawLog.emplace(rawAnswer(rng, i));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::stoi(argv[1]) : 100000;
  test::TempDir dir("quelt-bench");
  const std::filesystem::path dbFile =
      argc > 2 ? std::filesystem::path(argv[2]) : dir.path() / "machine_log_table.db";
  // Has to be looked up before openAt, since opening a database can create its file and a new one
  // would then pass for a filled one.
  const bool reuse = argc > 2 && std::filesystem::exists(dbFile);
  std::string place = "place-A";
  // The lambda refers to the local place, so the source is cleared at the end of main, before
  // place goes away.
  setCurrentPlaceIdSource([&] { return place; });

  auto manager = blockOn(HiDBManager::openAt(dbFile));
  MachineLogDao dao(manager);
  blockOn(dao.ensureSchema());

  // The fixed seed makes repeated runs write the same data. A reused file skips the fill and its
  // draws, so the later batches then get other random values.
  std::mt19937 rng(42);
  std::printf("filling %d records ...\n", total);
  double fillMs = timeIt([&] {
    // Nothing compares total with what a reused file holds, yet total still sets the ids of the
    // batches and the split into two places below.
    if (reuse) return;
    for (int from = 0; from < total; from += 5000) {
      std::vector<MachineLogModel> chunk;
      // The min cuts the last chunk short: 12,000 records go in as 5,000, 5,000 and 2,000. Chunks
      // also bound the memory, at about 15 MB of raw answers each.
      for (int i = from; i < std::min(total, from + 5000); ++i) chunk.push_back(makeRecord(rng, i, place));
      blockOn(dao.saveBatchMachineLog(std::move(chunk)));
    }
  });
  {
    // A scan's writes are copied into the file in the background; the figures
    // below are for a table at rest.
    auto job = manager->run([](SqliteConnection& db) { db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    // blockOn is given a Task, so this small coroutine wraps the Completion. Taken as a parameter,
    // it lives in the coroutine's own frame.
    blockOn([](Completion<void> j) -> Task<void> { co_await j; }(job));
  }
  std::printf("filled in %.0f ms (%.1f MB)\n\n", fillMs,
              static_cast<double>(std::filesystem::file_size(dbFile)) / 1e6);

  MachineGridFilterModel filter;
  filter.workModes = {"NormalMode", "PowerMode"};
  filter.types = {"S19", "S21", "A1346"};

  double worstPage = 0;
  for (int pageSize : {500, 2000}) {
    for (auto sortField : {std::optional<std::string>("ip"), std::optional<std::string>("ghsspd"),
                           std::optional<std::string>()}) {
      for (bool filtered : {false, true}) {
        std::optional<MachineGridFilterModel> f = filtered ? std::optional(filter) : std::nullopt;
        auto count = blockOn(dao.selectCount(f, std::nullopt));
        // Rounds up: 1,001 rows at 500 a page make 3 pages. With 100,000 rows at 2,000 there are
        // 50, and the middle one is 25.
        int pages = static_cast<int>((count + pageSize - 1) / pageSize);
        for (auto [label, page] : {std::pair{"first", 1}, std::pair{"middle", (pages + 1) / 2}, std::pair{"last", pages}}) {
          std::size_t rows = 0;
          double ms = timeIt([&] {
            rows = blockOn(dao.getMachineLogList(page, std::nullopt, f, pageSize, "desc", sortField)).size();
            // The result is dropped; the count is here for its cost, as the figure covers a page
            // and its count together.
            blockOn(dao.selectCount(f, std::nullopt));
          });
          worstPage = std::max(worstPage, ms);
          char what[160];
          std::snprintf(what, sizeof what, "page+count size %d %-6s sort %-7s %s (%zu rows)", pageSize, label,
                        sortField.value_or("default").c_str(), filtered ? "filter" : "all   ", rows);
          report(what, ms, 250);
        }
      }
    }
  }

  {
    // A scan first deletes its place's rows, so its slices insert new rows;
    // a detail read or a compact scan may replace existing ones. One save is
    // a few milliseconds, so the figure is the median of five.
    auto median = [&](auto makeBatch, const char* what) {
      std::vector<double> ms;
      for (int run = 0; run < 5; ++run) {
        auto batch = makeBatch(run);
        ms.push_back(timeIt([&] { blockOn(dao.saveBatchMachineLog(std::move(batch))); }));
      }
      std::sort(ms.begin(), ms.end());
      char label[120];
      std::snprintf(label, sizeof label, "%s (median of 5; %.1f..%.1f)", what, ms.front(), ms.back());
      report(label, ms[2], 15);
    };
    median(
        [&](int run) {
          std::vector<MachineLogModel> b;
          // The fill stops at total - 1, so these numbers give DNAs it never used; by default run
          // 2 makes records 100200 to 100299.
          for (int i = 0; i < 100; ++i) b.push_back(makeRecord(rng, total + run * 100 + i, place));
          return b;
        },
        "batch save of 100 new records");
    median(
        [&](int run) {
          std::vector<MachineLogModel> b;
          // The stride of 997 scatters the batch over the table instead of hitting neighbouring
          // rows: by default run 1 with i = 5 gives 105 * 997 % 100000 = 4685.
          for (int i = 0; i < 100; ++i) b.push_back(makeRecord(rng, (run * 100 + i) * 997 % total, place));
          return b;
        },
        "batch save of 100 records replacing stored ones");

    // Machines that report no DNA are kept one row per place and address; a
    // site with many of them must not pay for all of them on every save.
    constexpr int kDnaLess = 20000;
    // The 127.x addresses stay apart from the 10.x ones of makeRecord, so these rows meet only
    // each other; i = 300 gives 127.100.1.44.
    auto dnaLess = [&](int i) {
      auto m = makeRecord(rng, i, place);
      m.dna.reset();
      m.ip = "127." + std::to_string(100 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
             std::to_string(i % 256);
      return m;
    };
    const double fillDnaLess = timeIt([&] {
      for (int from = 0; from < kDnaLess; from += 1000) {
        std::vector<MachineLogModel> chunk;
        for (int i = from; i < from + 1000; ++i) chunk.push_back(dnaLess(i));
        blockOn(dao.saveBatchMachineLog(std::move(chunk)));
      }
    });
    std::printf("stored %d records without a DNA in %.0f ms\n", kDnaLess, fillDnaLess);
    median(
        [&](int run) {
          std::vector<MachineLogModel> b;
          // 197 shares no factor with 20,000, so the 500 records of the five runs are all
          // different ones.
          for (int i = 0; i < 100; ++i) b.push_back(dnaLess((run * 100 + i) * 197 % kDnaLess));
          return b;
        },
        "batch save of 100 records without a DNA replacing stored ones");
  }

  report("nine filter-option queries (counts)", timeIt([&] { blockOn(dao.getGridFilterOptionCounts(std::nullopt)); }),
         1000);
  report("nine filter-option queries (distinct)",
         timeIt([&] { blockOn(dao.getDistinctGridFilterOptions(std::nullopt)); }), 1000);

  // Half of the fleet becomes a second place, which is then deleted. A
  // place's rows lie together, as a scan writes them (it deletes its place's
  // rows and saves the new ones in one run).
  {
    auto job = manager->run([total](SqliteConnection& db) {
      db.run("UPDATE tb_machine_log SET placeId = 'place-B' WHERE id > ?", {static_cast<std::int64_t>(total / 2)});
      db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    blockOn([](Completion<void> j) -> Task<void> { co_await j; }(job));
  }
  std::int64_t deleted = 0;
  double delMs = timeIt([&] { deleted = blockOn(dao.delMachineLogByPlaceId("place-B")); });
  report("delete one place's records (" + std::to_string(deleted) + ")", delMs, 2000);
  if (argc > 2) std::printf("(the kept database now holds one place's records only)\n");

  std::printf("\nworst page+count: %.1f ms; %d figure(s) over target\n", worstPage, failures);
  setCurrentPlaceIdSource(nullptr);
  return 0;
}
