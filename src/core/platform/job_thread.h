#pragma once
// One thread that runs jobs first in, first out, with their results handed
// back to the main loop as Completions. The database thread is one; the
// file-job thread (file_job_thread.h) is another.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/platform/task.h"

namespace quelt {

class JobThread {
 public:
  JobThread();
  ~JobThread();  // runs the jobs already queued, then ends the thread
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Queues job (run on this thread); its result or exception is delivered
  // on the main loop.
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

  // Blocks the calling thread (not this one) until every job queued so far
  // has run. For tests and shutdown only.
  void drain();

  bool isJobThread() const { return std::this_thread::get_id() == _thread.get_id(); }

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
