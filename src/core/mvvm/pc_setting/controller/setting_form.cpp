/*
 * Runs a field's validators in order up to the first failure, and holds at most one delayed
 * action, which can be replaced, dropped or run early.
 */
#include "core/mvvm/pc_setting/controller/setting_form.h"

#include "core/platform/main_loop.h"

namespace quelt {

bool TextField::validate() {
  error.reset();
  for (const auto& v : _validators) {
    if (auto message = v(text)) {
      error = std::move(message);
      return false;
    }
  }
  return true;
}

bool validateFields(std::initializer_list<TextField*> fields) {
  bool ok = true;
  // validate() stands left of && so that fields after a failing one still get their own message.
  for (auto* f : fields) ok = f->validate() && ok;
  return ok;
}

void DelayedAction::start(std::chrono::milliseconds delay, std::function<void()> action) {
  cancel();
  _action = std::move(action);
  _source = runAfter(delay, [this] {
    _source = 0;
    // Moved out before the call, so the action may itself call start() without losing the new
    // action.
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
