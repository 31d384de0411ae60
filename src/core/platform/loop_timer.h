#pragma once
// A one-shot or periodic timer on the main loop that cancels itself when it
// is started again or destroyed, so an owner never leaves a callback behind.

#include <sigc++/sigc++.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace quelt {

class LoopTimer {
 public:
  LoopTimer() = default;
  ~LoopTimer() { cancel(); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // A start replaces the pending run, if any. What fn throws is reported and
  // swallowed: nothing crosses into GLib.
  void startOnce(std::chrono::milliseconds delay, std::function<void()> fn);
  void startPeriodic(std::chrono::milliseconds period, std::function<void()> fn);
  void cancel();
  bool active() const { return _conn.connected(); }

 private:
  void _start(std::int64_t ms, std::function<void()> fn, bool repeat);
  sigc::connection _conn;
};

}  // namespace quelt
