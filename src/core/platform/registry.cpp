/*
 * Drives the lifecycle of registered objects: onInit at once, onReady after the next frame,
 * onClose on removal. Entries without a lifecycle get none of these calls.
 */
#include "core/platform/registry.h"

#include "core/platform/main_loop.h"

namespace quelt {

Registry& Registry::instance() {
  static Registry r;
  return r;
}

void Registry::started(std::type_index key) {
  auto it = _entries.find(key);
  if (it == _entries.end() || !it->second.lifecycle) return;
  Lifecycle* lc = it->second.lifecycle;
  // The weak reference lets the object go before the frame comes.
  std::weak_ptr<void> weak = it->second.object;
  invokeGuarded("registry onInit", [lc] { lc->onInit(); });
  runAfterNextFrame([this, key, weak]() {
    auto obj = weak.lock();
    if (!obj) return;
    auto it2 = _entries.find(key);
    // Only if the same object is still registered.
    if (it2 == _entries.end() || it2->second.object != obj || !it2->second.lifecycle) return;
    it2->second.lifecycle->onReady();
  });
}

bool Registry::removeKey(std::type_index key) {
  auto it = _entries.find(key);
  if (it == _entries.end()) return false;
  // Taken out before onClose runs, so the key is already free then, while e still holds its share
  // of the object.
  Entry e = std::move(it->second);
  _entries.erase(it);
  if (e.object && e.lifecycle) {
    Lifecycle* lc = e.lifecycle;
    invokeGuarded("registry onClose", [lc] { lc->onClose(); });
  }
  return true;
}

void Registry::clear() {
  while (!_entries.empty()) removeKey(_entries.begin()->first);
}

}  // namespace quelt
