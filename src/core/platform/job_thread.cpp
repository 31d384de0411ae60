#include "core/platform/job_thread.h"

namespace quelt {

JobThread::JobThread() : _thread([this](std::stop_token st) { loop(st); }) {}

JobThread::~JobThread() {
  {
    // Under the lock: the thread checks the stop between its wake-ups with
    // the lock held, so a stop asked between that check and its wait would
    // otherwise be missed, and the join below would wait for ever.
    std::lock_guard lock(_m);
    _thread.request_stop();
  }
  _cv.notify_all();
  // jthread joins here, after the queued jobs have run.
}

void JobThread::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(_m);
    _jobs.push_back(std::move(job));
  }
  _cv.notify_one();
}

void JobThread::drain() {
  std::unique_lock lock(_m);
  _idle.wait(lock, [this] { return _jobs.empty() && !_busy; });
}

void JobThread::loop(std::stop_token st) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(_m);
      _cv.wait(lock, [&] { return !_jobs.empty() || st.stop_requested(); });
      if (_jobs.empty()) return;  // stop requested and nothing left
      job = std::move(_jobs.front());
      _jobs.pop_front();
      _busy = true;
    }
    job();  // the job wrapper catches everything
    // Whatever the job holds (a database manager, its connection) goes
    // before the thread reports itself idle, so drain() waits for it too.
    job = nullptr;
    {
      std::lock_guard lock(_m);
      _busy = false;
    }
    _idle.notify_all();
  }
}

}  // namespace quelt
