#include "core/shell/my_window_listener.h"

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/key_value_store.h"
#include "core/shell/ui_binding.h"
#include "core/style/assets.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/diag_log.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

WindowManager& windowManager() { return FacilityRegistry::instance().find<WindowManager>("window manager"); }

// Hidden with its tray icon gone, the window would be out of reach: it comes
// back iconified, and the lost icon is dropped.
void onTrayIconLost() {
  logger().warning("[tray] the tray icon is no longer shown; the window is iconified instead");
  if (auto tray = FacilityRegistry::instance().tryFind<TrayManager>()) tray->destroy();
  try {
    windowManager().minimize();
  } catch (const std::exception& e) {
    logger().error(std::string("[tray] iconifying failed: ") + e.what());
  }
}

}  // namespace

std::int64_t MyWindowListener::closeAction() {
  try {
    return HiCache::getInstance().get<std::int64_t>(HiCache::kCloseActionKey).value_or(0);
  } catch (const KeyValueTypeError&) {
    return 0;  // stored as something else than an integer: as if missing
  }
}

void MyWindowListener::onWindowClose() { spawn(_close(), "window close"); }

Task<void> MyWindowListener::_close() {
  if (_closing) co_return;  // one close at a time; a second request meanwhile adds nothing
  _closing = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{_closing};

  WindowManager& wm = windowManager();
  if (closeAction() == 1) {
    wm.destroy();
    co_return;
  }
  auto initTray = _initTray();
  const bool trayShown = co_await std::move(initTray);
  if (!trayShown) {
    logger().warning("[tray] no tray icon can be shown; the window is iconified instead of hidden");
    wm.minimize();
    co_return;
  }
  wm.hide();
}

Task<bool> MyWindowListener::_initTray() {
  auto tray = FacilityRegistry::instance().tryFind<TrayManager>();
  if (!tray) co_return false;
  auto asking = tray->hostAvailable();
  const bool host = co_await std::move(asking);
  if (!host) co_return false;
  if (!tray->setIcon(assetPath(kTrayIconAsset))) co_return false;
  // Looked up now: a later change of language leaves this menu as it is.
  tray->setContextMenu({{"restore", lookupText("restore_tray")},
                        {"", "", true, false},
                        {"quit", lookupText("quit_tray")}});
  tray->setOnIconLost(&onTrayIconLost);
  tray->addListener(std::make_shared<MyTrayListener>());
  co_return true;
}

void MyWindowListener::onWindowBlur() {
  _lastBlur = std::chrono::steady_clock::now();
  DiagLog::window("blur");
}

void MyWindowListener::onWindowFocus() {
  std::optional<std::int64_t> awayMs;
  if (_lastBlur) {
    awayMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *_lastBlur)
                 .count();
  }
  _lastBlur.reset();
  DiagLog::window("focus", awayMs);
  UiBinding::instance().scheduleFrame();
}

void MyWindowListener::onWindowResize() { UiBinding::instance().scheduleFrame(); }

void MyWindowListener::onWindowResized() { UiBinding::instance().scheduleFrame(); }

void MyTrayListener::onTrayMenuItemClick(const std::string& key) {
  if (key == "restore") {
    _restore();
  } else if (key == "quit") {
    if (auto tray = FacilityRegistry::instance().tryFind<TrayManager>()) tray->destroy();
    windowManager().destroy();
  }
}

void MyTrayListener::_restore() {
  auto tray = FacilityRegistry::instance().tryFind<TrayManager>();
  if (tray) {
    tray->removeListener(this);  // this object may go with it: nothing of it is used below
    tray->destroy();
  }
  WindowManager& wm = windowManager();
  if (wm.isMinimized()) wm.restore();
  wm.show();
  wm.focus();
  UiBinding::instance().scheduleFrame();
}

}  // namespace quelt
