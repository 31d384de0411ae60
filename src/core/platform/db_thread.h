#pragma once
// The database thread: one thread that runs jobs first in, first out. Results
// come back to the main loop as Completions. A time-out is waited for on the
// main-loop side (Completion::within); the job itself still runs in its turn,
// which keeps an old session's writes ahead of a new session's deletes.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/platform/task.h"

namespace quelt {

class DbThread {
 public:
  DbThread();
  ~DbThread();  // runs the jobs already queued, then ends the thread
  DbThread(const DbThread&) = delete;
  DbThread& operator=(const DbThread&) = delete;

  // The process-wide database thread.
  static DbThread& shared();

  // Queues job (run on the database thread); its result or exception is
  // delivered on the main loop.
  template <class F>
  auto post(F job) -> Completion<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    Completion<R> c;
    enqueue([c, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          c.completeFromAnyThread();
        } else {
          c.completeFromAnyThread(job());
        }
      } catch (...) {
        c.failFromAnyThread(std::current_exception());
      }
    });
    return c;
  }

  // Blocks the calling (non-database) thread until every job queued so far
  // has run. For tests and shutdown only.
  void drain();

  bool isDatabaseThread() const { return std::this_thread::get_id() == _thread.get_id(); }

 private:
  void enqueue(std::function<void()> job);
  void loop(std::stop_token st);

  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _jobs;
  bool _busy = false;
  std::condition_variable _idle;
  std::jthread _thread;
};

}  // namespace quelt
