/*
 * Brings the process up step by step and then puts the main window on the screen, written as
 * coroutines that give way at each wait. Global::init prepares the window manager and the services
 * but does not show the window; showMainWindowIfNeeded later uses the same manager, so init comes
 * first. Between them stands the size rule, whose result is kept in one function-local static that
 * resolveWindowSizes fills and resetWindowSizesForTesting empties. Failures in init pass to the
 * caller, while those met in measuring the screen turn into fallback sizes.
 */
#include "core/global.h"

#include "core/platform/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "core/platform/main_loop.h"
#include "core/platform/registry.h"
#include "core/service/config_service.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/shell/ui_binding.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/loading/loading.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {
namespace {

using Stopwatch = std::chrono::steady_clock;

// A steady clock never jumps when the system time is set, so the difference cannot turn negative.
long long elapsedMs(Stopwatch::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - start).count();
}

// Sizes are written by their integer parts.
long long whole(double v) { return static_cast<long long>(v); }

std::optional<WindowSizes>& cachedSizes() {
  static std::optional<WindowSizes> sizes;
  return sizes;
}

WindowManager& windowManager() { return FacilityRegistry::instance().find<WindowManager>("window manager"); }

// Initialises one long-lived service and registers it under its type as soon
// as its own initialisation has completed.
template <class S>
Task<void> startService(std::shared_ptr<S> service) {
  // The service is held by value in the coroutine, which keeps it alive across the wait. If init
  // throws, the registration is skipped and the type stays unregistered.
  co_await service->init();
  Registry::instance().put<S>(service);
}

// The long-lived services, started one after the other without waiting
// between them (their initialisations interleave at their waits) and awaited
// together. Every one runs to its end; the first failure is then passed on.
Task<void> startServices() {
  std::vector<Completion<void>> running;
  running.push_back(startTask(startService(std::make_shared<ConfigService>())));
  running.push_back(startTask(startService(std::make_shared<DbService>())));
  running.push_back(startTask(startService(std::make_shared<PlaceService>())));
  std::exception_ptr first;
  // Awaited in list order, so "first" means first in the list, not in time: if DbService and
  // PlaceService both fail, the error of DbService is passed on even when the other failed
  // earlier, and the second is dropped. Catching inside the loop lets the remaining services be
  // awaited too.
  for (auto& c : running) {
    try {
      co_await c;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

Task<void> Global::init() {
  const auto start = Stopwatch::now();
  // Times count from the start of init, not from the previous step: lines of 40 and 65 mean that
  // the later step took 25 ms.
  auto timing = [&](std::string_view step) {
    logger().info(fmt::format("[startup-timing] {} elapsedMs={}", step, elapsedMs(start)));
  };

  UiBinding::instance().ensureInitialized();
  timing("binding");

  WindowManager& wm = windowManager();
  wm.ensureInitialized();
  timing("window_manager_init");

  // The callback holds a copy of the completion, and completing that copy resumes the wait below,
  // so copies must share one state.
  Completion<void> ready;
  wm.waitUntilReadyToShow(WindowOptions{.titleBarStyle = "normal", .windowButtonVisibility = true,
                                        .skipTaskbar = false},
                          [ready]() mutable { ready.complete(); });
  co_await ready;
  timing("window_ready_hidden");

  co_await HiCache::preInit();
  timing("hicache");

  Loading();

  co_await startServices();
  timing("services");
}

WindowSizeDecision Global::decideWindowSizes(const Display& display) {
  const Size visible = display.visibleSize.value_or(display.size);
  const double maxW = visible.width - kScreenMargin;
  const double maxH = visible.height - kScreenMargin;
  // Written as negated comparisons so that a NaN extent is refused as well. It also guarantees the
  // ordered bounds that std::clamp requires below. A side of exactly 16 passes and yields 0.
  if (!(maxW >= 0) || !(maxH >= 0)) {
    return fallbackWindowSizes(fmt::format("visible area {}x{} leaves no room inside a margin of {}",
                                           whole(visible.width), whole(visible.height), whole(kScreenMargin)));
  }
  WindowSizes s;
  // For a visible area of 1920x1080 the limits are 1904x1064, so the minimum becomes 1600x1064.
  // Clamping the preferred size between that minimum and the limits then gives 1600x1064 again for
  // the initial size.
  s.minimum.width = std::clamp(kPreferredSize.width, 0.0, maxW);
  s.minimum.height = std::clamp(kPreferredSize.height, 0.0, maxH);
  s.initial.width = std::clamp(kPreferredSize.width, s.minimum.width, maxW);
  s.initial.height = std::clamp(kPreferredSize.height, s.minimum.height, maxH);
  return {s, fmt::format("[startup-timing] screen visible={}x{} window={}x{} minimum={}x{}", whole(visible.width),
                         whole(visible.height), whole(s.initial.width), whole(s.initial.height),
                         whole(s.minimum.width), whole(s.minimum.height))};
}

WindowSizeDecision Global::fallbackWindowSizes(std::string_view error) {
  return {WindowSizes{kPreferredSize, kPreferredSize},
          fmt::format("[startup-timing] screen_size_fallback error={}", error)};
}

Task<WindowSizes> Global::resolveWindowSizes() {
  if (auto& cached = cachedSizes()) co_return *cached;
  WindowSizeDecision decision;
  try {
    auto& screen = FacilityRegistry::instance().find<ScreenInfo>("screen information");
    decision = decideWindowSizes(co_await screen.getPrimaryDisplay());
  } catch (const std::exception& e) {
    decision = fallbackWindowSizes(e.what());
  } catch (...) {
    decision = fallbackWindowSizes("unknown error");
  }
  logger().info(decision.line);
  // Stored only after the decision is complete, whichever branch made it, so later calls return
  // early without measuring or logging.
  cachedSizes() = decision.sizes;
  co_return decision.sizes;
}

void Global::resetWindowSizesForTesting() { cachedSizes().reset(); }

Task<void> Global::_waitForNextFrame() {
  Completion<void> frame;
  // The callback is registered before the frame is requested, so that frame cannot slip by
  // unnoticed. The isDone check makes a repeated run harmless.
  runAfterNextFrame([frame]() mutable {
    if (!frame.isDone()) frame.complete();
  });
  UiBinding::instance().scheduleFrame();
  co_await frame;
}

Task<void> Global::showMainWindowIfNeeded() {
  const auto start = Stopwatch::now();
  std::exception_ptr failure;
  try {
    WindowSizes sizes = co_await resolveWindowSizes();
    const auto w = whole(sizes.initial.width);
    const auto h = whole(sizes.initial.height);
    WindowManager& wm = windowManager();
    // The order matters: centring depends on the size already set, and the wait for a frame lets
    // the content be laid out at that size before the window is shown.
    wm.setMinimumSize(sizes.minimum);
    wm.setSize(sizes.initial);
    wm.center();
    co_await _waitForNextFrame();
    logger().info(fmt::format("[startup-timing] resize_frame_ready elapsedMs={} size={}x{}", elapsedMs(start), w, h));
    if (wm.isMinimized()) wm.restore();
    wm.show();
    wm.focus();
    UiBinding::instance().scheduleFrame();
    logger().info(
        fmt::format("[startup-timing] first_frame_window_show elapsedMs={} size={}x{}", elapsedMs(start), w, h));
  } catch (...) {
    failure = std::current_exception();
  }
  // The exception was only stored in the handler, so the recovery runs here as ordinary code. It
  // makes no second attempt at sizing: the window appears with whatever size it had reached when
  // the failure came.
  if (!failure) co_return;

  logger().error(
      fmt::format("[startup-timing] window_show_failed error={}\n{}", exceptionText(failure), stackTraceText()));
  try {
    WindowManager& wm = windowManager();
    wm.show();
    wm.focus();
    UiBinding::instance().scheduleFrame();
  } catch (...) {
    logger().error(fmt::format("[startup-timing] window_show_fallback_failed error={}\n{}",
                               exceptionText(std::current_exception()), stackTraceText()));
  }
}

}  // namespace quelt
