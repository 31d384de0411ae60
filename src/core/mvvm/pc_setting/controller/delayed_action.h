#pragma once
// A one-shot delayed action on the main loop that can also be run early: the
// clearing of a sheet's fields half a second after it closed, brought forward
// when the sheet opens again first.

#include <chrono>
#include <functional>

namespace quelt {

// Runs an action once after a delay on the main loop, unless it is cancelled,
// run early or replaced by the next one first.
class DelayedAction {
 public:
  DelayedAction() = default;
  ~DelayedAction() { cancel(); }
  DelayedAction(const DelayedAction&) = delete;
  DelayedAction& operator=(const DelayedAction&) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> action);
  void cancel();
  // Runs a pending action now.
  void settle();
  bool pending() const { return _source != 0; }

 private:
  unsigned int _source = 0;
  std::function<void()> _action;
};

}  // namespace quelt
