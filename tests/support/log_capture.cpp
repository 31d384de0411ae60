/*
 * Registers a log tap for the object's lifetime and stores what it receives under a mutex, so
 * logging and reading may happen on different threads; readers work on copies.
 */
#include "support/log_capture.h"

namespace quelt::test {

LogCapture::LogCapture() {
  _tap = addLogTap([this](LogLevel level, const std::string& text) {
    std::lock_guard lock(_m);
    _entries.emplace_back(level, text);
  });
}

// Removed before the members are destroyed, because the tap's lambda points at this object.
LogCapture::~LogCapture() { removeLogTap(_tap); }

std::vector<std::pair<LogLevel, std::string>> LogCapture::entries() const {
  std::lock_guard lock(_m);
  return _entries;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(_m);
  std::vector<std::string> out;
  for (const auto& e : _entries) out.push_back(e.second);
  return out;
}

std::vector<std::string> LogCapture::startingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& m : messages())
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  // With a start of 0, rfind tests the beginning alone; an empty prefix matches everything.
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  for (auto& m : messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(_m);
  _entries.clear();
}

}  // namespace quelt::test
