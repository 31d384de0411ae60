#pragma once
// Records the messages logged while it lives (level and text, without the
// time and level prefix), so a test can check what the code under test logged.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/log/logger.h"

namespace quelt::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<LogLevel, std::string>> entries() const;
  std::vector<std::string> messages() const;
  // Messages that start with the prefix, in order.
  std::vector<std::string> startingWith(const std::string& prefix) const;
  bool contains(const std::string& text) const;  // any message containing text
  void clear();

 private:
  mutable std::mutex _m;
  std::vector<std::pair<LogLevel, std::string>> _entries;
  int _tap = 0;
};

}  // namespace quelt::test
