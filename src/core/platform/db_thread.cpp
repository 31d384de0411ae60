#include "core/platform/db_thread.h"

namespace quelt {

DbThread& DbThread::shared() {
  // Never destroyed: jobs may still be queued by static destructors of other
  // layers, and the process's end takes the thread with it.
  static DbThread* instance = new DbThread();
  return *instance;
}

}  // namespace quelt
