#pragma once
// The application logger. Every line has the form
//   [yyyy-MM-dd HH:mm:ss.SSS] [i|w|e] message
// and goes to standard output and to "app.log" in the working directory (the
// one the process has at its first log line).
//
// Logging never throws and never touches the file on the caller's thread: the
// line is formatted, printed and handed to the one log writer of the process
// (see log_writer.h), which appends it under an exclusive lock so that lines
// of all threads and of other processes never tear.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace spdlog {
class logger;
}

namespace quelt {

enum class LogLevel { info, warning, error };

// The first letter of the level's name: "i", "w" or "e".
char levelLetter(LogLevel level);

class Logger {
 public:
  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  void log(LogLevel level, std::string_view message);

  // Any other value is written in its text form.
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && fmt::is_formattable<T>::value)
  void info(const T& value) {
    info(std::string_view(fmt::format("{}", value)));
  }
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && fmt::is_formattable<T>::value)
  void warning(const T& value) {
    warning(std::string_view(fmt::format("{}", value)));
  }
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && fmt::is_formattable<T>::value)
  void error(const T& value) {
    error(std::string_view(fmt::format("{}", value)));
  }
};

// The logger of the current thread (created at its first use).
Logger& logger();

// Passes every event, whatever its level and the build mode.
class AllReleaseFilter {
 public:
  bool shouldLog(LogLevel) const { return true; }
};

// Turns one event into exactly one line (without the line break).
class SingleLinePrinter {
 public:
  static std::string format(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point at);
};

// The file output of the logger: every line reaches "app.log" in the working
// directory through the process's one log writer. One writer serves every
// thread, so a worker that ends leaves nothing behind, and the writer ends
// with the process (after a last flush).
class IsolateSafeFileOutput {
 public:
  static IsolateSafeFileOutput& instance();
  // The formatted lines of one log call, in order.
  void output(const std::vector<std::string>& lines);
  void output(std::string line);  // the one line of a log call, taken over
  bool flush(std::chrono::milliseconds timeout);
  void stop();

 private:
  IsolateSafeFileOutput();
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Waits until every line logged so far is in app.log (or the time is up).
bool flushLog(std::chrono::milliseconds timeout = std::chrono::seconds(2));
// Flushes and stops the log writer; lines logged later are appended
// synchronously. Called on the way out of the process.
void shutdownLog(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Makes the logger the reporter of failures that the platform layer swallows
// (escaping exceptions of detached tasks and callbacks).
void installLoggerAsPlatformReporter();

// An in-process view of the messages logged (level and message text, without
// the time and level prefix), for tests. Taps are called on the logging
// thread; a tap must not log.
using LogTap = std::function<void(LogLevel, const std::string&)>;
int addLogTap(LogTap tap);
void removeLogTap(int id);

}  // namespace quelt
