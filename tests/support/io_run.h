#pragma once
// Runs one coroutine to its end on an io_context of its own, the way a
// background worker runs its loops, and hands back its result (or rethrows
// what it threw). For tests of code that lives inside workers.

#include <asio.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace quelt::test {

template <class T>
T runOnIo(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void runOnIo(asio::awaitable<void> work) {
  asio::io_context io;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace quelt::test
