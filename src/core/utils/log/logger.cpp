#include "core/utils/log/logger.h"

#include <cstdio>

namespace quelt {

// Placeholder output until the file writer lands: console only.
void Logger::log(LogLevel level, std::string_view message) {
  char letter = level == LogLevel::info ? 'i' : level == LogLevel::warning ? 'w' : 'e';
  std::printf("[%c] %.*s\n", letter, static_cast<int>(message.size()), message.data());
}
void Logger::info(std::string_view m) { log(LogLevel::info, m); }
void Logger::warning(std::string_view m) { log(LogLevel::warning, m); }
void Logger::error(std::string_view m) { log(LogLevel::error, m); }

Logger& logger() {
  thread_local Logger l;
  return l;
}

}  // namespace quelt
