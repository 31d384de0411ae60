#pragma once
// Time as the application sees it. Code that depends on wall-clock time
// (schedules, record times) asks a Clock, so tests can move time by hand.

#include <chrono>
#include <cstdint>
#include <memory>

namespace quelt {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }

  // The process-wide clock (the system clock unless a test replaced it).
  static Clock& current();
  static void setCurrent(std::shared_ptr<Clock> clock);  // nullptr restores the system clock
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = {}) : _now(start) {}
  std::chrono::system_clock::time_point now() const override { return _now; }
  void set(std::chrono::system_clock::time_point t) { _now = t; }
  void advance(std::chrono::milliseconds d) { _now += d; }

 private:
  std::chrono::system_clock::time_point _now;
};

}  // namespace quelt
