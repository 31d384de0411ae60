// Longest gap between two ticks of a main-loop timer while it runs: how long
// the loop was held by the work a benchmark measures.
#pragma once

#include <algorithm>
#include <chrono>

#include "core/platform/loop_timer.h"

namespace quelt::bench {

class StallMeter {
 public:
  explicit StallMeter(std::chrono::milliseconds tick = std::chrono::milliseconds(10)) : _tick(tick) {}

  void start() {
    _last = std::chrono::steady_clock::now();
    _worst = 0;
    _timer.startPeriodic(_tick, [this] {
      auto now = std::chrono::steady_clock::now();
      _worst = std::max(_worst, std::chrono::duration<double, std::milli>(now - _last).count());
      _last = now;
    });
  }
  double stop() {
    _timer.cancel();
    return _worst;
  }

 private:
  std::chrono::milliseconds _tick;
  LoopTimer _timer;
  std::chrono::steady_clock::time_point _last;
  double _worst = 0;
};

}  // namespace quelt::bench
