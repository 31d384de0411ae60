#include "core/platform/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// GLib's locks are invisible to ThreadSanitizer: without these the hand-off of
// a job to the main loop looks like a race between the poster and the job.
#define QUELT_HANDOFF_POSTED(p) __tsan_release(p)
#define QUELT_HANDOFF_RUNS(p) __tsan_acquire(p)
#else
#define QUELT_HANDOFF_POSTED(p) ((void)(p))
#define QUELT_HANDOFF_RUNS(p) ((void)(p))
#endif

namespace quelt {
namespace {

std::mutex g_reporterMutex;
PlatformReporter g_reporter;
FrameScheduler g_frameScheduler;

struct Callback {
  std::function<void()> fn;
};

gboolean runOnce(gpointer data) {
  auto* cb = static_cast<Callback*>(data);
  QUELT_HANDOFF_RUNS(cb);
  invokeGuarded("main-loop callback", cb->fn);
  return G_SOURCE_REMOVE;
}

void destroyCallback(gpointer data) {
  QUELT_HANDOFF_RUNS(data);  // also when the source goes without running
  delete static_cast<Callback*>(data);
}

}  // namespace

void postToMain(std::function<void()> fn) {
  // An idle source attached explicitly (rather than g_main_context_invoke) so
  // the call is always deferred, also when made on the main thread itself:
  // callers rely on never being re-entered from inside postToMain.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* cb = new Callback{std::move(fn)};
  QUELT_HANDOFF_POSTED(cb);
  g_source_set_callback(source, runOnce, cb, destroyCallback);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

unsigned int runAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  auto* cb = new Callback{std::move(fn)};
  QUELT_HANDOFF_POSTED(cb);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, cb, destroyCallback);
}

void cancelSource(unsigned int sourceId) {
  if (sourceId != 0) {
    GSource* s = g_main_context_find_source_by_id(g_main_context_default(), sourceId);
    if (s) g_source_destroy(s);
  }
}

void setPlatformReporter(PlatformReporter reporter) {
  std::lock_guard lock(g_reporterMutex);
  g_reporter = std::move(reporter);
}

void platformReport(PlatformLevel level, const std::string& message) {
  PlatformReporter r;
  {
    std::lock_guard lock(g_reporterMutex);
    r = g_reporter;
  }
  if (r) {
    try {
      r(level, message);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%s\n", message.c_str());
}

void invokeGuarded(const char* where, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    platformReport(PlatformLevel::error, std::string("[") + where + "] uncaught: " + e.what());
  } catch (...) {
    platformReport(PlatformLevel::error, std::string("[") + where + "] uncaught non-standard exception");
  }
}

void setFrameScheduler(FrameScheduler scheduler) { g_frameScheduler = std::move(scheduler); }

void runAfterNextFrame(std::function<void()> fn) {
  if (g_frameScheduler) {
    g_frameScheduler(std::move(fn));
  } else {
    postToMain(std::move(fn));
  }
}

}  // namespace quelt
