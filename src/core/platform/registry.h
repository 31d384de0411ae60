#pragma once
// The registry of long-lived objects (services, controllers, view models),
// found by type. A registered object that derives from Lifecycle is told when
// it is created, when it is ready (after the next frame) and when it is
// removed.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace quelt {

class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  virtual void onInit() {}
  virtual void onReady() {}
  virtual void onClose() {}
};

class Registry {
 public:
  static Registry& instance();

  template <class T>
  T& put(std::shared_ptr<T> object) {
    auto key = std::type_index(typeid(T));
    remove<T>();
    Entry e;
    e.object = object;
    e.lifecycle = lifecycleOf(object.get());
    _entries[key] = std::move(e);
    started(key);
    return *object;
  }

  // Registers the object only when no object of its type is registered (a
  // registered factory counts, and creates its object now). Gives the
  // registered instance: the object passed when it was taken, the earlier
  // one otherwise, so the caller can tell whether it is the creator. An
  // object registered from inside the onClose of its predecessor's removal
  // is taken, since the predecessor is gone by then.
  template <class T>
  std::shared_ptr<T> putIfAbsent(std::shared_ptr<T> object) {
    if (isRegistered<T>()) {
      if (auto existing = tryFind<T>()) return existing;
    }
    put(object);
    return object;
  }

  // Registers a factory; the object is created at its first lookup.
  template <class T>
  void lazyPut(std::function<std::shared_ptr<T>()> factory) {
    auto key = std::type_index(typeid(T));
    if (_entries.count(key)) return;  // an existing registration wins
    Entry e;
    e.factory = [factory]() -> std::shared_ptr<void> { return factory(); };
    e.lifecycleOf = [](void* p) { return lifecycleOf(static_cast<T*>(p)); };
    _entries[key] = std::move(e);
  }

  template <class T>
  bool isRegistered() const {
    return _entries.count(std::type_index(typeid(T))) > 0;
  }

  // True when an instance exists (not only a factory).
  template <class T>
  bool isCreated() const {
    auto it = _entries.find(std::type_index(typeid(T)));
    return it != _entries.end() && it->second.object != nullptr;
  }

  template <class T>
  T& find() {
    auto p = tryFind<T>();
    if (!p) throw std::runtime_error(std::string("not registered: ") + typeid(T).name());
    return *p;
  }

  template <class T>
  std::shared_ptr<T> tryFind() {
    auto key = std::type_index(typeid(T));
    auto it = _entries.find(key);
    if (it == _entries.end()) return nullptr;
    if (!it->second.object && it->second.factory) {
      auto obj = it->second.factory();
      it = _entries.find(key);  // the factory may register other objects
      it->second.object = obj;
      it->second.lifecycle = it->second.lifecycleOf ? it->second.lifecycleOf(obj.get()) : nullptr;
      started(key);
      it = _entries.find(key);
      if (it == _entries.end()) return nullptr;
    }
    return std::static_pointer_cast<T>(it->second.object);
  }

  template <class T>
  bool remove() {
    return removeKey(std::type_index(typeid(T)));
  }

  // Removes everything, closing each object (shutdown and tests).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<void> object;
    Lifecycle* lifecycle = nullptr;
    std::function<std::shared_ptr<void>()> factory;
    std::function<Lifecycle*(void*)> lifecycleOf;
  };

  template <class T>
  static Lifecycle* lifecycleOf(T* p) {
    if constexpr (std::is_base_of_v<Lifecycle, T>)
      return static_cast<Lifecycle*>(p);
    else
      return nullptr;
  }

  void started(std::type_index key);
  bool removeKey(std::type_index key);

  std::unordered_map<std::type_index, Entry> _entries;
};

}  // namespace quelt
