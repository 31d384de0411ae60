/*
 * Checks log lines from their formatting to their arrival on standard output, in app.log and in a
 * capture of logged entries. The formatter cases pass a fixed time under a scoped time zone, so
 * their expected text is exact, while the logger cases match the time stamp by pattern. Cases that
 * read app.log call flushLog first and then pick out their own lines, as the file can hold lines
 * of other cases. The last case covers an exception that leaves a detached task.
 */
#include "core/utils/log/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/ranges.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <stdexcept>

#include "core/platform/task.h"
#include "support/log_capture.h"
#include "core/utils/log/log_test_util.h"

namespace quelt {
namespace {

using namespace std::chrono;
using test::readLines;

TEST(SingleLinePrinter, FormatsTimeLevelLetterAndMessage) {
  test::ScopedTimeZone utc("UTC");
  // 2026-01-05 09:30:01.042 UTC
  auto at = system_clock::time_point(seconds(1767605401)) + milliseconds(42);
  struct Case {
    LogLevel level;
    const char* line;
  };
  for (auto c : {Case{LogLevel::info, "[2026-01-05 09:30:01.042] [i] App started"},
                 Case{LogLevel::warning, "[2026-01-05 09:30:01.042] [w] App started"},
                 Case{LogLevel::error, "[2026-01-05 09:30:01.042] [e] App started"}}) {
    EXPECT_EQ(SingleLinePrinter::format(c.level, "App started", at), c.line);
  }
  // A time on a whole second still prints three digits, .000, so the stamp keeps its width.
  EXPECT_EQ(SingleLinePrinter::format(LogLevel::info, "x", system_clock::time_point(seconds(1767605401))),
            "[2026-01-05 09:30:01.000] [i] x");
}

TEST(SingleLinePrinter, UsesLocalTime) {
  test::ScopedTimeZone tz("UTC-8");  // POSIX sign: eight hours east of UTC
  auto at = system_clock::time_point(seconds(1767605401)) + milliseconds(999);
  EXPECT_EQ(SingleLinePrinter::format(LogLevel::info, "m", at), "[2026-01-05 17:30:01.999] [i] m");
}

TEST(Logger, EveryLevelReachesConsoleAndAppLog) {
  testing::internal::CaptureStdout();
  logger().info("first line");
  logger().warning("second line");
  // The line break makes three calls give four lines in app.log, which is why the last four are
  // compared below.
  logger().error("third line\nwith its second half");
  ASSERT_TRUE(flushLog(seconds(5)));
  std::string out = testing::internal::GetCapturedStdout();

  const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
  auto lines = readLines("app.log");
  // This has to stop the case: with fewer lines, end() - 4 would point before the start of the
  // vector.
  ASSERT_GE(lines.size(), 4u);
  auto tail = std::vector<std::string>(lines.end() - 4, lines.end());
  EXPECT_TRUE(std::regex_match(tail[0], std::regex(stamp + R"(\[i\] first line)"))) << tail[0];
  EXPECT_TRUE(std::regex_match(tail[1], std::regex(stamp + R"(\[w\] second line)"))) << tail[1];
  EXPECT_TRUE(std::regex_match(tail[2], std::regex(stamp + R"(\[e\] third line)"))) << tail[2];
  EXPECT_EQ(tail[3], "with its second half");

  EXPECT_TRUE(std::regex_search(out, std::regex(stamp + R"(\[w\] second line\n)"))) << out;
}

TEST(Logger, ConsoleLinesOfManyThreadsNeverMix) {
  constexpr int kThreads = 4, kLines = 200;
  const std::string pad(300, 'y');
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // Each thread gets its own copy of t, as the loop goes on changing it. The other locals are
  // shared by reference and outlive the threads, which are joined below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger().info(fmt::format("console {} {} {}", t, i, pad));
    });
  for (auto& t : threads) t.join();
  std::istringstream out(testing::internal::GetCapturedStdout());
  const std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[i\] console (\d) (\d+) y{300})");
  std::set<std::string> seen;
  for (std::string line; std::getline(out, line);) {
    if (line.find("console") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << "mixed line: " << line;
    // Keys such as "2/17" count distinct lines, so a line printed twice cannot make up for a lost
    // one: 4 * 200 = 800.
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(Logger, AnyValueIsWrittenInItsTextForm) {
  test::LogCapture capture;
  logger().info(42);
  logger().warning(2.5);
  logger().error(std::vector<int>{1, 2});
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"42", "2.5", "[1, 2]"}));
}

TEST(Logger, LinesLoggedByANewThreadAllArriveInOrder) {
  std::thread t([] {
    for (int i = 0; i < 10; ++i) logger().info("early worker line " + std::to_string(i));
  });
  t.join();
  ASSERT_TRUE(flushLog(seconds(5)));
  std::vector<std::string> seen;
  for (auto& l : readLines("app.log")) {
    auto pos = l.find("early worker line ");
    // 18 is the length of "early worker line ", so just the index is left.
    if (pos != std::string::npos) seen.push_back(l.substr(pos + 18));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(Logger, EscapingExceptionOfADetachedTaskIsLoggedAndTheLoopGoesOn) {
  installLoggerAsPlatformReporter();
  test::LogCapture capture;
  // The lambda captures nothing, so the coroutine may outlive the closure object, which is gone at
  // the end of this statement.
  spawn([]() -> Task<void> {
    co_await nextTurn();
    throw std::runtime_error("boom in a detached task");
  }(), "failing-task");
  bool later = false;
  blockOn([&]() -> Task<void> {
    // The wait leaves the loop time to reach the throw in the detached task before the entries are
    // read.
    co_await sleepFor(milliseconds(20));
    later = true;
  }());
  EXPECT_TRUE(later);
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, LogLevel::error);
  EXPECT_NE(entries[0].second.find("failing-task"), std::string::npos);
  EXPECT_NE(entries[0].second.find("boom in a detached task"), std::string::npos);
}

}  // namespace
}  // namespace quelt
