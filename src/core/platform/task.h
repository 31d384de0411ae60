#pragma once
// Coroutines on the GLib main loop.
//
// GCC 12 destroys a lambda closure that is a temporary of a co_await
// expression twice (`co_await db.post([s = text] {...})` frees `s` twice).
// Name the lambda, or the Completion, in a local first; closures that
// capture only by reference are harmless.
//
// Task<T> is a lazy coroutine: it starts when awaited (or when handed to
// spawn()). Everything that resumes a Task (completions, timers) does so from
// a main-loop callback, so a Task always runs on the main thread, between two
// turns of the loop, and never needs a lock for the state it touches there.

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/platform/main_loop.h"

namespace quelt {

class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("cancelled") {}
};

namespace detail {
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}

// ---------------------------------------------------------------------------
// Task<T>

template <class T = void>
class Task;

namespace detail {

template <class T>
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto c = h.promise().continuation;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase<T> {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (this->error) std::rethrow_exception(this->error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : _h(h) {}
  Task(Task&& o) noexcept : _h(std::exchange(o._h, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      _h = std::exchange(o._h, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(_h); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() noexcept { return !h || h.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) noexcept {
        h.promise().continuation = c;
        return h;
      }
      T await_resume() {
        if (!h) throw std::logic_error("awaiting an empty Task");
        return h.promise().take();
      }
    };
    return Awaiter{_h};
  }

 private:
  void reset() {
    if (_h) {
      _h.destroy();
      _h = {};
    }
  }
  Handle _h;
};

namespace detail {
template <class T>
inline Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}

// A fire-and-forget coroutine that starts at once and frees itself.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
};
}  // namespace detail

// Starts a task that nobody awaits. An exception escaping it is reported
// (logged) with the name, and the loop goes on.
void spawn(Task<void> task, std::string name = "task");

// ---------------------------------------------------------------------------
// Cancellation

class CancelToken {
 public:
  CancelToken() : _s(std::make_shared<State>()) {}
  void cancel() {
    if (_s->cancelled) return;
    _s->cancelled = true;
    auto cbs = std::move(_s->callbacks);
    for (auto& cb : cbs)
      if (cb) cb();
  }
  bool isCancelled() const { return _s->cancelled; }
  void throwIfCancelled() const {
    if (_s->cancelled) throw CancelledError();
  }
  // Registers a callback run (on the main loop) at cancel; returns its slot.
  std::size_t onCancel(std::function<void()> cb) {
    _s->callbacks.push_back(std::move(cb));
    return _s->callbacks.size() - 1;
  }
  void removeCallback(std::size_t slot) {
    if (slot < _s->callbacks.size()) _s->callbacks[slot] = nullptr;
  }

 private:
  struct State {
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> _s;
};

// ---------------------------------------------------------------------------
// Completion<T>: a one-shot result set on the main loop and awaited there.
// The first complete()/fail() wins; later ones are dropped, which is what
// makes a late answer after a time-out harmless.

template <class T = void>
class Completion {
  using V = detail::Stored<T>;

  struct State {
    bool done = false;
    std::optional<V> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> waiters;
  };

 public:
  Completion() : _s(std::make_shared<State>()) {}

  bool isDone() const { return _s->done; }

  template <class U = V>
  bool complete(U&& v = U{}) {
    if (_s->done) return false;
    _s->value.emplace(std::forward<U>(v));
    finish();
    return true;
  }
  bool fail(std::exception_ptr e) {
    if (_s->done) return false;
    _s->error = std::move(e);
    finish();
    return true;
  }

  // Thread-safe variants: hand the result to the main loop.
  template <class U = V>
  void completeFromAnyThread(U&& v = U{}) const {
    auto s = _s;
    postToMain([s, v = V(std::forward<U>(v))]() mutable { Completion(s).complete(std::move(v)); });
  }
  void failFromAnyThread(std::exception_ptr e) const {
    auto s = _s;
    postToMain([s, e]() { Completion(s).fail(e); });
  }

  // co_await completion -> T (rethrows a failure).
  auto operator co_await() const { return Awaiter{_s, std::nullopt, {}, nullptr}; }

  // co_await completion.within(15s, "op timed out after 15s") -> T, or
  // TimeoutError with that message once the time has passed.
  auto within(std::chrono::milliseconds limit, std::string timeoutMessage) const {
    return Awaiter{_s, limit, std::move(timeoutMessage), nullptr};
  }

  // As within(), but also gives up with CancelledError when the token fires.
  auto until(CancelToken token, std::optional<std::chrono::milliseconds> limit = std::nullopt,
             std::string timeoutMessage = "timed out") const {
    return Awaiter{_s, limit, std::move(timeoutMessage), std::make_shared<CancelToken>(token)};
  }

 private:
  explicit Completion(std::shared_ptr<State> s) : _s(std::move(s)) {}

  void finish() {
    _s->done = true;
    auto ws = std::move(_s->waiters);
    for (auto& w : ws) w();
  }

  struct Awaiter {
    std::shared_ptr<State> s;
    std::optional<std::chrono::milliseconds> limit;
    std::string timeoutMessage;
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<int> outcome = std::make_shared<int>(0);  // 0 pending, 1 value, 2 timeout, 3 cancel

    bool await_ready() const noexcept { return s->done && !(token && token->isCancelled()); }

    void await_suspend(std::coroutine_handle<> h) {
      auto out = outcome;
      // Resumption always goes through the loop so the completer is never
      // re-entered by the code that follows the co_await.
      auto resume = [out, h](int why) {
        if (*out != 0) return;
        *out = why;
        postToMain([h]() { h.resume(); });
      };
      unsigned int timer = 0;
      std::shared_ptr<unsigned int> timerId = std::make_shared<unsigned int>(0);
      if (limit) {
        timer = runAfter(*limit, [resume, timerId]() {
          *timerId = 0;
          resume(2);
        });
        *timerId = timer;
      }
      std::size_t cancelSlot = 0;
      auto tok = token;
      if (tok) {
        if (tok->isCancelled()) {
          cancelSource(*timerId);
          resume(3);
          return;
        }
        cancelSlot = tok->onCancel([resume]() { resume(3); });
      }
      s->waiters.push_back([resume, timerId, tok, cancelSlot]() {
        if (*timerId) cancelSource(*timerId);
        if (tok) tok->removeCallback(cancelSlot);
        resume(1);
      });
    }

    T await_resume() {
      // The token decides at the resumption: a result that came first but
      // is resumed after the token fired is not handed to a waiter that has
      // been told to give up (its owner may be gone).
      if (*outcome == 3 || (token && token->isCancelled())) throw CancelledError();
      if (*outcome == 2) throw TimeoutError(timeoutMessage);
      if (s->error) std::rethrow_exception(s->error);
      if constexpr (std::is_void_v<T>) {
        return;
      } else {
        return *s->value;
      }
    }
  };

  std::shared_ptr<State> _s;
};

// ---------------------------------------------------------------------------
// Timers and helpers

// Resumes after the delay, on the main loop.
Completion<void> delayCompletion(std::chrono::milliseconds delay);
inline auto sleepFor(std::chrono::milliseconds delay) {
  return delayCompletion(delay).operator co_await();
}
// Resumes after the delay, or throws CancelledError as soon as the token fires.
inline auto sleepFor(std::chrono::milliseconds delay, CancelToken token) {
  return delayCompletion(delay).until(std::move(token));
}
// Resumes at the next turn of the loop.
inline auto nextTurn() { return sleepFor(std::chrono::milliseconds(0)); }

// Runs a task to a completion (started at once, detached).
template <class T>
Completion<T> startTask(Task<T> task) {
  Completion<T> c;
  [](Task<T> t, Completion<T> done) -> detail::Detached {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        done.complete();
      } else {
        done.complete(co_await std::move(t));
      }
    } catch (...) {
      done.fail(std::current_exception());
    }
  }(std::move(task), c);
  return c;
}

// Awaits a task for at most the limit; TimeoutError(message) after it. The
// task itself goes on to its end and its late result is dropped.
template <class T>
Task<T> withTimeout(Task<T> task, std::chrono::milliseconds limit, std::string message) {
  auto c = startTask(std::move(task));
  co_return co_await c.within(limit, std::move(message));
}

// Runs the main loop until the task completes; gives its result. For main()
// and tests; never call it from inside a running task.
template <class T>
T blockOn(Task<T> task);

void iterateMainLoopUntil(const std::function<bool()>& done);

template <class T>
T blockOn(Task<T> task) {
  auto c = startTask(std::move(task));
  iterateMainLoopUntil([&] { return c.isDone(); });
  std::optional<detail::Stored<T>> out;
  std::exception_ptr err;
  [](Completion<T> comp, std::optional<detail::Stored<T>>& o, std::exception_ptr& e) -> detail::Detached {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await comp;
        o.emplace();
      } else {
        o.emplace(co_await comp);
      }
    } catch (...) {
      e = std::current_exception();
    }
  }(c, out, err);
  iterateMainLoopUntil([&] { return out.has_value() || err != nullptr; });
  if (err) std::rethrow_exception(err);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace quelt
