#pragma once
// The scan worker's cancelled generations, shared by its inbox (which marks
// them) and its probe loops (which run on other threads and check them).
//
// A loop checks its generation and sends its result as one step under the
// lock that a cancel takes: a cancel either comes first, and the result is
// dropped, or after the result has been sent, never in between.

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace quelt {

class ScanCancelGate {
 public:
  void cancel(std::int64_t gen) {
    std::lock_guard lock(_m);
    _cancelled.insert(gen);
  }
  void forget(std::int64_t gen) {
    std::lock_guard lock(_m);
    _cancelled.erase(gen);
  }
  bool isCancelled(std::int64_t gen) const {
    std::lock_guard lock(_m);
    return _cancelled.count(gen) > 0;
  }

  // Runs step() unless gen is cancelled; false when it was. Keep step short:
  // a cancel waits for it.
  template <class Step>
  bool unlessCancelled(std::int64_t gen, Step&& step) {
    std::lock_guard lock(_m);
    if (_cancelled.count(gen) > 0) return false;
    std::forward<Step>(step)();
    return true;
  }

 private:
  mutable std::mutex _m;
  std::set<std::int64_t> _cancelled;
};

}  // namespace quelt
