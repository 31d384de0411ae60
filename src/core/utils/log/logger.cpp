#include "core/utils/log/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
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

// spdlog's formatter slot, filled with our line form. The time is taken when
// the line is formatted.
class SpdSingleLinePrinter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto line = SingleLinePrinter::format(fromSpd(msg.level),
                                          std::string_view(msg.payload.data(), msg.payload.size()),
                                          std::chrono::system_clock::now());
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<SpdSingleLinePrinter>();
  }
};

// The file half of the combined output.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    IsolateSafeFileOutput::instance().output({line});
  }
  void flush_() override {}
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
    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file = std::make_shared<FileSink>();
    auto* lg = new spdlog::logger("app", {console, file});
    lg->set_level(spdlog::level::trace);  // the filter below decides
    lg->flush_on(spdlog::level::trace);
    lg->set_formatter(std::make_unique<SpdSingleLinePrinter>());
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
  char head[64];
  std::snprintf(head, sizeof head, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [%c] ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms),
                levelLetter(level));
  std::string line(head);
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
