/*
 * Waits by turning the main loop until a condition or a deadline ends it, and picks collected
 * messages out by field, keeping their order.
 */
#include "support/worker_messages.h"

#include "core/platform/main_loop.h"
#include "core/platform/task.h"

namespace quelt::test {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  iterateMainLoopUntil([&] {
    // Tested before the deadline, so a condition met late still counts as success; a timeout
    // leaves ok false.
    if (done()) return ok = true;
    if (std::chrono::steady_clock::now() > deadline) return true;
    runAfter(std::chrono::milliseconds(1), [] {});  // keep the loop waking while other threads work
    return false;
  });
  return ok;
}

void pumpFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The spare second lets the condition end the wait before the limit does: 50 ms gets a limit of
  // 1050 ms.
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

std::vector<Message> WorkerMessages::of(const std::string& type) const {
  std::vector<Message> out;
  for (const auto& m : all)
    if (m.value("type", "") == type) out.push_back(m);
  return out;
}

std::vector<Message> WorkerMessages::of(const std::string& type, const std::string& ip) const {
  std::vector<Message> out;
  for (const auto& m : of(type))
    if (m.value("ip", "") == ip) out.push_back(m);
  return out;
}

std::vector<std::string> WorkerMessages::types() const {
  std::vector<std::string> out;
  // A message without a type adds an empty string, so indexes match those of all.
  for (const auto& m : all) out.push_back(m.value("type", ""));
  return out;
}

}  // namespace quelt::test
