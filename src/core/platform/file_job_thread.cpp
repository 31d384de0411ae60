#include "core/platform/file_job_thread.h"

namespace quelt {

FileJobThread& FileJobThread::shared() {
  // Never destroyed, like the database thread: the process's end takes it.
  static FileJobThread* instance = new FileJobThread();
  return *instance;
}

}  // namespace quelt
