/*
 * Holds the non-template part of the coroutine support: detached starting with error logging, a
 * timer-backed completion and a blocking run of the main loop.
 */
#include "core/platform/task.h"

#include <glib.h>

namespace quelt {

void spawn(Task<void> task, std::string name) {
  // Task and name are parameters, not captures, so they live in the coroutine frame after the
  // temporary closure is gone.
  [](Task<void> t, std::string n) -> detail::Detached {
    try {
      co_await std::move(t);
    } catch (const CancelledError&) {
      // A cancelled task ends quietly: cancelling is how sessions stop.
    } catch (const std::exception& e) {
      platformReport(PlatformLevel::error, "[task] " + n + " failed: " + e.what());
    } catch (...) {
      platformReport(PlatformLevel::error, "[task] " + n + " failed with a non-standard exception");
    }
  }(std::move(task), std::move(name));
}

Completion<void> delayCompletion(std::chrono::milliseconds delay) {
  Completion<void> c;
  runAfter(delay, [c]() mutable { c.complete(); });
  return c;
}

void iterateMainLoopUntil(const std::function<bool()>& done) {
  GMainContext* ctx = g_main_context_default();
  while (!done()) g_main_context_iteration(ctx, TRUE);
}

}  // namespace quelt
