/*
 * Runs the log writer against real files, a held lock and a second process. Most tests give a
 * writer its own temporary folder and a 20 ms retry interval, put something in its way, wait on
 * its counters, clear the way, flush and read the file back. The last test uses the shared
 * logger() from several threads while a second copy of this binary does the same. That copy does
 * its work while its globals are initialised, so both write to one app.log in the current folder.
 */
#include "core/utils/log/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/utils/log/logger.h"
#include "support/temp_dir.h"
#include "core/utils/log/log_test_util.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::readLines;

constexpr int kLinesPerThread = 300;
// Must stay above kStressChild, which uses it during static initialisation: globals in one file
// are initialised in the order they are defined. The length is repeated as x{240} in the pattern
// of the last test.
const std::string kPad(240, 'x');

std::string stressLine(const std::string& proc, int thread, int seq) {
  return "stress " + proc + " " + std::to_string(thread) + " " + std::to_string(seq) + " " + kPad;
}

// A second process of the many-writers test: this same binary, started with
// QUELT_LOG_STRESS_DIR set, writes its share through its own logger into that
// folder's app.log and ends before any test runs.
const bool kStressChild = [] {
  // Without the variable this is an ordinary test run, and start-up goes on to the tests.
  const char* dir = std::getenv("QUELT_LOG_STRESS_DIR");
  if (!dir) return false;
  // Done before anything is logged here, so the log goes to the folder given. Status 3 means the
  // folder could not be entered, 4 that the flush did not finish in time.
  if (::chdir(dir) != 0) _exit(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) logger().info(stressLine("child", t, i));
    });
  for (auto& t : threads) t.join();
  bool ok = flushLog(seconds(30));
  // _exit() runs no destructors or exit handlers, so the log has to be flushed and shut down by
  // hand first.
  shutdownLog();
  _exit(ok ? 0 : 4);
}();

// Makes `path` impossible to open for appending (a directory stands in its
// place; permissions would not stop a root test run).
struct Blocked {
  explicit Blocked(fs::path p) : path(std::move(p)) { fs::create_directory(path); }
  void lift() { fs::remove(path); }
  fs::path path;
};

bool waitFor(const std::function<bool()>& cond, milliseconds limit = seconds(5)) {
  // The condition is tested before the time, so one that already holds returns without sleeping.
  // On a timeout the caller gets false and decides how to fail.
  auto end = steady_clock::now() + limit;
  while (!cond()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

TEST(LogWriter, LinesWaitWhileTheFileCannotBeOpenedAndArriveInOrderLater) {
  test::TempDir dir;
  auto path = dir.path() / "app.log";
  Blocked blocked(path);
  LogWriter w({path.string(), milliseconds(20), 10000});
  for (int i = 0; i < 5; ++i) w.send("line " + std::to_string(i));
  // Lines reach the retry buffer some time after send() returns, so the count is waited for and
  // not read at once.
  ASSERT_TRUE(waitFor([&] { return w.retryBufferSize() == 5; }));
  EXPECT_FALSE(w.flush(milliseconds(60)));  // several retry ticks pass: still blocked
  EXPECT_EQ(w.retryBufferSize(), 5u);

  blocked.lift();
  ASSERT_TRUE(w.flush(seconds(5)));
  EXPECT_EQ(readLines(path.string()),
            (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
  EXPECT_EQ(w.droppedTotal(), 0u);
}

TEST(LogWriter, ALineNeverWaitsForTheLockButIsRetriedAfterItIsReleased) {
  test::TempDir dir;
  auto path = (dir.path() / "app.log").string();
  int holder = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file description, so it also holds off a separate open of the same
  // file within this process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another writer holds the lock

  LogWriter w({path, milliseconds(20), 10000});
  w.send("held back");
  ASSERT_TRUE(waitFor([&] { return w.retryBufferSize() == 1; }));
  EXPECT_TRUE(readLines(path).empty());

  ::flock(holder, LOCK_UN);
  ::close(holder);
  ASSERT_TRUE(w.flush(seconds(5)));
  EXPECT_EQ(readLines(path), std::vector<std::string>{"held back"});
}

TEST(LogWriter, AFileRemovedBetweenLinesIsMadeAnewForTheNextOnes) {
  test::TempDir dir;
  auto path = dir.path() / "app.log";
  LogWriter w({path.string(), milliseconds(20), 10000});
  w.send("before");
  ASSERT_TRUE(w.flush(seconds(5)));
  fs::remove(path);  // the operator cleared the log while the program ran
  // A descriptor still open on the removed file would accept this line without an error, yet it
  // would not be found under the path. Reading the path back shows that a new file was made.
  w.send("after");
  ASSERT_TRUE(w.flush(seconds(5)));
  EXPECT_EQ(readLines(path.string()), std::vector<std::string>{"after"});
}

TEST(LogWriter, TheRetryBufferIsCappedByDroppingTheOldestAndSaysSoOnce) {
  test::TempDir dir;
  auto path = dir.path() / "app.log";
  Blocked blocked(path);
  // Capturing spans the writer's whole life, its destructor included, so a second report made at
  // shutdown would be seen too.
  testing::internal::CaptureStderr();
  {
    LogWriter w({path.string(), milliseconds(20), 5});
    for (int i = 0; i < 8; ++i) w.send("line " + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return w.droppedTotal() == 3; }));
    EXPECT_EQ(w.retryBufferSize(), 5u);
    blocked.lift();
    ASSERT_TRUE(w.flush(seconds(5)));
    w.send("after the outage");
    ASSERT_TRUE(w.flush(seconds(5)));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(readLines(path.string()), (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6",
                                                                 "line 7", "after the outage"}));
  EXPECT_NE(err.find("3 log lines were dropped"), std::string::npos) << err;
  // The first and last places of the word agree only if it occurs once.
  EXPECT_EQ(err.find("dropped"), err.rfind("dropped")) << err;  // said once
}

TEST(LogWriter, LinesStillBlockedAtShutdownAreCountedOnStandardError) {
  test::TempDir dir;
  Blocked blocked(dir.path() / "app.log");
  testing::internal::CaptureStderr();
  {
    // Nothing is flushed here: the end of this scope destroys the writer while its path is still
    // blocked, leaving both lines unwritten.
    LogWriter w({blocked.path.string(), milliseconds(20), 10000});
    w.send("a");
    w.send("b");
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("2 log lines were dropped"), std::string::npos) << err;
}

TEST(LogWriter, ManyThreadsAndTwoProcessesNeverTearOrLoseALine) {
  // The other process writes through its own logger into our app.log.
  std::string cwd = fs::current_path().string();
  std::string envDir = "QUELT_LOG_STRESS_DIR=" + cwd;
  // Holds only pointers, into environ and envDir, so both must outlive the spawn. The list has to
  // end in a null pointer.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(envDir.data());
  env.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) logger().info(stressLine("parent", t, i));
    });
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended normally, so this is checked before it
  // is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child flushed before it exited, so once this succeeds both processes' lines are in the
  // file.
  ASSERT_TRUE(flushLog(seconds(30)));

  std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[i\] stress (parent|child) (\d) (\d+) x{240})");
  std::map<std::string, int> seen;
  int stressLines = 0;
  for (auto& line : readLines("app.log")) {
    // The shared log may hold other lines as well, and these are left out of the count.
    if (line.find("stress") == std::string::npos) continue;
    ++stressLines;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << "torn line: " << line;
    // The key names writer, thread and sequence number, as in "child/1/299", so it is unique to
    // one line sent.
    ++seen[m[1].str() + "/" + m[2].str() + "/" + m[3].str()];
  }
  // Four threads here and two in the child, 300 lines each, make 1800. The total, the number of
  // distinct keys and the count per key together rule out lost and doubled lines.
  EXPECT_EQ(stressLines, 6 * kLinesPerThread);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(6 * kLinesPerThread));
  for (auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
}

}  // namespace
}  // namespace quelt
