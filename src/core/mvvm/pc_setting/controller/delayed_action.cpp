/*
 * Holds one pending action and its main-loop source; start() replaces it, cancel() drops it and
 * settle() runs it at once.
 */
#include "core/mvvm/pc_setting/controller/delayed_action.h"

#include "core/platform/main_loop.h"

namespace quelt {

void DelayedAction::start(std::chrono::milliseconds delay, std::function<void()> action) {
  cancel();
  _action = std::move(action);
  _source = runAfter(delay, [this] {
    // State is cleared before the call, so the action may itself call start() again.
    _source = 0;
    auto a = std::move(_action);
    _action = nullptr;
    if (a) a();
  });
}

void DelayedAction::cancel() {
  if (_source) cancelSource(_source);
  _source = 0;
  _action = nullptr;
}

void DelayedAction::settle() {
  if (!_source) return;
  cancelSource(_source);
  _source = 0;
  auto a = std::move(_action);
  _action = nullptr;
  if (a) a();
}

}  // namespace quelt
