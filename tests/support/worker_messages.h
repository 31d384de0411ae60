#pragma once
// What a background worker sent, as a test collects it on the main loop, and
// a wait that runs the main loop until a condition holds.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/worker.h"

namespace quelt::test {

// Runs the main loop until done() or the limit; false when the limit came first.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the main loop for that long.
void pumpFor(std::chrono::milliseconds duration);

struct WorkerMessages {
  std::vector<Message> all;

  void add(const Message& m) { all.push_back(m); }
  std::vector<Message> of(const std::string& type) const;
  std::vector<Message> of(const std::string& type, const std::string& ip) const;
  bool has(const std::string& type) const { return !of(type).empty(); }
  std::size_t count(const std::string& type) const { return of(type).size(); }
  std::vector<std::string> types() const;
};

}  // namespace quelt::test
