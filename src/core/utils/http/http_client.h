#pragma once
// The HTTP client of the machines' web interfaces.
//
// One call is one exchange on a fresh connection (never reused, never kept):
// the request goes out as given, the response comes back whatever its status.
// Every exchange, whoever sends it:
//   - talks to the machine directly: no proxy from the environment is used;
//   - follows no redirect: a 3xx comes back as the response;
//   - sends no "Expect: 100-continue" and no header it was not given, beyond
//     what HTTP/1.1 itself needs (Host, Content-Length, Accept);
//   - keeps at most kMaxBodyBytes of response body; a longer body fails the
//     exchange with HttpFailure::tooLarge.
//
// libcurl's multi interface runs the transfers, driven by the io_context of
// the calling coroutine (one curl multi handle per io_context, created at its
// first use and cleaned up with the context): curl never blocks a thread and
// never runs a thread of its own, so a worker whose context is stopped is
// never stuck inside curl. Several coroutines of one context may send at the
// same time; a context run by several threads is served on one strand.
//
// Two ways to call it, as with the TCP client:
//   - from a coroutine on an asio::io_context (a background worker):
//     HttpClient::send;
//   - from the GLib main loop: MainLoopHttp::send, which runs the exchange on
//     a shared I/O thread and resumes the caller on the main loop.
//
// A pending send is cancelled by asio's per-operation cancellation (a
// cancellation slot bound to the completion token, or a cancelled parent
// coroutine): the transfer is removed at once and the call fails with
// HttpFailure::aborted.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/task.h"

namespace quelt {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  // Sent as given ("GET", "POST", ...).
  std::string method = "GET";
  // "http://host:port/path?query"; only http is spoken.
  std::string url;
  // Sent in this order. Without a "Content-Type" header a body goes out
  // without one (curl's form default is suppressed).
  std::vector<HttpHeader> headers;
  // The request body; none sends no body.
  std::optional<std::string> body;
  // The whole exchange, connecting included, must end within `timeout`;
  // connecting alone within `connectTimeout` when that is shorter (0: only
  // the whole limit applies).
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{0};

  // A multipart/form-data body of one file part, read from disk as it goes
  // out (in place of `body`); curl writes the part's headers and boundary.
  struct FilePart {
    std::string fieldName;
    std::filesystem::path path;
    std::string fileName;
    std::string contentType;
  };
  std::optional<FilePart> filePart;
  // Uploads: the body must be out within `sendTimeout` of the start, and no
  // more than `receiveTimeout` may pass without a byte moving either way
  // (the wait for the response included); 0: not checked. Either ends the
  // exchange with HttpFailure::timeout.
  std::chrono::milliseconds sendTimeout{0};
  std::chrono::milliseconds receiveTimeout{0};
  // (bytes of the body sent, bytes in all), called on the transfer's own
  // strand whenever curl reports a change.
  std::function<void(std::int64_t, std::int64_t)> onUploadProgress;
};

struct HttpResponse {
  long status = 0;
  // Headers of the response, in the order received (names as sent).
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
  timeout,     // the time limit ran out
  connect,     // refused, unreachable, or the connection broke before a response
  tooLarge,    // the body exceeded HttpClient::kMaxBodyBytes
  aborted,     // cancelled, or the client's context went away
  badRequest,  // a request curl could not take (bad URL, bad option)
  other,
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpFailure kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
  HttpFailure kind() const { return _kind; }

 private:
  HttpFailure _kind;
};

namespace http_detail {

// The type-erased completion of one transfer. complete() is called once,
// from the service's strand; the implementation hands the result to the
// caller's own executor.
struct Completion {
  virtual ~Completion() = default;
  virtual void complete(std::exception_ptr error, HttpResponse response) = 0;
};

// Starts a transfer on the io_context's curl multi handle. Returns an id for
// abortTransfer. Safe from any thread of that context.
std::uint64_t startTransfer(asio::io_context& io, HttpRequest request, std::unique_ptr<Completion> completion);
// Removes the transfer if it is still running; its completion then fails
// with HttpFailure::aborted.
void abortTransfer(asio::io_context& io, std::uint64_t id);

asio::io_context& ioContextOf(const asio::any_io_executor& executor);

template <class Handler>
struct HandlerCompletion : Completion {
  HandlerCompletion(Handler h, asio::any_io_executor fallback) : handler(std::move(h)), fallback(std::move(fallback)) {}
  Handler handler;
  asio::any_io_executor fallback;
  void complete(std::exception_ptr error, HttpResponse response) override {
    auto ex = asio::get_associated_executor(handler, fallback);
    asio::post(ex, [h = std::move(handler), error, r = std::move(response)]() mutable {
      // On the caller's executor, where the slot is also emitted.
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(error, std::move(r));
    });
  }
};

}  // namespace http_detail

class HttpClient {
 public:
  static constexpr std::size_t kMaxBodyBytes = 4u * 1024u * 1024u;

  // One exchange, run on `io`. The completion signature is
  // void(std::exception_ptr, HttpResponse); the error is an HttpError.
  template <class Token>
  static auto asyncSend(asio::io_context& io, HttpRequest request, Token&& token) {
    return asio::async_initiate<Token, void(std::exception_ptr, HttpResponse)>(
        [&io](auto handler, HttpRequest req) {
          using H = std::decay_t<decltype(handler)>;
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto completion =
              std::make_unique<http_detail::HandlerCompletion<H>>(std::move(handler), io.get_executor());
          auto id = http_detail::startTransfer(io, std::move(req), std::move(completion));
          if (slot.is_connected())
            slot.assign([&io, id](asio::cancellation_type) { http_detail::abortTransfer(io, id); });
        },
        token, std::move(request));
  }

  // The same from a coroutine, on the io_context of its executor. Throws
  // HttpError.
  static asio::awaitable<HttpResponse> send(HttpRequest request);
};

// The same exchange for callers on the GLib main loop.
class MainLoopHttp {
 public:
  static Task<HttpResponse> send(HttpRequest request);
};

// The I/O thread that serves MainLoopHttp: one io_context, started at first
// use, stopped and joined at process exit.
class HttpIoThread {
 public:
  static HttpIoThread& shared();
  asio::io_context& io() { return _io; }
  ~HttpIoThread();

 private:
  HttpIoThread();
  asio::io_context _io;
  asio::executor_work_guard<asio::io_context::executor_type> _guard;
  std::jthread _thread;
};

}  // namespace quelt
