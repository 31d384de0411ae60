/*
 * Shared endings for the error paths of coroutines: the helpers that take no error argument look
 * at the exception in flight, so they may be called only inside a catch handler, where a bare
 * throw has something to rethrow.
 */
#include "core/mvvm/pc_home/controller/pc_home_guard.h"

#include "core/utils/log/logger.h"

namespace quelt {

void passCancellation(const CancelToken& life) {
  try {
    throw;
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    if (life.isCancelled()) throw CancelledError();
  }
}

void logCaughtError(const std::string& what) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      logger().error(what + ": " + e.what());
    } catch (...) {
      logger().error(what + ": unknown error");
    }
  } catch (...) {
    // The logger itself failed: nothing is left to tell.
  }
}

void detachTask(Task<void> task, std::string name) {
  // The lambda captures nothing and takes both values as parameters, which move into the coroutine
  // frame and so outlive this call.
  [](Task<void> t, std::string n) -> detail::Detached {
    try {
      co_await std::move(t);
    } catch (const CancelledError&) {
      // The owner closed while the task waited: nothing to report.
    } catch (...) {
      logCaughtError(n);
    }
  }(std::move(task), std::move(name));
}

bool isTimeout(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace quelt
