#pragma once
// The one client of the machines' TCP command interface (port 4028).
//
// One call is one exchange on a fresh connection: connect, write the command,
// read the answer until one of four end rules fires, close. The end rules:
//   - a chunk that ends with a NUL byte once at least 2 bytes are buffered;
//   - 300 ms of silence after a chunk;
//   - the peer's close (or an error event) on the open connection;
//   - the answer time-out, counted from the end of the write.
// Nothing is thrown to the caller: every failure is a TcpFailureType.
//
// Two ways to call it:
//   - from a coroutine on an asio::io_context (a background worker): the
//     awaitable members of TcpUtils; every handler of the exchange runs on
//     the caller's executor, which must run one handler at a time (a context
//     run by one thread, or a strand);
//   - from the GLib main loop: the Task members of MainLoopTcp, which run the
//     exchange on a shared I/O thread and resume the caller on the main loop,
//     so the user-interface thread never waits on a socket.

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/task.h"

namespace quelt {

enum class TcpFailureType {
  none,
  connectTimeout,
  readTimeout,
  connectionRefused,
  unreachable,
  socketError,
  unknown,
};

// The member name ("readTimeout").
std::string_view tcpFailureName(TcpFailureType type);
// The text form ("TcpFailureType.readTimeout").
std::string toString(TcpFailureType type);

struct TcpRequestResult {
  // Set only when failureType is none, and then never empty.
  std::optional<std::string> response;
  TcpFailureType failureType = TcpFailureType::unknown;

  bool operator==(const TcpRequestResult&) const = default;
};

struct TcpExchangeOptions;

class TcpUtils {
 public:
  // Answers are capped at this many bytes; reaching the cap ends the answer
  // with what is buffered.
  static constexpr std::size_t kMaxAnswerBytes = 4u * 1024u * 1024u;
  static constexpr int kIdleMs = 300;

  static asio::awaitable<TcpRequestResult> sendTcpRequestDetailed(std::string ip, int port,
                                                                  std::string command,
                                                                  int responseTimeoutMs,
                                                                  int connectTimeoutMs,
                                                                  bool logTcp = true);
  static asio::awaitable<TcpRequestResult> sendTcpRequestDetailed(std::string ip, int port,
                                                                  std::string command,
                                                                  int responseTimeoutMs,
                                                                  int connectTimeoutMs, bool logTcp,
                                                                  TcpExchangeOptions options);

  // The answer, or none for every failure kind.
  static asio::awaitable<std::optional<std::string>> sendTcpRequest(std::string ip, int port,
                                                                    std::string command,
                                                                    int responseTimeoutMs,
                                                                    int connectTimeoutMs,
                                                                    bool logTcp = true);
  static asio::awaitable<std::optional<std::string>> sendTcpRequest(std::string ip, int port,
                                                                    std::string command,
                                                                    int responseTimeoutMs,
                                                                    int connectTimeoutMs, bool logTcp,
                                                                    TcpExchangeOptions options);

  // Up to three attempts, one second apart; none when all three failed.
  static asio::awaitable<std::optional<std::string>> retryTcpRequest(std::string ip, int port,
                                                                     std::string command,
                                                                     int responseTimeoutMs,
                                                                     int connectTimeoutMs);

  // The same for a caller that keeps the command alive until the call
  // returns (a named string, never a temporary) and may lend buffers: the
  // firmware upgrade sends chunk after chunk from its shared list this way,
  // with no copy of the chunk and no fresh buffers per exchange.
  static asio::awaitable<std::optional<std::string>> retryTcpRequestOf(std::string ip, int port,
                                                                       std::string_view command,
                                                                       int responseTimeoutMs, int connectTimeoutMs,
                                                                       TcpExchangeOptions options);

  // Classifies a socket error by its code, never by the words of its message
  // (those follow the user's locale).
  static TcpFailureType _mapSocketFailure(const std::error_code& error);
};

// What one exchange may borrow from its caller instead of allocating anew: a
// loop that makes exchange after exchange passes the same buffers each time.
// One exchange at a time per buffers object.
struct TcpExchangeBuffers {
  std::vector<char> chunk;  // one read's worth
  std::string answer;       // the bytes received so far
};

// Per-call settings beside the time-outs.
struct TcpExchangeOptions {
  TcpExchangeBuffers* buffers = nullptr;  // none: the exchange allocates its own
  // The silence that ends an answer without a terminator (300 ms). Tests that
  // must reach another end rule whatever the machine's speed lengthen it.
  std::chrono::milliseconds idle{TcpUtils::kIdleMs};
};

// The same three operations for callers on the GLib main loop.
class MainLoopTcp {
 public:
  static Task<TcpRequestResult> sendTcpRequestDetailed(std::string ip, int port, std::string command,
                                                       int responseTimeoutMs, int connectTimeoutMs,
                                                       bool logTcp = true);
  static Task<std::optional<std::string>> sendTcpRequest(std::string ip, int port, std::string command,
                                                         int responseTimeoutMs, int connectTimeoutMs,
                                                         bool logTcp = true);
  static Task<std::optional<std::string>> retryTcpRequest(std::string ip, int port, std::string command,
                                                          int responseTimeoutMs, int connectTimeoutMs);
};

// The I/O thread that serves MainLoopTcp: one io_context, started at first
// use, stopped and joined at process exit.
class TcpIoThread {
 public:
  static TcpIoThread& shared();
  asio::io_context& io() { return _io; }
  ~TcpIoThread();

 private:
  TcpIoThread();
  asio::io_context _io;
  asio::executor_work_guard<asio::io_context::executor_type> _guard;
  std::jthread _thread;
};

}  // namespace quelt
