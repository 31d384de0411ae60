#pragma once
// Waits of the fleet controller's tasks, and what their error handlers share.
// Each wait gives up with CancelledError as soon as the controller's life
// token is cancelled, so a task that outlives the controller never resumes
// into it.

#include <chrono>
#include <optional>
#include <string>

#include "core/platform/db_thread.h"
#include "core/platform/task.h"

namespace quelt {

template <class T>
auto guarded(Completion<T> c, const CancelToken& life) {
  return c.until(life);
}
template <class T>
auto guarded(Completion<T> c, const CancelToken& life, std::chrono::milliseconds limit, std::string message) {
  return c.until(life, limit, std::move(message));
}
template <class T>
auto guarded(Task<T> t, const CancelToken& life) {
  return startTask(std::move(t)).until(life);
}
template <class T>
auto guarded(Task<T> t, const CancelToken& life, std::chrono::milliseconds limit, std::string message) {
  return startTask(std::move(t)).until(life, limit, std::move(message));
}

// For a catch block of a task: a cancellation goes on as it is, and so does
// any error once the controller has closed (as a cancellation), because no
// handler may touch a closed controller. Returns when the error is the
// task's own to handle.
void passCancellation(const CancelToken& life);

// For a catch block: logs the error being handled at error level as
// "what: " and its text.
void logCaughtError(const std::string& what) noexcept;

// Runs a task to its end without waiting for it. A cancellation (its owner
// closed) ends it quietly; any other error is logged as logCaughtError does,
// under the name given.
void detachTask(Task<void> task, std::string name);

// True when the error is a time-out of a bounded wait.
bool isTimeout(const std::exception_ptr& error);

}  // namespace quelt
