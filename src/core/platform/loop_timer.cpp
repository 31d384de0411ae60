/*
 * Runs a callback from a GLib timeout on the main loop. Both start methods clamp their time and
 * share one routine, which drops the earlier connection before making the new one, so at most one
 * run is pending per timer.
 */
#include "core/platform/loop_timer.h"

#include <glibmm/main.h>

#include <algorithm>

#include "core/platform/main_loop.h"

namespace quelt {

void LoopTimer::startOnce(std::chrono::milliseconds delay, std::function<void()> fn) {
  // A negative delay would turn into a huge one in the cast to unsigned.
  _start(std::max<std::int64_t>(0, delay.count()), std::move(fn), false);
}

void LoopTimer::startPeriodic(std::chrono::milliseconds period, std::function<void()> fn) {
  // A period of 0 would run the callback without pause.
  _start(std::max<std::int64_t>(1, period.count()), std::move(fn), true);
}

void LoopTimer::_start(std::int64_t ms, std::function<void()> fn, bool repeat) {
  cancel();
  _conn = Glib::signal_timeout().connect(
      [fn = std::move(fn), repeat]() {
        invokeGuarded("timer", fn);
        // Returning false ends the source after one run. A periodic timer goes on even when fn
        // threw, since the guard swallows it.
        return repeat;
      },
      static_cast<unsigned>(ms));
}

void LoopTimer::cancel() {
  if (_conn.connected()) _conn.disconnect();
}

}  // namespace quelt
