/*
 * Sends one command over a fresh TCP connection and gathers the answer until a terminator, the
 * size limit, a silence, a close, an error or a time-out ends it. The runExchange coroutine drives
 * connect, write and read, while timer handlers may end the exchange in between; both work on one
 * shared Exchange, whose slot keeps the first result stored. exchangeOf wraps this with the
 * clean-up, and the retry functions repeat it. The MainLoopTcp calls run the same coroutines on
 * one shared I/O thread and bring the result back through a Completion.
 */
#include "core/utils/tcp/tcp_utils.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <chrono>
#include <memory>

#include "core/utils/log/logger.h"

namespace quelt {

std::string_view tcpFailureName(TcpFailureType type) {
  switch (type) {
    case TcpFailureType::none: return "none";
    case TcpFailureType::connectTimeout: return "connectTimeout";
    case TcpFailureType::readTimeout: return "readTimeout";
    case TcpFailureType::connectionRefused: return "connectionRefused";
    case TcpFailureType::unreachable: return "unreachable";
    case TcpFailureType::socketError: return "socketError";
    case TcpFailureType::unknown: return "unknown";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::string toString(TcpFailureType type) { return "TcpFailureType." + std::string(tcpFailureName(type)); }

namespace {

using asio::ip::tcp;
using Clock = std::chrono::system_clock;

// Wall-clock time, used here only for log lines and request ids; the time-outs run on steady
// timers.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}
std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Length in UTF-16 code units, the way the machines' tooling and the log
// readers count characters. Works on bytes that are known to be UTF-8.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  // Plain ASCII (a firmware chunk is kilobytes of hex) counts eight bytes at
  // a time.
  while (s.size() >= 8) {
    // memcpy reads the word without needing aligned data. The mask tests the top bit of each byte,
    // so one non-ASCII byte leaves the rest to the loop below.
    std::uint64_t word;
    std::memcpy(&word, s.data(), 8);
    if (word & 0x8080808080808080ull) break;
    n += 8;
    s.remove_prefix(8);
  }
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A four-byte sequence lies above U+FFFF and takes a surrogate pair: C3 A9 counts 1, F0 9F 98
    // 80 counts 2.
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the offset of the first bad byte, or npos.
std::size_t findInvalidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Range allowed for the second byte. Only E0, ED, F0 and F4 narrow it: E0 and F0 to shut out
    // overlong forms, ED the surrogates, F4 what lies above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0 and C1 (always overlong) and F5 upwards end here.
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte, not at the missing
    // one.
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i + 1;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i + k;
    i += len;
  }
  return std::string_view::npos;
}

// Bytes at the end that start a sequence the cut left incomplete: a lead byte
// followed by fewer continuation bytes than it announces. 0 when the text ends
// on a whole character (or on bytes that are bad anyway, which decoding then
// reports).
std::size_t incompleteTail(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Three bytes back is enough, since a sequence has at most four and a cut one at most three. A
  // text ending in E4 BD finds the lead at back = 2, needs 3 and returns 2.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = p[n - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    return need > back ? back : 0;
  }
  return 0;
}

std::string osErrorText(const std::error_code& ec) {
  return fmt::format("OS Error: {}, errno = {}", ec.message(), ec.value());
}

// State of one exchange. Shared by the coroutine and the timer handlers, so a
// handler that fires late still finds it alive.
struct Exchange : std::enable_shared_from_this<Exchange> {
  // Tells a guard handler whether the step it was armed for is still running.
  enum class Phase { connecting, writing, reading, finished };

  Exchange(asio::any_io_executor ex, std::string ipIn, int portIn, std::string_view cmd, int respMs,
           int connMs, bool log, const TcpExchangeOptions& options)
      : socket(ex),
        idle(ex),
        answer(ex),
        guard(ex),
        ip(std::move(ipIn)),
        port(portIn),
        command(cmd),
        responseTimeoutMs(respMs),
        connectTimeoutMs(connMs),
        logTcp(log),
        idleTime(options.idle),
        borrowed(options.buffers),
        buffer(borrowed ? borrowed->answer : ownBuffers.answer) {
    startMs = nowMs();
    if (logTcp) requestId = fmt::format("{}-{}:{}-{}", nowUs(), ip, port, utf16Length(command));
    // Drops what an earlier exchange left in borrowed buffers; a retry passes the same ones again.
    buffer.clear();
    auto& chunk = borrowed ? borrowed->chunk : ownBuffers.chunk;
    if (chunk.size() < kChunkBytes) chunk.resize(kChunkBytes);
  }

  static constexpr std::size_t kChunkBytes = 16 * 1024;

  tcp::socket socket;
  asio::steady_timer idle;
  asio::steady_timer answer;
  asio::steady_timer guard;  // connect and write time-outs
  bool idleArmed = false;
  std::string ip;
  int port;
  // The caller's text, alive until the exchange returns (handlers that fire
  // later find the slot complete and never read it).
  std::string_view command;
  int responseTimeoutMs;
  int connectTimeoutMs;
  bool logTcp;
  std::chrono::milliseconds idleTime;
  std::string requestId;
  std::int64_t startMs = 0;
  // Empty while the exchange runs. Once filled it stays filled, and the read loop and the timer
  // handlers take that as the sign to stop.
  std::optional<TcpRequestResult> slot;
  TcpExchangeBuffers* borrowed;
  TcpExchangeBuffers ownBuffers;
  // Must stay declared after borrowed and ownBuffers: members are initialised in declaration
  // order, and this reference is chosen from one and bound into the other.
  std::string& buffer;  // the borrowed answer buffer, or our own
  bool closed = false;
  bool guardFired = false;
  Phase phase = Phase::connecting;

  std::int64_t elapsedMs() const { return nowMs() - startMs; }
  std::vector<char>& chunk() { return borrowed ? borrowed->chunk : ownBuffers.chunk; }

  void log(std::string_view phaseName, std::string_view rest) {
    if (!logTcp) return;
    logger().info(
        fmt::format("[tcp] requestId={} phase={} ip={} port={}{}", requestId, phaseName, ip, port, rest));
  }

  // The first result wins; later calls are ignored, so competing end rules need not know of each
  // other.
  void complete(TcpRequestResult r) {
    if (slot) return;
    slot = std::move(r);
  }
  void fail(TcpFailureType type) { complete(TcpRequestResult{std::nullopt, type}); }

  // May be called repeatedly. The slot decides between a reset and a plain close, so a successful
  // answer has to be stored before this call. The guard and answer timers are left to exchangeOf.
  void closeSocket() {
    if (closed) return;
    closed = true;
    if (idleArmed) idle.cancel();
    std::error_code ignored;
    // No orderly shutdown: the exchange is over, whatever the peer still has.
    // Once an answer is in, the machine has read the command, so the
    // connection is reset outright: neither end goes through the closing
    // handshake and its wait state, which at a thousand machines a scan is
    // much of the kernel's work.
    if (slot && slot->failureType == TcpFailureType::none && socket.is_open())
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  // Turns the gathered bytes into the result and closes the socket. Every path through it leaves
  // the slot filled: text that is not valid UTF-8, or is empty once the NULs are gone, becomes an
  // unknown failure. The offset logged for a bad byte counts in the raw buffer, before NULs are
  // removed.
  void completeWithBuffer(std::string_view phaseName) {
    if (slot) return;
    auto bad = findInvalidUtf8(buffer);
    if (bad != std::string_view::npos) {
      if (logTcp)
        log(phaseName, fmt::format(" result=invalid-utf8 error=Invalid UTF-8 byte (at offset {}) elapsedMs={}",
                                   bad, elapsedMs()));
      fail(TcpFailureType::unknown);
      closeSocket();
      return;
    }
    std::string text;
    text.reserve(buffer.size());
    // Removes NULs anywhere, not just the terminator, so "a\0b\0" becomes "ab".
    for (char c : buffer)
      if (c != '\0') text.push_back(c);
    if (!text.empty()) {
      if (logTcp)
        log(phaseName,
            fmt::format(" result=success bytes={} elapsedMs={}", utf16Length(text), elapsedMs()));
      complete(TcpRequestResult{std::move(text), TcpFailureType::none});
    } else {
      if (logTcp) log(phaseName, fmt::format(" result=empty-buffer elapsedMs={}", elapsedMs()));
      fail(TcpFailureType::unknown);
    }
    closeSocket();
  }

  void scheduleIdleCompletion() {
    // Setting a new expiry cancels the wait already pending, so each chunk starts the silence
    // afresh.
    idle.expires_after(idleTime);
    idleArmed = true;
    idle.async_wait([self = shared_from_this()](const std::error_code& ec) {
      // A handler already queued when the timer was cancelled still arrives without an error; the
      // slot check stops it from ending the exchange twice.
      if (ec || self->slot) return;
      // Bytes already waiting mean the peer was not silent: this thread was
      // late. The pending read takes them and starts the rule again.
      std::error_code ignored;
      if (!self->closed && self->socket.available(ignored) > 0) return;
      self->completeWithBuffer("read-idle");
    });
  }

  // Applies the end rules to a new chunk: first the size limit, then the terminator. If neither
  // holds, the idle timer decides whether more is coming.
  void onData(const char* data, std::size_t n) {
    buffer.append(data, n);
    if (buffer.size() >= TcpUtils::kMaxAnswerBytes) {
      if (idleArmed) idle.cancel();
      // The cut may fall inside a character; what precedes it is still the
      // answer.
      if (std::size_t tail = incompleteTail(buffer); tail > 0) buffer.erase(buffer.end() - static_cast<std::ptrdiff_t>(tail), buffer.end());
      completeWithBuffer("read-limit");
      return;
    }
    // Only the last byte of the chunk is looked at, so a NUL in the middle does not end the
    // answer. A lone NUL as the very first byte does not either, as the buffer then holds just one
    // byte.
    if (n > 0 && data[n - 1] == '\0' && buffer.size() >= 2) {
      if (idleArmed) idle.cancel();
      completeWithBuffer("read-terminator");
      return;
    }
    scheduleIdleCompletion();
  }

  // The peer closed its side. That is a normal end when bytes have arrived; a close without data
  // is an unknown failure.
  void onDone() {
    if (idleArmed) idle.cancel();
    if (!buffer.empty()) {
      completeWithBuffer("socket-done");
      return;
    }
    if (!slot) {
      if (logTcp) log("socket-done", fmt::format(" result=no-data elapsedMs={}", elapsedMs()));
      fail(TcpFailureType::unknown);
    }
    closeSocket();
  }

  void onError(const std::error_code& ec) {
    if (logTcp) log("socket-error", fmt::format(" error={} elapsedMs={}", ec.message(), elapsedMs()));
    if (!slot) {
      // Bytes received before the error still count as an answer, so a machine that resets the
      // connection after replying is not reported as failed.
      if (!buffer.empty()) {
        completeWithBuffer("socket-error-buffered");
        return;
      }
      fail(TcpFailureType::socketError);
    }
    closeSocket();
  }

  // Bounds the whole read phase: unlike the idle timer it is not restarted by data, so a peer that
  // keeps trickling bytes is cut off here. What has arrived by then is still used as the answer.
  void onAnswerTimeout() {
    if (slot) return;
    if (!buffer.empty()) {
      if (logTcp)
        log("read-timeout-buffered", fmt::format(" bufferedBytes={} respTimeoutMs={} elapsedMs={}",
                                                 buffer.size(), responseTimeoutMs, elapsedMs()));
      completeWithBuffer("read-timeout-buffered");
      return;
    }
    if (logTcp)
      log("read-timeout", fmt::format(" respTimeoutMs={} elapsedMs={}", responseTimeoutMs, elapsedMs()));
    fail(TcpFailureType::readTimeout);
    closeSocket();
  }

  // Arms the guard timer for the connect or write step: when it runs out
  // while still in that step, the socket's pending operation is cancelled.
  void armGuard(Phase during) {
    guardFired = false;
    // A negative time-out counts as zero, so the timer expires at once.
    guard.expires_after(std::chrono::milliseconds(connectTimeoutMs < 0 ? 0 : connectTimeoutMs));
    guard.async_wait([self = shared_from_this(), during](const std::error_code& ec) {
      // Cancelling cannot recall a handler that is already queued. Comparing the phase keeps such
      // a handler from cancelling an operation of a later step.
      if (ec || self->phase != during) return;
      self->guardFired = true;
      std::error_code ignored;
      self->socket.cancel(ignored);
    });
  }

  // Reports address, port, connect and write errors alike. The timedOut flag only picks the log
  // text; the failure type comes from ec. The socket stays open here and is closed by exchangeOf.
  void connectException(const std::error_code& ec, bool timedOut) {
    if (logTcp) {
      if (timedOut)
        log("connect-exception", fmt::format(" timeoutMs={} osError=null message=Connection timed out elapsedMs={}",
                                             connectTimeoutMs, elapsedMs()));
      else
        log("connect-exception", fmt::format(" timeoutMs={} osError={} message={} elapsedMs={}",
                                             connectTimeoutMs, osErrorText(ec), ec.message(), elapsedMs()));
    }
    fail(TcpUtils::_mapSocketFailure(ec));
  }
};

asio::awaitable<void> runExchange(std::shared_ptr<Exchange> ex) {
  if (ex->logTcp)
    ex->log("connect-start",
            fmt::format(" timeoutMs={} respTimeoutMs={}", ex->connectTimeoutMs, ex->responseTimeoutMs));

  std::error_code ec;
  // Accepts literal addresses only and looks up no names; a host name ends here as a socketError.
  auto address = asio::ip::make_address(ex->ip, ec);
  if (ec) {
    ex->connectException(ec, false);
    co_return;
  }
  // A port that does not fit would wrap around and dial another one.
  if (ex->port < 0 || ex->port > 65535) {
    ex->connectException(asio::error::invalid_argument, false);
    co_return;
  }

  // Connect, bounded by the connect time-out.
  ex->phase = Exchange::Phase::connecting;
  // The guard cancels the pending connect when it runs out. redirect_error then puts the outcome
  // into ec instead of throwing it.
  ex->armGuard(Exchange::Phase::connecting);
  co_await ex->socket.async_connect(tcp::endpoint(address, static_cast<unsigned short>(ex->port)),
                                    asio::redirect_error(asio::use_awaitable, ec));
  // The phase moves on before the cancel, so a guard handler that is already queued finds its step
  // over and does nothing.
  ex->phase = Exchange::Phase::writing;
  ex->guard.cancel();
  // Tested before ec, because a cancelled connect reports an aborted operation, which would be
  // mapped to socketError instead of connectTimeout.
  if (ex->guardFired) {
    ex->connectException(asio::error::timed_out, true);
    co_return;
  }
  if (ec) {
    ex->connectException(ec, false);
    co_return;
  }
  if (ex->logTcp) ex->log("connect-success", fmt::format(" elapsedMs={}", ex->elapsedMs()));

  // Write the command as it stands, bounded by the connect time-out. A
  // command fits the empty send buffer of a fresh connection, so one
  // non-blocking send nearly always takes it whole and no guard is needed;
  // what it leaves goes the asynchronous way under the guard.
  std::size_t sent = 0;
  if (!ex->command.empty()) {
    // MSG_DONTWAIT keeps a full send buffer from blocking the thread that serves the other
    // exchanges. MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a signal
    // that could end the process.
    ssize_t n = ::send(ex->socket.native_handle(), ex->command.data(), ex->command.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent = static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // Only real errors end the exchange. EAGAIN, EWOULDBLOCK and EINTR leave sent at 0, and the
      // whole command then goes through async_write.
      ex->connectException(std::error_code(errno, asio::error::get_system_category()), false);
      co_return;
    }
  }
  ex->phase = Exchange::Phase::writing;
  if (sent < ex->command.size()) {
    ex->armGuard(Exchange::Phase::writing);
    // Continues after the bytes already taken: if send took 3000 of 5000, the remaining 2000 are
    // written from offset 3000.
    co_await asio::async_write(ex->socket, asio::buffer(ex->command.data() + sent, ex->command.size() - sent),
                               asio::redirect_error(asio::use_awaitable, ec));
    ex->guard.cancel();
  }
  ex->phase = Exchange::Phase::reading;
  // A write that runs out of time is reported as connectTimeout too, since both steps share that
  // limit. After a complete direct send the flag is still false from the connect step.
  if (ex->guardFired) {
    if (ex->logTcp)
      ex->log("connect-timeout", fmt::format(" timeoutMs={} error=TimeoutException after {} ms elapsedMs={}",
                                             ex->connectTimeoutMs, ex->connectTimeoutMs, ex->elapsedMs()));
    ex->fail(TcpFailureType::connectTimeout);
    co_return;
  }
  // When the direct send took everything, ec still holds the success of the connect.
  if (ec) {
    ex->connectException(ec, false);
    co_return;
  }

  // Read until an end rule fires. The timers complete the slot and close the
  // socket, which ends the pending read.
  ex->answer.expires_after(std::chrono::milliseconds(ex->responseTimeoutMs < 0 ? 0 : ex->responseTimeoutMs));
  // Armed once, after the write, so connecting and writing do not use up the answer time. The
  // captured pointer keeps the exchange alive until the handler has run.
  ex->answer.async_wait([ex](const std::error_code& e) {
    if (!e) ex->onAnswerTimeout();
  });
  auto& chunk = ex->chunk();
  while (!ex->slot) {
    // Capping the read keeps the buffer from growing past the limit. room does not reach 0 here,
    // because onData fills the slot as soon as the limit is met and the loop ends.
    std::size_t room = std::min(chunk.size(), TcpUtils::kMaxAnswerBytes - ex->buffer.size());
    std::size_t n = co_await ex->socket.async_read_some(asio::buffer(chunk.data(), room),
                                                         asio::redirect_error(asio::use_awaitable, ec));
    // The timer closed the socket, so this read ended with an error of our own making; going on
    // would log it as a socket error.
    if (ex->slot) break;  // a timer ended the exchange meanwhile
    if (!ec) {
      // May leave the slot empty and so lead to another read, while onDone and onError always fill
      // it.
      ex->onData(chunk.data(), n);
    } else if (ec == asio::error::eof) {
      ex->onDone();
    } else {
      ex->onError(ec);
    }
  }
}

// The command is the caller's: it must outlive the awaitable (a firmware
// chunk is sent from the shared chunk list, never copied per attempt).
asio::awaitable<TcpRequestResult> exchangeOf(std::string ip, int port, std::string_view command,
                                             int responseTimeoutMs, int connectTimeoutMs, bool logTcp,
                                             TcpExchangeOptions options) {
  // Socket and timers use the caller's executor, so the exchange runs wherever the awaitable was
  // spawned.
  auto executor = co_await asio::this_coro::executor;
  auto ex = std::make_shared<Exchange>(executor, std::move(ip), port, command, responseTimeoutMs,
                                       connectTimeoutMs, logTcp, options);
  try {
    // Exceptions become an unknown failure, so the clean-up below runs for them as well.
    co_await runExchange(ex);
  } catch (const std::exception& e) {
    if (ex->logTcp) ex->log("unknown-error", fmt::format(" error={} elapsedMs={}", e.what(), ex->elapsedMs()));
    ex->fail(TcpFailureType::unknown);
  } catch (...) {
    if (ex->logTcp) ex->log("unknown-error", fmt::format(" error=unknown elapsedMs={}", ex->elapsedMs()));
    ex->fail(TcpFailureType::unknown);
  }
  ex->phase = Exchange::Phase::finished;
  // A pending timer wait holds a pointer to the exchange. Without these cancels, the answer timer
  // would keep it in memory until its full time-out had passed.
  ex->guard.cancel();
  ex->answer.cancel();
  ex->closeSocket();
  // Last resort that makes sure the slot holds a value before it is dereferenced.
  if (!ex->slot) ex->fail(TcpFailureType::unknown);
  // Moving the value out leaves the optional engaged, so a late handler still sees a finished
  // exchange and does not touch the borrowed buffers.
  co_return std::move(*ex->slot);
}

// Owns the command text: the string lives in this coroutine's frame until the inner exchange is
// done, which the view passed to exchangeOf needs.
asio::awaitable<TcpRequestResult> exchange(std::string ip, int port, std::string command, int responseTimeoutMs,
                                           int connectTimeoutMs, bool logTcp, TcpExchangeOptions options) {
  co_return co_await exchangeOf(std::move(ip), port, command, responseTimeoutMs, connectTimeoutMs, logTcp, options);
}

}  // namespace

// Anything not listed, such as a bad address, a refused port number or a reset while writing,
// falls through to socketError.
TcpFailureType TcpUtils::_mapSocketFailure(const std::error_code& error) {
  if (error == std::errc::timed_out || error == asio::error::timed_out) return TcpFailureType::connectTimeout;
  if (error == std::errc::connection_refused || error == asio::error::connection_refused)
    return TcpFailureType::connectionRefused;
  if (error == std::errc::host_unreachable || error == std::errc::network_unreachable ||
      error == asio::error::host_unreachable || error == asio::error::network_unreachable)
    return TcpFailureType::unreachable;
  return TcpFailureType::socketError;
}

asio::awaitable<TcpRequestResult> TcpUtils::sendTcpRequestDetailed(std::string ip, int port, std::string command,
                                                                   int responseTimeoutMs, int connectTimeoutMs,
                                                                   bool logTcp) {
  return exchange(std::move(ip), port, std::move(command), responseTimeoutMs, connectTimeoutMs, logTcp, {});
}

asio::awaitable<TcpRequestResult> TcpUtils::sendTcpRequestDetailed(std::string ip, int port, std::string command,
                                                                   int responseTimeoutMs, int connectTimeoutMs,
                                                                   bool logTcp, TcpExchangeOptions options) {
  return exchange(std::move(ip), port, std::move(command), responseTimeoutMs, connectTimeoutMs, logTcp, options);
}

asio::awaitable<std::optional<std::string>> TcpUtils::sendTcpRequest(std::string ip, int port, std::string command,
                                                                     int responseTimeoutMs, int connectTimeoutMs,
                                                                     bool logTcp) {
  return sendTcpRequest(std::move(ip), port, std::move(command), responseTimeoutMs, connectTimeoutMs, logTcp, {});
}

// Drops the failure type: each kind of failure becomes nullopt. Callers that must tell a refusal
// from a time-out need sendTcpRequestDetailed.
asio::awaitable<std::optional<std::string>> TcpUtils::sendTcpRequest(std::string ip, int port, std::string command,
                                                                     int responseTimeoutMs, int connectTimeoutMs,
                                                                     bool logTcp, TcpExchangeOptions options) {
  auto r = co_await exchange(std::move(ip), port, std::move(command), responseTimeoutMs, connectTimeoutMs, logTcp,
                             options);
  co_return std::move(r.response);
}

asio::awaitable<std::optional<std::string>> TcpUtils::retryTcpRequest(std::string ip, int port, std::string command,
                                                                      int responseTimeoutMs, int connectTimeoutMs) {
  // The command stays in this frame for all attempts, since retryTcpRequestOf only takes a view of
  // it.
  co_return co_await retryTcpRequestOf(std::move(ip), port, command, responseTimeoutMs, connectTimeoutMs, {});
}

// Makes up to three attempts and returns the first answer; every kind of failure is retried,
// refusals included. The command and any borrowed buffers must stay alive until the last attempt
// ends. With a connect time-out of 2000 ms and a machine that never responds, that takes about 3 ×
// 2 s plus 2 × 1 s, 8 s in all.
asio::awaitable<std::optional<std::string>> TcpUtils::retryTcpRequestOf(std::string ip, int port,
                                                                        std::string_view command,
                                                                        int responseTimeoutMs, int connectTimeoutMs,
                                                                        TcpExchangeOptions options) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (int n = 1; n <= 3; ++n) {
    try {
      auto result = co_await exchangeOf(ip, port, command, responseTimeoutMs, connectTimeoutMs, true, options);
      auto answer = std::move(result.response);
      logger().info(fmt::format("第{}次, 返回值: {}", n, answer ? *answer : std::string("null")));
      if (answer) co_return answer;
    } catch (const std::exception& e) {
      logger().info(fmt::format("第{}次尝试失败: {}", n, e.what()));
    }
    // No pause after the third attempt, as nothing follows it.
    if (n < 3) {
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
  logger().info("重试[ 3 ]次后仍然失败");
  co_return std::nullopt;
}

// ---------------------------------------------------------------------------

TcpIoThread& TcpIoThread::shared() {
  // Created on first use, which also starts the thread; initialising a local static is thread-safe
  // in C++.
  static TcpIoThread instance;
  return instance;
}

// The work guard keeps run() from returning while no exchange is queued; without it the thread
// would end as soon as it ran idle.
TcpIoThread::TcpIoThread()
    : _guard(asio::make_work_guard(_io)), _thread([this] { _io.run(); }) {}

TcpIoThread::~TcpIoThread() {
  _guard.reset();
  // Makes run() return without waiting for exchanges still under way. The join must follow before
  // the members go, because the thread is still using _io.
  _io.stop();
  if (_thread.joinable()) _thread.join();
}

namespace {
// Runs the work on the shared I/O thread and hands its value to the awaiting task. The completion
// handler runs on that thread, hence completeFromAnyThread. If the work throws, onFailure is
// delivered in place of the exception.
template <class T>
Task<T> onIoThread(asio::awaitable<T> work, T onFailure) {
  Completion<T> done;
  asio::co_spawn(TcpIoThread::shared().io(), std::move(work),
                 [done, onFailure](std::exception_ptr e, T value) {
                   if (e)
                     done.completeFromAnyThread(onFailure);
                   else
                     done.completeFromAnyThread(std::move(value));
                 });
  co_return co_await done;
}
}  // namespace

// The awaitable is only built on the calling thread; its body starts once co_spawn runs it on the
// I/O thread. The arguments are moved into it, so the caller's strings need not outlive the call.
Task<TcpRequestResult> MainLoopTcp::sendTcpRequestDetailed(std::string ip, int port, std::string command,
                                                           int responseTimeoutMs, int connectTimeoutMs,
                                                           bool logTcp) {
  return onIoThread(TcpUtils::sendTcpRequestDetailed(std::move(ip), port, std::move(command), responseTimeoutMs,
                                                     connectTimeoutMs, logTcp),
                    TcpRequestResult{std::nullopt, TcpFailureType::unknown});
}

Task<std::optional<std::string>> MainLoopTcp::sendTcpRequest(std::string ip, int port, std::string command,
                                                             int responseTimeoutMs, int connectTimeoutMs,
                                                             bool logTcp) {
  // An exception gives nullopt, the same as a failed exchange.
  return onIoThread(TcpUtils::sendTcpRequest(std::move(ip), port, std::move(command), responseTimeoutMs,
                                             connectTimeoutMs, logTcp),
                    std::optional<std::string>{});
}

Task<std::optional<std::string>> MainLoopTcp::retryTcpRequest(std::string ip, int port, std::string command,
                                                              int responseTimeoutMs, int connectTimeoutMs) {
  // All attempts and the pauses between them run on the I/O thread. The pauses are timer waits, so
  // other exchanges go on meanwhile.
  return onIoThread(TcpUtils::retryTcpRequest(std::move(ip), port, std::move(command), responseTimeoutMs,
                                              connectTimeoutMs),
                    std::optional<std::string>{});
}

}  // namespace quelt
