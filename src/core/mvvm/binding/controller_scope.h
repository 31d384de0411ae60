#pragma once
// A view's hold on its controller in the registry: the controller registered
// under its type is used; when there is none, the view registers a new one
// and removes it again (its onClose runs) when the view goes.

#include <functional>
#include <memory>

#include "core/platform/registry.h"

namespace quelt {

template <class T>
class ControllerScope {
 public:
  explicit ControllerScope(std::function<std::shared_ptr<T>()> create = [] { return std::make_shared<T>(); }) {
    auto& registry = Registry::instance();
    if (!registry.isRegistered<T>()) {
      registry.put<T>(create());
      _created = true;
    }
    _controller = registry.tryFind<T>();
  }
  ~ControllerScope() {
    if (!_created) return;
    // Only the one this view registered: a later registration is not ours.
    if (Registry::instance().tryFind<T>() == _controller) Registry::instance().remove<T>();
  }
  ControllerScope(const ControllerScope&) = delete;
  ControllerScope& operator=(const ControllerScope&) = delete;

  T& operator*() const { return *_controller; }
  T* operator->() const { return _controller.get(); }
  const std::shared_ptr<T>& get() const { return _controller; }
  // Whether this view registered the controller.
  bool created() const { return _created; }

 private:
  std::shared_ptr<T> _controller;
  bool _created = false;
};

}  // namespace quelt
