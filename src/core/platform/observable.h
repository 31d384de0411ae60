#pragma once
// A value and a change signal: views and controllers listen to it instead of
// polling.

#include <sigc++/sigc++.h>

#include <utility>

namespace quelt {

template <class T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : _value(std::move(initial)) {}

  const T& get() const { return _value; }
  const T& operator()() const { return _value; }

  // Sets the value; listeners hear of it only when it changed.
  void set(T v) {
    if constexpr (requires(const T& a, const T& b) { a == b; }) {
      if (_value == v) return;
    }
    _value = std::move(v);
    _changed.emit(_value);
  }
  Observable& operator=(T v) {
    set(std::move(v));
    return *this;
  }

  // Changes the value in place and tells the listeners whatever changed.
  template <class F>
  void update(F&& fn) {
    fn(_value);
    _changed.emit(_value);
  }
  void refresh() { _changed.emit(_value); }

  // Listening changes nothing: a holder of a read-only value may listen too.
  sigc::connection listen(sigc::slot<void(const T&)> slot) const { return _changed.connect(std::move(slot)); }

 private:
  T _value{};
  mutable sigc::signal<void(const T&)> _changed;
};

}  // namespace quelt
