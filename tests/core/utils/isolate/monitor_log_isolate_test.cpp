/*
 * Runs the monitor log worker against fake miners and checks both the messages it sends and the
 * files it leaves on disk. A worker test builds a payload of machines; runBatch starts a worker on
 * it, pumps until "done" or "error" arrives, joins the threads and returns the collected messages.
 * The clock is passed in through the options, so folder names, file names and time stamps can be
 * compared as exact texts. Two runs on the same TempDir stand for two captures, which shows
 * appending and the change of day. The last test starts no worker and checks the payload's map
 * form alone.
 */
#include "core/utils/isolate/monitor_log_isolate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "support/fake_fleet.h"
#include "support/local_time.h"
#include "support/temp_dir.h"
#include "support/worker_messages.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// dna, type and machineType are Messages rather than strings, so that a test can pass null as well
// as a text.
Message machine(const std::string& ip, Message dna, Message type, Message machineType = nullptr) {
  return Message{{"ip", ip}, {"dna", std::move(dna)}, {"type", std::move(type)}, {"machineType", std::move(machineType)}};
}

// Read in binary mode so that the line ends compare byte for byte. A file that cannot be opened
// gives an empty text, which then fails the caller's comparison.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One batch on its own worker, with the threads the schedule gives it unless
// `threads` says otherwise; `seen` also gets every message as it arrives.
WorkerMessages runBatch(const MonitorLogIsolatePayload& payload, MonitorLogIsolateOptions options,
                        const std::function<void(const Message&)>& seen = {},
                        std::optional<WorkerHandle::Options> threads = std::nullopt) {
  WorkerMessages log;
  // The worker gets the payload in its map form, so every batch also exercises toJson and the
  // reading of it.
  Message map = payload.toJson();
  auto handle = WorkerHandle::start(
      "MonitorLogIsolate", [map, options](WorkerContext& ctx) { return monitorLogIsolateEntry(ctx, map, options); },
      [&](const Message& m) {
        // `seen` runs before the message is logged, so it looks at the disk before the pump below
        // can notice "done" and stop the worker.
        if (seen) seen(m);
        log.add(m);
      },
      threads ? *threads : monitorLogIsolateOptions(payload));
  EXPECT_TRUE(pumpUntil([&] { return log.has("done") || log.has("error"); }));
  // The message callback refers to the local `log`, so the worker is disposed of and its threads
  // joined before the log is handed back.
  handle->dispose();
  WorkerReaper::joinAll();
  return log;
}

// The wall clock fixed at `at`.
WorkerMessages runBatch(const MonitorLogIsolatePayload& payload, TimePoint at) {
  MonitorLogIsolateOptions options;
  // Every capture of the batch gets the same stamp, whichever loop takes it.
  options.now = [at] { return at; };
  return runBatch(payload, options);
}

// Paths come back relative to `root`, and a root that does not exist gives an empty list.
std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(root)) return out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root));
  // A directory iterator promises no order, so the list is sorted to make it comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(MonitorLogWorker, OneFilePerMachineAndDayWithSeparatedEntries) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  auto& ant = fleet.add(FakeFamily::antminer);
  auto& dead = fleet.add(FakeFamily::orvaneZ81, AnswerMode::refuse);
  TempDir work;
  MonitorLogIsolatePayload p(work.path().string(), "Documents/machine_logs", "OrvaneMinerLog",
                             {machine(z81.ip(), "0011aa", "M4T"), machine(ant.ip(), "ff", "S19", "蚂蚁矿机"),
                              Message{{"dna", "x"}},  // no IP: skipped without a message
                              machine(dead.ip(), nullptr, nullptr)},
                             50);
  const TimePoint first = localTime(2026, 1, 5, 9, 30, 1);
  auto log = runBatch(p, first);
  auto done = log.of("done");
  ASSERT_EQ(done.size(), 1u);
  // "done" counts the entries handed in, the one without an IP included; progress comes just for
  // the three that have one.
  EXPECT_EQ(done[0]["machines"], 4);
  EXPECT_EQ(done[0]["workers"], 4) << "a worker count of 50 is held to the machines";
  auto progress = log.of("progress");
  ASSERT_EQ(progress.size(), 3u);
  std::set<std::int64_t> numbers;
  for (auto& m : progress) {
    EXPECT_EQ(m["total"], 4);
    numbers.insert(m["i"].get<std::int64_t>());
  }
  // The number is the entry's place in the list counted from 1, so the skipped third entry leaves
  // a gap between 2 and 4.
  EXPECT_EQ(numbers, (std::set<std::int64_t>{1, 2, 4}));
  EXPECT_FALSE(log.has("machine-error"));
  EXPECT_EQ(z81.commands(), std::vector<std::string>{"estats"});
  EXPECT_EQ(ant.commands(), std::vector<std::string>{R"({"command":"stats","new_api":true})"});

  const auto root = work.path() / "Documents/machine_logs";
  const std::string zFile = "2026-01-05/OrvaneMinerLog_" + z81.ip() + "_0011aa_M4T_20260105.txt";
  // Null dna and type become empty fields while their separators stay, hence three underscores
  // before the date.
  const std::string deadFile = "2026-01-05/OrvaneMinerLog_" + dead.ip() + "___20260105.txt";
  const std::string antFile = "2026-01-05/OrvaneMinerLog_" + ant.ip() + "_ff_S19_20260105.txt";
  std::vector<std::filesystem::path> expected{zFile, deadFile, antFile};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesUnder(root), expected);
  const std::string z1 = readFile(root / zFile);
  EXPECT_EQ(z1.rfind("2026-01-05 09:30:01\n\nSTATUS=S", 0), 0u) << z1.substr(0, 80);
  EXPECT_EQ(readFile(root / deadFile), "2026-01-05 09:30:01\n\n") << "no answer: the time stamp alone";

  // The second capture of the day is appended after one separator.
  runBatch(p, first + 10s);
  const std::string z2 = readFile(root / zFile);
  EXPECT_EQ(z2.substr(0, z1.size()), z1);
  // 23 characters are the separator (2), the stamp (19) and the blank line after it (2).
  EXPECT_EQ(z2.substr(z1.size(), 23), "\n\n2026-01-05 09:30:11\n\n");
  // With no answer between them, the first entry's own blank line and the separator meet, giving
  // four line ends in a row.
  EXPECT_EQ(readFile(root / deadFile), "2026-01-05 09:30:01\n\n\n\n2026-01-05 09:30:11\n\n");
  EXPECT_EQ(filesUnder(root).size(), 3u);
}

TEST(MonitorLogWorker, EmptyBatchAnswersDoneWithZeros) {
  TempDir work;
  auto log = runBatch(MonitorLogIsolatePayload(work.path().string(), "logs", "L", {}, 20), localTime(2026, 1, 5, 9, 0));
  ASSERT_EQ(log.all.size(), 1u);
  // The whole message is compared, so an empty batch must report an elapsed time of exactly 0 and
  // send nothing else.
  EXPECT_EQ(log.all[0], (Message{{"type", "done"}, {"elapsedMs", 0}, {"machines", 0}, {"workers", 0}}));
  EXPECT_FALSE(std::filesystem::exists(work.path() / "logs"));
}

TEST(MonitorLogWorker, CapturesOnEitherSideOfMidnightGoToTwoDays) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  TempDir work;
  MonitorLogIsolatePayload p(work.path().string(), "logs", "L", {machine(z81.ip(), "d", "t")}, 1);
  // The two captures are two seconds apart in local time, yet both the folder and the date in the
  // file name must change.
  runBatch(p, localTime(2026, 3, 31, 23, 59, 59));
  runBatch(p, localTime(2026, 4, 1, 0, 0, 1));
  EXPECT_EQ(filesUnder(work.path() / "logs"),
            (std::vector<std::filesystem::path>{"2026-03-31/L_" + z81.ip() + "_d_t_20260331.txt",
                                                "2026-04-01/L_" + z81.ip() + "_d_t_20260401.txt"}));
  // The new day's file starts with its stamp (19 characters and two line ends): the separator
  // belongs to appending, not to a new day.
  EXPECT_EQ(readFile(work.path() / "logs/2026-04-01" / ("L_" + z81.ip() + "_d_t_20260401.txt")).substr(0, 21),
            "2026-04-01 00:00:01\n\n");
}

TEST(MonitorLogWorker, UnwritableFolderGivesOneErrorPerMachineAndTheBatchEnds) {
  FakeFleet fleet;
  auto& a = fleet.add(FakeFamily::orvaneZ81);
  auto& b = fleet.add(FakeFamily::orvaneZ83);
  TempDir work;
  // A file where the folder should be: no folder can be made below it, even
  // for a process that may write anywhere.
  std::ofstream(work.path() / "Documents").put('x');
  MonitorLogIsolatePayload p(work.path().string(), "Documents/machine_logs", "L",
                             {machine(a.ip(), "1", "t"), machine(b.ip(), "2", "t")}, 2);
  auto log = runBatch(p, localTime(2026, 1, 5, 9, 0));
  auto errors = log.of("machine-error");
  ASSERT_EQ(errors.size(), 2u);
  for (auto& e : errors) EXPECT_FALSE(e["error"].get<std::string>().empty());
  ASSERT_EQ(log.count("done"), 1u);
  // Failed machines still count in "done", so a listener can rely on that message to end the
  // batch.
  EXPECT_EQ(log.of("done")[0]["machines"], 2);
}

// Entries are written away from the loops: those of one file still stand in
// the order of their times, and every one is in place when "done" arrives.
TEST(MonitorLogWorker, EntriesOfOneFileKeepTheirOrderAndAllLandBeforeDone) {
  FakeFleet fleet;
  auto& shared = fleet.add(FakeFamily::orvaneZ81);
  auto& other = fleet.add(FakeFamily::orvaneZ83);
  // The list alternates between two machines, 48 entries in all for 20 loops, so several loops
  // hold an entry of the same file at the same time.
  constexpr int kTwice = 24;
  std::vector<Message> machines;
  for (int i = 0; i < kTwice; ++i) {
    machines.push_back(machine(shared.ip(), "d", "t"));
    machines.push_back(machine(other.ip(), "e", "t"));
  }
  // The worker's own thread alone, a writer beside it, and the threads the
  // schedule gives (loops on several threads).
  const std::vector<std::pair<const char*, std::optional<WorkerHandle::Options>>> layouts{
      {"one thread", WorkerHandle::Options{}},
      {"writer thread", WorkerHandle::Options{.loopThreads = 1}},
      {"schedule's threads", std::nullopt}};
  // Each layout gets a folder of its own; entries left by the layout before would otherwise be
  // counted again.
  for (const auto& [name, threads] : layouts) {
    SCOPED_TRACE(name);
    TempDir work;
    MonitorLogIsolatePayload p(work.path().string(), "logs", "L", machines, 20);
    // Every capture a second after the one before.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const TimePoint base = localTime(2026, 1, 5, 9, 0, 0);
    MonitorLogIsolateOptions options;
    // The options are copied into the worker and the clock may be read on several threads, so the
    // copies share one atomic counter. Each call gets its own second: the first 09:00:00, the
    // second 09:00:01, and so on.
    options.now = [calls, base] { return base + std::chrono::seconds(calls->fetch_add(1)); };
    const auto file = work.path() / "logs/2026-01-05" / ("L_" + shared.ip() + "_d_t_20260105.txt");
    std::string atDone;
    std::vector<std::int64_t> progress;
    auto log = runBatch(
        p, options,
        [&](const Message& m) {
          // The file is read while "done" is being handled, so an entry written later would be
          // missing from `atDone` and fail the count below.
          if (m["type"] == "done") atDone = readFile(file);
          if (m["type"] == "progress") progress.push_back(m["i"].get<std::int64_t>());
        },
        threads);
    ASSERT_EQ(log.count("done"), 1u);
    EXPECT_EQ(log.of("done")[0]["workers"], 20);
    EXPECT_FALSE(log.has("machine-error"));
    EXPECT_EQ(progress.size(), 2u * kTwice);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress keeps the machines' order";
    std::vector<std::string> stamps;
    // An entry starts with a stamp line at the start of the text or after a blank line, and has a
    // blank line after it. The second group holds the stamp without the line ends.
    const std::regex stampLine(R"((^|\n\n)(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\n\n)");
    for (std::sregex_iterator it(atDone.begin(), atDone.end(), stampLine), end; it != end; ++it)
      stamps.push_back((*it)[2]);
    // This has to stop the test on a mismatch, since stamps.front() below needs at least one
    // stamp.
    ASSERT_EQ(stamps.size(), static_cast<std::size_t>(kTwice)) << atDone.substr(0, 200);
    // The stamps' fields have a fixed width and run from year to second, so the order of the texts
    // is the order of the times.
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_EQ(std::set<std::string>(stamps.begin(), stamps.end()).size(), stamps.size()) << "one entry per capture";
    EXPECT_EQ(atDone.rfind(stamps.front() + "\n\nSTATUS=", 0), 0u) << "no separator before the first entry";
  }
}

// A machine's dna and type are its own texts: whatever they hold, the file
// stays in the day's folder.
TEST(MonitorLogWorker, MachineTextsCannotMoveTheFile) {
  FakeFleet fleet;
  auto& z81 = fleet.add(FakeFamily::orvaneZ81);
  TempDir work;
  MonitorLogIsolatePayload p(work.path().string(), "logs", "L",
                             {machine(z81.ip(), "../../../escape", "S9\nV1.3.58"),
                              machine(z81.ip(), "..", std::string(400, 'y'))},
                             2);
  auto log = runBatch(p, localTime(2026, 1, 5, 9, 0));
  EXPECT_FALSE(log.has("machine-error"));
  // Listed from the top of the temporary folder, not from "logs", so that a file that landed
  // beside the log folder would show up too.
  auto files = filesUnder(work.path());
  ASSERT_EQ(files.size(), 2u);
  // Slashes and the line end turn into underscores while dots inside a longer text stay. This file
  // sorts first because, after the separator behind the IP, '.' comes before '_'.
  EXPECT_EQ(files[0], std::filesystem::path("logs/2026-01-05/L_" + z81.ip() + "_.._.._.._escape_S9_V1.3.58_20260105.txt"));
  EXPECT_EQ(files[1].parent_path(), std::filesystem::path("logs/2026-01-05"));
  // The 400 letters are cut so that the whole name is 255 bytes, the usual limit for one file
  // name.
  EXPECT_EQ(files[1].filename().string().size(), 255u);
  // Of the four underscores two are the separators around the dna field; the other two stand in
  // place of its "..".
  EXPECT_EQ(files[1].filename().string().rfind("L_" + z81.ip() + "____yyy", 0), 0u) << files[1];
}

TEST(MonitorLogIsolatePayload, MapFormAndDefaultWorkerCount) {
  MonitorLogIsolatePayload p("/w", "f", "L", {machine("127.0.0.1", nullptr, nullptr)}, 3);
  // Comparing the dumped text pins the order of the keys as well, and shows that null fields are
  // written out rather than left out.
  EXPECT_EQ(p.toJson().dump(),
            R"({"workDir":"/w","monitorFolder":"f","logFileLabel":"L","machines":[{"ip":"127.0.0.1","dna":null,"type":null,"machineType":null}],"workerCount":3})");
  for (auto [n, w] : std::vector<std::pair<int, int>>{{0, 20}, {1, 1}, {19, 19}, {20, 20}, {45, 20}}) {
    // The map has no workerCount, so fromJson works it out from the machines: their number up to
    // 20, and 20 for an empty list.
    Message map{{"machines", Message::array()}};
    for (int i = 0; i < n; ++i) map["machines"].push_back(machine("127.0.0.1", nullptr, nullptr));
    EXPECT_EQ(MonitorLogIsolatePayload::fromJson(map).workerCount, w) << n;
  }
}
