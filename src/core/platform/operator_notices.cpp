/*
 * Collects notices in a process-wide list and announces each new one on the main loop. The mutex
 * guards the list alone; the signal is emitted from a posted callback, so posting threads never
 * run listeners themselves.
 */
#include "core/platform/operator_notices.h"

#include <algorithm>
#include <mutex>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

std::mutex& noticeMutex() {
  static std::mutex m;
  return m;
}
std::vector<OperatorNotice>& notices() {
  static std::vector<OperatorNotice> list;
  return list;
}
// Touched on the main loop only.
sigc::signal<void(const OperatorNotice&)>& noticeSignal() {
  static sigc::signal<void(const OperatorNotice&)> s;
  return s;
}

}  // namespace

bool postOperatorNotice(std::string id, std::string text) {
  OperatorNotice n{std::move(id), std::move(text)};
  {
    std::lock_guard lock(noticeMutex());
    auto& list = notices();
    // Check and insertion share one lock, so of two threads posting the same id only one succeeds.
    if (std::any_of(list.begin(), list.end(), [&](const OperatorNotice& o) { return o.id == n.id; })) return false;
    list.push_back(n);
  }
  // A listener connected before this turn runs may also find the notice in operatorNotices().
  postToMain([n] { noticeSignal().emit(n); });
  return true;
}

std::vector<OperatorNotice> operatorNotices() {
  std::lock_guard lock(noticeMutex());
  return notices();
}

sigc::connection onOperatorNotice(std::function<void(const OperatorNotice&)> listener) {
  return noticeSignal().connect(std::move(listener));
}

void clearOperatorNoticesForTesting() {
  std::lock_guard lock(noticeMutex());
  notices().clear();
}

}  // namespace quelt
