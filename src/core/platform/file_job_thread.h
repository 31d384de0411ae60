#pragma once
// The file-job thread: large file writes (the exports) run here, first in,
// first out, so that they neither block the main loop nor wait in the
// database thread's queue ahead of the grid's queries.

#include "core/platform/job_thread.h"

namespace quelt {

class FileJobThread : public JobThread {
 public:
  static FileJobThread& shared();
};

}  // namespace quelt
