#include "core/utils/log/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/platform/main_loop.h"
#include "core/utils/log/log_writer.h"

namespace quelt {
namespace {

spdlog::level::level_enum toSpd(LogLevel l) {
  switch (l) {
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

LogLevel fromSpd(spdlog::level::level_enum l) {
  if (l >= spdlog::level::err) return LogLevel::error;
  if (l == spdlog::level::warn) return LogLevel::warning;
  return LogLevel::info;
}

// The one output of the logger: each line is formatted once, written to
// standard output in a single write (so lines of two threads never mix within
// a line, and no lock is held across the system call), then handed to the
// file output. No mutex: several workers log thousands of lines a second
// each, and a lock taken per line (or held across the console write) kept
// them waiting on one another.
class CombinedOutput final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    std::string line = SingleLinePrinter::format(
        fromSpd(msg.level), std::string_view(msg.payload.data(), msg.payload.size()), std::chrono::system_clock::now());
    line.push_back('\n');
    writeConsole(line);
    line.pop_back();
    IsolateSafeFileOutput::instance().output(std::move(line));
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  static void writeConsole(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // no console (closed, full): the file still gets the line
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

struct Taps {
  std::mutex m;
  std::map<int, LogTap> taps;
  int next = 1;
  std::atomic<bool> any{false};
};
Taps& taps() {
  static Taps* t = new Taps();  // used from static destructors of other objects too
  return *t;
}

spdlog::logger& appLogger() {
  // Built once and never destroyed: a worker or a static destructor may still
  // log while the process ends.
  static spdlog::logger* l = [] {
    auto* lg = new spdlog::logger("app", std::make_shared<CombinedOutput>());
    lg->set_level(spdlog::level::trace);  // the filter below decides
    // Every line is out of the caller's hands when log() returns: nothing to
    // flush.
    lg->flush_on(spdlog::level::off);
    lg->set_error_handler([](const std::string& what) {
      std::fprintf(stderr, "[logger] output failed: %s\n", what.c_str());
    });
    return lg;
  }();
  return *l;
}

}  // namespace

char levelLetter(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return 'i';
    case LogLevel::warning:
      return 'w';
    case LogLevel::error:
      return 'e';
  }
  return 'i';
}

std::string SingleLinePrinter::format(LogLevel level, std::string_view message,
                                      std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto whole = floor<seconds>(at);
  auto ms = duration_cast<milliseconds>(at - whole).count();
  std::time_t secs = system_clock::to_time_t(whole);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Digits by hand: this runs for every line of every thread.
  char head[] = "[0000-00-00 00:00:00.000] [i] ";
  auto put = [&head](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) head[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) {
    char wide[64];
    std::snprintf(wide, sizeof wide, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [%c] ", year, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), levelLetter(level));
    return std::string(wide).append(message);
  }
  put(1, year, 4);
  put(6, tm.tm_mon + 1, 2);
  put(9, tm.tm_mday, 2);
  put(12, tm.tm_hour, 2);
  put(15, tm.tm_min, 2);
  put(18, tm.tm_sec, 2);
  put(21, static_cast<int>(ms), 3);
  head[27] = levelLetter(level);
  std::string line;
  line.reserve(sizeof head - 1 + message.size() + 1);  // and the "\n" the output adds
  line.append(head, sizeof head - 1);
  line.append(message);
  return line;
}

void Logger::log(LogLevel level, std::string_view message) {
  static const AllReleaseFilter filter;
  if (!filter.shouldLog(level)) return;
  try {
    appLogger().log(toSpd(level), spdlog::string_view_t(message.data(), message.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[logger] output failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[logger] output failed\n");
  }
  auto& t = taps();
  if (t.any.load(std::memory_order_acquire)) {
    std::lock_guard lock(t.m);
    std::string text(message);
    for (auto& [id, tap] : t.taps) {
      try {
        tap(level, text);
      } catch (...) {
      }
    }
  }
}
void Logger::info(std::string_view m) { log(LogLevel::info, m); }
void Logger::warning(std::string_view m) { log(LogLevel::warning, m); }
void Logger::error(std::string_view m) { log(LogLevel::error, m); }

Logger& logger() {
  thread_local Logger l;
  return l;
}

// ---------------------------------------------------------------------------

struct IsolateSafeFileOutput::Impl {
  // The working directory is taken once, at the first line: a line written
  // while the process is ending still lands beside the others.
  static std::string path() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("app.log") : (cwd / "app.log").string();
  }
  LogWriter writer{LogWriter::Options{path(), std::chrono::milliseconds(200), 10000}};
};

IsolateSafeFileOutput::IsolateSafeFileOutput() : _impl(std::make_unique<Impl>()) {}

IsolateSafeFileOutput& IsolateSafeFileOutput::instance() {
  // Never destroyed; stopped (with a last flush) at exit instead, so a line
  // logged from another static destructor still finds a live object.
  static IsolateSafeFileOutput* out = [] {
    auto* o = new IsolateSafeFileOutput();
    std::atexit([] { IsolateSafeFileOutput::instance().stop(); });
    return o;
  }();
  return *out;
}

void IsolateSafeFileOutput::output(const std::vector<std::string>& lines) {
  for (const auto& line : lines) _impl->writer.send(line);
}

void IsolateSafeFileOutput::output(std::string line) { _impl->writer.send(std::move(line)); }

bool IsolateSafeFileOutput::flush(std::chrono::milliseconds timeout) { return _impl->writer.flush(timeout); }

void IsolateSafeFileOutput::stop() { _impl->writer.stop(); }

bool flushLog(std::chrono::milliseconds timeout) { return IsolateSafeFileOutput::instance().flush(timeout); }

void shutdownLog(std::chrono::milliseconds timeout) {
  auto& out = IsolateSafeFileOutput::instance();
  out.flush(timeout);
  out.stop();
  std::fflush(stdout);
}

void installLoggerAsPlatformReporter() {
  setPlatformReporter([](PlatformLevel level, const std::string& message) {
    switch (level) {
      case PlatformLevel::info:
        logger().info(message);
        break;
      case PlatformLevel::warning:
        logger().warning(message);
        break;
      case PlatformLevel::error:
        logger().error(message);
        break;
    }
  });
}

int addLogTap(LogTap tap) {
  auto& t = taps();
  std::lock_guard lock(t.m);
  int id = t.next++;
  t.taps[id] = std::move(tap);
  t.any.store(true, std::memory_order_release);
  return id;
}

void removeLogTap(int id) {
  auto& t = taps();
  std::lock_guard lock(t.m);
  t.taps.erase(id);
  t.any.store(!t.taps.empty(), std::memory_order_release);
}

}  // namespace quelt
