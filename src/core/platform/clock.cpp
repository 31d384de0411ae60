/*
 * Keeps the process-wide clock in a function-local static, created as a SystemClock on first use
 * and swapped by setCurrent().
 */
#include "core/platform/clock.h"

namespace quelt {
namespace {
std::shared_ptr<Clock>& slot() {
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}
}  // namespace

Clock& Clock::current() { return *slot(); }
void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  slot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

}  // namespace quelt
