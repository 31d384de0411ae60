#pragma once
// Start-up: the order in which the application comes up, with a
// "[startup-timing] " line per step, and the sizing and showing of the main
// window after the first frame.

#include <string>
#include <string_view>

#include "core/platform/facilities.h"
#include "core/platform/task.h"

namespace quelt {

struct WindowSizes {
  Size initial;  // the size the window opens with
  Size minimum;  // the smallest size the operator may drag it to
  bool operator==(const WindowSizes&) const = default;
};

// The outcome of the size rule: the sizes and the line that reports them.
struct WindowSizeDecision {
  WindowSizes sizes;
  std::string line;
};

class Global {
 public:
  static constexpr Size kPreferredSize{1600, 1200};
  static constexpr double kScreenMargin = 16;

  // Binding, window manager, window options, settings store, loading style,
  // then the three services started together and awaited together.
  static Task<void> init();

  // Sizes, centres, shows and focuses the window; never fails (failures are
  // logged and a plain show is tried instead).
  static Task<void> showMainWindowIfNeeded();

  // The window sizes for the primary display, computed once per process and
  // kept (the fallback too). Never fails.
  static Task<WindowSizes> resolveWindowSizes();

  // Completes after the next rendered frame.
  static Task<void> _waitForNextFrame();

  // The size rule for a display: the preferred size with each side capped to
  // the display's visible extent (its full extent when it reports none) less
  // the margin; initial and minimum are the same. A visible side under the
  // margin leaves no room: the fallback then.
  static WindowSizeDecision decideWindowSizes(const Display& display);
  // The preferred size for both, when the screen cannot be measured.
  static WindowSizeDecision fallbackWindowSizes(std::string_view error);

  // Tests only: forgets the cached sizes.
  static void resetWindowSizesForTesting();
};

}  // namespace quelt
