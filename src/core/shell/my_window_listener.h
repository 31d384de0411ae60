#pragma once
// The main window's listener: close requests, focus changes and resizes.
//
// A close request reads "closeActionKey" each time: 1 ends the program,
// anything else hides the window behind a tray icon whose menu restores it
// or quits. Where no tray icon can be shown (no StatusNotifier host on the
// bus, or an icon that fails), the window is iconified instead of hidden,
// so it can always be reached again.

#include <chrono>
#include <optional>

#include "core/platform/facilities.h"
#include "core/platform/task.h"

namespace quelt {

class MyWindowListener : public WindowListener {
 public:
  static constexpr const char* kTrayIconAsset = "assets/icons/app_icon_linux.png";

  void onWindowClose() override;
  void onWindowBlur() override;
  void onWindowFocus() override;
  void onWindowResize() override;
  void onWindowResized() override;

  // The close behaviour: the stored integer, 0 when missing or not an integer.
  static std::int64_t closeAction();

 private:
  Task<void> _close();
  // Icon, menu (labels looked up now) and a new tray listener; false when no
  // icon can be shown.
  Task<bool> _initTray();

  std::optional<std::chrono::steady_clock::time_point> _lastBlur;
  bool _closing = false;
};

class MyTrayListener : public TrayListener {
 public:
  void onTrayMenuItemClick(const std::string& key) override;

 private:
  void _restore();
};

}  // namespace quelt
