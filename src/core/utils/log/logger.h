#pragma once
// The application logger. Every line has the form
//   [yyyy-MM-dd HH:mm:ss.SSS] [i|w|e] message
// and goes to standard output and to "app.log" in the working directory.

#include <string>
#include <string_view>

namespace quelt {

enum class LogLevel { info, warning, error };

class Logger {
 public:
  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  void log(LogLevel level, std::string_view message);
};

// The logger of the current thread (created at its first use).
Logger& logger();

}  // namespace quelt
