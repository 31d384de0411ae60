// Logging costs: what a log call costs the calling thread (the user-interface
// thread must never wait for the file), and how fast the writer drains lines
// into app.log, once free and once behind another writer's lock.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/utils/log/log_writer.h"
#include "core/utils/log/logger.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using quelt::logger;

namespace {

constexpr int kLines = 20000;
// Fewer than the retry buffer holds, so no line is dropped while locked.
constexpr int kLockedLines = 5000;

double usPerLine(steady_clock::duration d, int lines) {
  return duration_cast<nanoseconds>(d).count() / 1000.0 / lines;
}

}  // namespace

int main() {
  quelt::test::TempDir dir("quelt-bench-log");
  std::filesystem::current_path(dir.path());
  const std::string line(120, 'x');

  // The console half of the logger goes to /dev/null while measuring.
  std::fflush(stdout);
  int savedOut = dup(STDOUT_FILENO);
  int devnull = ::open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);

  // 1. Free file: the caller's cost, then the time until every line is in app.log.
  auto t0 = steady_clock::now();
  for (int i = 0; i < kLines; ++i) logger().info(line);
  auto t1 = steady_clock::now();
  bool drained = quelt::flushLog(seconds(60));
  auto t2 = steady_clock::now();

  // 2. Another writer holds the lock: the caller must not notice.
  int holder = ::open("app.log", O_WRONLY | O_CREAT, 0644);
  ::flock(holder, LOCK_EX);
  auto t3 = steady_clock::now();
  for (int i = 0; i < kLockedLines; ++i) logger().info(line);
  auto t4 = steady_clock::now();
  ::flock(holder, LOCK_UN);
  ::close(holder);
  bool drainedAfterLock = quelt::flushLog(seconds(60));
  auto t5 = steady_clock::now();

  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  ::close(savedOut);
  ::close(devnull);

  std::printf("log call, file free:            %7.2f us/line   (ideal: under 20 us; no file work on the caller)\n",
              usPerLine(t1 - t0, kLines));
  std::printf("log call, file locked elsewhere: %7.2f us/line   (ideal: the same as above)\n", usPerLine(t4 - t3, kLockedLines));
  std::printf("writer drain, file free:         %7.0f lines/s  (ideal: over 50000 lines/s)%s\n",
              kLines / duration<double>(t2 - t0).count(), drained ? "" : "  NOT DRAINED");
  std::printf("writer drain after the lock:     %7.0f ms       (ideal: one retry interval, 200 ms, plus the writes)%s\n",
              duration<double, std::milli>(t5 - t4).count(), drainedAfterLock ? "" : "  NOT DRAINED");
  quelt::shutdownLog();
  return 0;
}
