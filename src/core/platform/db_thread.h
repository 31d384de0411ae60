#pragma once
// The database thread: one thread that runs jobs first in, first out. Results
// come back to the main loop as Completions. A time-out is waited for on the
// main-loop side (Completion::within); the job itself still runs in its turn,
// which keeps an old session's writes ahead of a new session's deletes.

#include "core/platform/job_thread.h"

namespace quelt {

class DbThread : public JobThread {
 public:
  // The process-wide database thread.
  static DbThread& shared();

  bool isDatabaseThread() const { return isJobThread(); }
};

}  // namespace quelt
