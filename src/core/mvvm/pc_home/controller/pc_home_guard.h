#pragma once
// Waits of the fleet controller's tasks. Each one gives up with
// CancelledError as soon as the controller's life token is cancelled, so a
// task that outlives the controller never resumes into it.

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

}  // namespace quelt
