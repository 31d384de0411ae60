#include "core/shell/my_window_listener.h"

#include "core/shell/ui_binding.h"
#include "core/utils/log/diag_log.h"

namespace quelt {

void MyWindowListener::onWindowClose() {
  FacilityRegistry::instance().find<WindowManager>("window manager").destroy();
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

}  // namespace quelt
