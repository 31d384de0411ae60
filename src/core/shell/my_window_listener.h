#pragma once
// The main window's listener: close requests, focus changes and resizes.

#include <chrono>
#include <optional>

#include "core/platform/facilities.h"

namespace quelt {

class MyWindowListener : public WindowListener {
 public:
  // A close request ends the program (the window is destroyed; the host's run
  // ends with its last window).
  void onWindowClose() override;
  void onWindowBlur() override;
  void onWindowFocus() override;
  void onWindowResize() override;
  void onWindowResized() override;

 private:
  std::optional<std::chrono::steady_clock::time_point> _lastBlur;
};

}  // namespace quelt
