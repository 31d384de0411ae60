/*
 * Runs HTTP exchanges by letting curl's multi interface do the protocol work while asio waits for
 * the sockets and the timeouts. startTransfer finds the service of an io_context and posts the
 * request to its strand, where begin turns it into a Transfer, configures its easy handle and adds
 * that to the multi handle. From then on curl calls back to say which sockets and what timeout it
 * waits for, and a wait that completes leads to act, which lets curl go on and then collects
 * finished transfers. finish takes a transfer out of the map and hands the response or an
 * HttpError to its completion. The maps, the timer and the multi handle have no lock: outside
 * set-up and cleanup they are touched on the strand.
 */
#include "core/utils/http/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

namespace quelt {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Drops white space at both ends, line endings included: " a b\r\n" gives "a b". Text of nothing
// but white space gives an empty string.
std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// CR, LF and NUL would end a header line early and let the rest of the text
// pass as headers or body of its own.
bool breaksHeaderLine(std::string_view s) {
  // The length of 3 is given because a plain C string would end at the NUL and leave it out of the
  // search.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The URL without its query, for messages.
std::string urlForMessage(const std::string& url) {
  auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

}  // namespace

// An absent header gives nullopt, so callers can tell it from one that was sent with an empty
// value.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.name, name)) return h.value;
  return std::nullopt;
}

namespace http_detail {

namespace {

// Several io_contexts may build their service at the same time from different threads; call_once
// makes the others wait until curl's process-wide set-up is complete.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer: its easy handle and everything curl points into.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Starts at -1 so that the first report differs from it and is passed on even at 0 bytes sent.
  curl_off_t lastSent = -1;
  // Why the progress check ended the transfer, when it did.
  std::optional<std::string> timedOut;
  // Must stay in place until the easy handle is gone, since curl keeps a pointer to the body
  // instead of a copy.
  HttpRequest request;
  HttpResponse response;
  std::unique_ptr<Completion> completion;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The easy handle goes first because it still refers to the header list and the form. A handle
  // already added to the multi handle must have been removed from it before this runs.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    if (mime) curl_mime_free(mime);
  }
};

using Strand = asio::strand<asio::io_context::executor_type>;

// A socket curl works on, watched for readiness by asio.
struct Watched {
  explicit Watched(const Strand& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  int want = 0;  // CURL_POLL_IN / OUT / INOUT, 0 when curl wants nothing
  // True while a wait for this direction is queued, so arm never queues a second one beside it.
  bool reading = false;
  bool writing = false;
  // Queued handlers share ownership of this object and may run after the socket is gone, when its
  // number may already belong to a new socket. They check this flag instead of trusting the
  // number.
  bool closed = false;
  // Sockets we opened for curl are closed through curl's close callback;
  // a descriptor curl opened itself is watched through a duplicate.
  bool ours = true;
};

}  // namespace

// asio owns the service: use_service creates it, shutdown() runs when the context ends, and the
// destructor follows. The callbacks curl gets are static functions that receive the service or a
// Transfer as their user pointer.
class CurlMultiService : public asio::io_context::service {
 public:
  // asio finds the service of a context by this object, which is why it must be a static member
  // with this name.
  static asio::io_context::id id;

  explicit CurlMultiService(asio::io_context& io)
      : asio::io_context::service(io), _strand(asio::make_strand(io)) {
    globalInit();
    _timer.emplace(_strand);
    _multi = curl_multi_init();
    curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiService::onSocket);
    curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiService::onTimer);
    curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
  }

  ~CurlMultiService() override { cleanup(); }

  // Returns before the transfer exists. An abort posted after this returns still finds it, since
  // the strand runs handlers in the order they were posted.
  std::uint64_t start(HttpRequest request, std::unique_ptr<Completion> completion) {
    const std::uint64_t transferId = ++_nextId;
    asio::post(_strand, [this, transferId, request = std::move(request), completion = std::move(completion)]() mutable {
      begin(transferId, std::move(request), std::move(completion));
    });
    return transferId;
  }

  void abort(std::uint64_t transferId) {
    asio::post(_strand, [this, transferId] {
      auto it = _transfers.find(transferId);
      // The transfer may have finished before the abort got its turn; its completion has then been
      // called and there is nothing left to do.
      if (it == _transfers.end()) return;
      finish(it, CURLE_ABORTED_BY_CALLBACK, true);
    });
  }

 private:
  void shutdown() override { cleanup(); }

  // Everything curl holds goes, and every pending completion is dropped
  // without being called, as asio drops the handlers of a context that ends.
  void cleanup() {
    // Both shutdown() and the destructor come here; the null handle makes the second call do
    // nothing.
    if (!_multi) return;
    // The map is emptied first, so that nothing reached while the completions are being destroyed
    // can find a half-removed transfer.
    auto transfers = std::move(_transfers);
    _transfers.clear();
    // curl wants this order: easy handles leave the multi handle, are then cleaned up (by
    // ~Transfer in the clear below), and the multi handle goes last.
    for (auto& [transferId, t] : transfers) curl_multi_remove_handle(_multi, t->easy);
    for (auto& [transferId, t] : transfers) t->completion.reset();
    transfers.clear();
    curl_multi_cleanup(_multi);
    _multi = nullptr;
    // Only now, because the curl calls above may still close sockets through onCloseSocket, which
    // looks them up in this map.
    for (auto& [fd, w] : _sockets) {
      w->closed = true;
      std::error_code ignored;
      w->descriptor.close(ignored);
    }
    _sockets.clear();
    _timer.reset();
  }

  void fail(std::unique_ptr<Completion> completion, HttpFailure kind, const std::string& message) {
    completion->complete(std::make_exception_ptr(HttpError(kind, message)), HttpResponse{});
  }

  void begin(std::uint64_t transferId, HttpRequest request, std::unique_ptr<Completion> completion) {
    if (!_multi) return;
    // A colon in a name would move the split: the name "X:Y" with the value "1" would go out as
    // "X:Y: 1", which reads as header X with the value "Y: 1".
    for (const auto& h : request.headers)
      if (h.name.empty() || breaksHeaderLine(h.name) || breaksHeaderLine(h.value) || h.name.find(':') != std::string::npos) {
        fail(std::move(completion), HttpFailure::badRequest,
             fmt::format("HTTP {} {} refused: a header holds a line break, a NUL or a bad name", request.method,
                         urlForMessage(request.url)));
        return;
      }
    // On the heap because curl is given the Transfer's address, which must not change when the
    // owning pointer moves into the map.
    auto t = std::make_unique<Transfer>();
    t->id = transferId;
    t->request = std::move(request);
    t->completion = std::move(completion);
    t->easy = curl_easy_init();
    if (!t->easy) {
      fail(std::move(t->completion), HttpFailure::other, "HTTP client could not create a transfer");
      return;
    }
    // Up to here the transfer is in neither the map nor the multi handle, so returning lets
    // ~Transfer free all it holds.
    if (CURLcode rc = configure(*t); rc != CURLE_OK) {
      fail(std::move(t->completion), HttpFailure::badRequest,
           fmt::format("HTTP {} {} refused: {}", t->request.method, urlForMessage(t->request.url),
                       curl_easy_strerror(rc)));
      return;
    }
    CURL* easy = t->easy;
    _transfers.emplace(transferId, std::move(t));
    // A refused handle never joined the multi handle, so the entry is taken back out of the map
    // without curl_multi_remove_handle.
    if (CURLMcode mc = curl_multi_add_handle(_multi, easy); mc != CURLM_OK) {
      auto it = _transfers.find(transferId);
      auto failed = std::move(it->second);
      _transfers.erase(it);
      fail(std::move(failed->completion), HttpFailure::other,
           fmt::format("HTTP client could not start a transfer: {}", curl_multi_strerror(mc)));
    }
  }

  // Translates the request into options of the easy handle and returns the first error. Pointers
  // to the request, the header list and the error buffer are stored in the handle, so all of them
  // live in the Transfer.
  CURLcode configure(Transfer& t) {
    CURL* e = t.easy;
    const auto& r = t.request;
    CURLcode rc = CURLE_OK;
    // Once an option fails, later calls are skipped and rc keeps the first error. curl_easy_setopt
    // is variadic and converts nothing, so each value must already have the type curl reads: long,
    // curl_off_t or a pointer.
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // At least 1 ms, because curl takes 0 as no limit at all.
    const long total = static_cast<long>(std::max<std::int64_t>(1, r.timeout.count()));
    // With a total of 30000 ms, a connect limit of 5000 stays 5000, while 60000 and 0 both become
    // 30000. Passing 0 on would give curl's own default instead.
    const long connect = r.connectTimeout.count() > 0 ? std::min<long>(total, static_cast<long>(r.connectTimeout.count())) : total;
    set(CURLOPT_TIMEOUT_MS, total);
    set(CURLOPT_CONNECTTIMEOUT_MS, connect);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpClient::kMaxBodyBytes));
    set(CURLOPT_ERRORBUFFER, t.errorBuffer);
    set(CURLOPT_WRITEFUNCTION, &CurlMultiService::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &CurlMultiService::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_OPENSOCKETFUNCTION, &CurlMultiService::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
    set(CURLOPT_CLOSESOCKETFUNCTION, &CurlMultiService::onCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));

    bool hasContentType = false;
    for (const auto& h : r.headers) {
      if (equalsIgnoreCase(h.name, "Content-Type")) hasContentType = true;
      // "Name;" is curl's way of sending a header with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    if (r.filePart) {
      // curl reads the file as it sends and names the part's type and the
      // form's boundary itself.
      t.mime = curl_mime_init(e);
      curl_mimepart* part = curl_mime_addpart(t.mime);
      if (!t.mime || !part) return CURLE_OUT_OF_MEMORY;
      if (rc == CURLE_OK) rc = curl_mime_name(part, r.filePart->fieldName.c_str());
      if (rc == CURLE_OK) rc = curl_mime_filedata(part, r.filePart->path.c_str());
      if (rc == CURLE_OK) rc = curl_mime_filename(part, r.filePart->fileName.c_str());
      if (rc == CURLE_OK) rc = curl_mime_type(part, r.filePart->contentType.c_str());
      set(CURLOPT_MIMEPOST, t.mime);
    }
    // curl does not call the progress function unless CURLOPT_NOPROGRESS is turned off, so both
    // the send limit and the progress reports depend on it.
    if (r.onUploadProgress || r.sendTimeout.count() > 0) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &CurlMultiService::onProgress);
      set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    }
    // curl counts this limit in whole seconds, so it is rounded up: 1500 ms gives (1500 + 999) /
    // 1000 = 2 s. When it runs out curl reports CURLE_OPERATION_TIMEDOUT, which failureOf maps to
    // timeout.
    if (r.receiveTimeout.count() > 0) {
      // Under one byte a second for that long, either way: the peer is silent.
      set(CURLOPT_LOW_SPEED_LIMIT, 1L);
      set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, (r.receiveTimeout.count() + 999) / 1000)));
    }
    // A name with nothing after the colon tells curl to leave out a header it would add by itself,
    // the opposite of the "Name;" form above.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    // With a file part and no body this does not apply, so curl's multipart type, which carries
    // the boundary, stays.
    if (r.body && !hasContentType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    set(CURLOPT_HTTPHEADER, t.headerList);

    if (r.filePart) {
      // The form sets the method (POST) and the body.
    } else if (r.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "POST") {
      set(CURLOPT_POST, 1L);
      // Both sides are const strings that outlive the transfer, so this binds to one of them and
      // not to a temporary. CURLOPT_POSTFIELDS copies nothing, and a temporary would be gone
      // before curl sends.
      const std::string& body = r.body ? *r.body : _empty;
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.c_str());
    } else {
      set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
      // CURLOPT_CUSTOMREQUEST changes just the method word, so a PUT takes its body through the
      // same options as a POST.
      if (r.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        set(CURLOPT_POSTFIELDS, r.body->c_str());
      }
    }
    return rc;
  }

  static HttpFailure failureOf(CURLcode rc) {
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT: return HttpFailure::timeout;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      // A connection lost partway through the body counts as connect too, and the part already
      // received is not handed out.
      case CURLE_PARTIAL_FILE: return HttpFailure::connect;
      case CURLE_FILESIZE_EXCEEDED: return HttpFailure::tooLarge;
      // A progress callback that ends a transfer also gives this code; finish looks at timedOut
      // first and reports that case as a timeout.
      case CURLE_ABORTED_BY_CALLBACK: return HttpFailure::aborted;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_BAD_FUNCTION_ARGUMENT: return HttpFailure::badRequest;
      default: return HttpFailure::other;
    }
  }

  // Ends one transfer, whether done, failed or aborted. The local pointer keeps the Transfer alive
  // to the end, since removing the handle may still call back into it and the message reads its
  // request.
  void finish(std::map<std::uint64_t, std::unique_ptr<Transfer>>::iterator it, CURLcode rc, bool aborted = false) {
    auto t = std::move(it->second);
    _transfers.erase(it);
    curl_multi_remove_handle(_multi, t->easy);
    auto completion = std::move(t->completion);
    // Any HTTP status counts as success here: a 404 reaches the caller as a response, not as an
    // error.
    if (rc == CURLE_OK && !t->tooLarge) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.status = status;
      completion->complete(nullptr, std::move(t->response));
      return;
    }
    // The flags come before curl's code because that code is less exact: when onBody refuses data
    // curl reports a write error, which failureOf would turn into other.
    HttpFailure kind = t->tooLarge ? HttpFailure::tooLarge
                       : t->timedOut ? HttpFailure::timeout
                       : aborted     ? HttpFailure::aborted
                                     : failureOf(rc);
    std::string why;
    if (t->timedOut)
      why = *t->timedOut;
    else if (kind == HttpFailure::tooLarge)
      why = fmt::format("response body larger than {} bytes", HttpClient::kMaxBodyBytes);
    else if (aborted)
      why = "cancelled";
    else if (t->errorBuffer[0] != '\0')
      why = fmt::format("{} ({})", curl_easy_strerror(rc), trimmed(t->errorBuffer));
    else
      why = curl_easy_strerror(rc);
    fail(std::move(completion), kind,
         fmt::format("HTTP {} {} failed: {}", t->request.method, urlForMessage(t->request.url), why));
  }

  void drainDone() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(_multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      void* p = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
      // Read before finish, because removing the handle from the multi handle invalidates the
      // message m points to.
      CURLcode rc = m->data.result;
      auto* t = static_cast<Transfer*>(p);
      if (!t) continue;
      // Looked up by id so that finish gets an iterator into the map, the form it needs to take
      // the entry out.
      auto it = _transfers.find(t->id);
      if (it != _transfers.end()) finish(it, rc);
      if (!_multi) return;
    }
  }

  // Tells curl what happened on a socket, or that its timeout passed, and then finishes the
  // transfers this completed. It must not be called from inside a curl callback, as curl forbids
  // re-entering curl_multi_socket_action.
  void act(curl_socket_t fd, int events) {
    if (!_multi) return;
    int running = 0;
    curl_multi_socket_action(_multi, fd, events, &running);
    drainDone();
  }

  // Waits for the directions curl wants and not yet waited for. Readiness
  // that came before the wait was queued is caught by a poll right after,
  // since with several threads on the context the edge may already be gone.
  void arm(curl_socket_t fd, const std::shared_ptr<Watched>& w) {
    if (w->closed) return;
    short already = 0;
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      already |= POLLIN;
      w->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                               [this, fd, w](const std::error_code& ec) {
                                 // Cleared before ready runs, so that arm can queue the next wait;
                                 // each async_wait reports once.
                                 w->reading = false;
                                 ready(fd, w, CURL_CSELECT_IN, ec);
                               });
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      already |= POLLOUT;
      w->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                               [this, fd, w](const std::error_code& ec) {
                                 w->writing = false;
                                 ready(fd, w, CURL_CSELECT_OUT, ec);
                               });
    }
    if (already == 0) return;
    // Polls asio's own descriptor, which for a duplicate has another number than fd; act is still
    // given fd, the number curl knows.
    pollfd p{w->descriptor.native_handle(), already, 0};
    if (::poll(&p, 1, 0) > 0 && p.revents != 0) {
      int events = 0;
      if (p.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
      if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
      if (p.revents & POLLERR) events |= CURL_CSELECT_ERR;
      // Posted and not called directly, since arm may be running inside curl's socket callback.
      // The socket may close or lose curl's interest before the handler runs, hence the check in
      // it.
      asio::post(_strand, [this, fd, w, events] {
        if (!w->closed && (w->want != 0)) act(fd, events);
      });
    }
  }

  void ready(curl_socket_t fd, const std::shared_ptr<Watched>& w, int direction, const std::error_code& ec) {
    if (w->closed || ec == asio::error::operation_aborted) return;
    const int wanted = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    // curl lost interest in this direction while the wait was queued. Nothing is lost: the flag is
    // already cleared, so updateSocket can arm it again.
    if ((w->want & wanted) == 0) return;
    act(fd, ec ? CURL_CSELECT_ERR : direction);
    // curl calls onSocket only when its wishes change, so a socket it still wants in the same way
    // must be armed again here.
    if (!w->closed) arm(fd, w);
  }

  void updateSocket(curl_socket_t fd, int what) {
    auto it = _sockets.find(fd);
    if (it == _sockets.end()) {
      if (what == CURL_POLL_REMOVE) return;
      // asio closes the descriptor it is given, and this one belongs to curl. Watching a duplicate
      // lets each side close its own.
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return;
      auto w = std::make_shared<Watched>(_strand);
      std::error_code ec;
      w->descriptor.assign(copy, ec);
      if (ec) {
        ::close(copy);
        return;
      }
      w->ours = false;
      it = _sockets.emplace(fd, std::move(w)).first;
    }
    // A copy of the shared pointer, so the object survives the erase below.
    auto w = it->second;
    if (what == CURL_POLL_REMOVE) {
      // A socket opened by onOpenSocket stays in the map with no interest set, because curl may
      // ask for it again or close it later through onCloseSocket.
      w->want = 0;
      if (!w->ours) {
        w->closed = true;
        std::error_code ignored;
        w->descriptor.close(ignored);
        _sockets.erase(it);
      }
      return;
    }
    w->want = what;
    arm(fd, w);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<CurlMultiService*>(self)->updateSocket(fd, what);
    return 0;
  }

  // curl keeps a single timeout, and a new one replaces the old. A negative value means none is
  // needed; 0 means at once, which still goes through the timer because act may not run inside
  // this callback.
  static int onTimer(CURLM*, long timeoutMs, void* selfp) {
    auto* self = static_cast<CurlMultiService*>(selfp);
    if (!self->_timer) return 0;
    self->_timer->cancel();
    if (timeoutMs < 0) return 0;
    self->_timer->expires_after(std::chrono::milliseconds(timeoutMs));
    self->_timer->async_wait([self](const std::error_code& ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  static curl_socket_t onOpenSocket(void* selfp, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<CurlMultiService*>(selfp);
    if (purpose != CURLSOCKTYPE_IPCXN || !self->_multi) return CURL_SOCKET_BAD;
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    auto w = std::make_shared<Watched>(self->_strand);
    std::error_code ec;
    // From a successful assign on, the descriptor owns the socket; on failure it does not, so the
    // number is closed by hand.
    w->descriptor.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    self->_sockets[fd] = std::move(w);
    return fd;
  }

  static int onCloseSocket(void* selfp, curl_socket_t fd) {
    auto* self = static_cast<CurlMultiService*>(selfp);
    auto it = self->_sockets.find(fd);
    if (it == self->_sockets.end()) return ::close(fd);
    auto w = it->second;
    // The entry goes before the socket is closed, as the system may give the same number to the
    // next socket opened.
    self->_sockets.erase(it);
    w->closed = true;
    std::error_code ec;
    w->descriptor.close(ec);
    return ec ? 1 : 0;
  }

  static int onProgress(void* tp, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(tp);
    const auto& r = t->request;
    // A total of 0 or less counts as not yet sent. With a limit of 5000 ms, 100 of 400 bytes after
    // 6000 ms ends the transfer, while 400 of 400 lets it go on to wait for the response.
    if (r.sendTimeout.count() > 0 && (ultotal <= 0 || ulnow < ultotal) &&
        std::chrono::steady_clock::now() - t->started > r.sendTimeout) {
      t->timedOut = fmt::format("request body not sent within {} ms", r.sendTimeout.count());
      return 1;  // ends the transfer
    }
    if (r.onUploadProgress && ulnow != t->lastSent) {
      t->lastSent = ulnow;
      r.onUploadProgress(static_cast<std::int64_t>(ulnow), static_cast<std::int64_t>(ultotal));
    }
    return 0;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* tp) {
    auto* t = static_cast<Transfer*>(tp);
    const size_t n = size * count;
    // Checked before appending, so the stored body never passes the limit; one of exactly 4194304
    // bytes is still accepted. This also covers responses that announce no length, which
    // CURLOPT_MAXFILESIZE_LARGE cannot refuse in advance.
    if (t->response.body.size() + n > HttpClient::kMaxBodyBytes) {
      t->tooLarge = true;
      return 0;  // ends the transfer
    }
    t->response.body.append(data, n);
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* tp) {
    auto* t = static_cast<Transfer*>(tp);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after an interim response): its headers start over.
      t->response.headers.clear();
      return n;
    }
    // Splits at the first colon, so "X-Time: 10:30\r\n" gives "X-Time" and "10:30". The blank line
    // that ends the headers has no colon and is skipped.
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
      t->response.headers.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
    return n;
  }

  Strand _strand;
  // Optional so that cleanup can destroy it while the context's other services still exist.
  std::optional<asio::steady_timer> _timer;
  CURLM* _multi = nullptr;
  // Atomic because start increments it on the caller's thread, before the work reaches the strand.
  // The first id is 1.
  std::atomic<std::uint64_t> _nextId{0};
  std::map<std::uint64_t, std::unique_ptr<Transfer>> _transfers;
  std::map<curl_socket_t, std::shared_ptr<Watched>> _sockets;
  const std::string _empty;
};

asio::io_context::id CurlMultiService::id;

std::uint64_t startTransfer(asio::io_context& io, HttpRequest request, std::unique_ptr<Completion> completion) {
  return asio::use_service<CurlMultiService>(io).start(std::move(request), std::move(completion));
}

void abortTransfer(asio::io_context& io, std::uint64_t transferId) {
  asio::use_service<CurlMultiService>(io).abort(transferId);
}

// The cast is unchecked: an executor of another kind of context, such as a thread pool, would make
// it undefined behaviour.
asio::io_context& ioContextOf(const asio::any_io_executor& executor) {
  // Every context of this program that runs coroutines is an io_context
  // (the workers', the shared I/O threads').
  return static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
}

}  // namespace http_detail

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = http_detail::ioContextOf(executor);
  auto op = asyncSend(io, std::move(request), asio::use_awaitable);
  // use_awaitable rethrows a non-null exception_ptr, so a failed exchange leaves here as an
  // HttpError.
  co_return co_await std::move(op);
}

// ---------------------------------------------------------------------------

HttpIoThread& HttpIoThread::shared() {
  static HttpIoThread instance;
  return instance;
}

// The thread is declared last in the class and so starts after the context and the guard exist.
// The guard keeps run() from returning while there is nothing to do.
HttpIoThread::HttpIoThread() : _guard(asio::make_work_guard(_io)), _thread([this] { _io.run(); }) {}

HttpIoThread::~HttpIoThread() {
  _guard.reset();
  // Does not wait for running exchanges: run() returns soon, and their completions are dropped
  // uncalled when the context is destroyed after the join.
  _io.stop();
  if (_thread.joinable()) _thread.join();
}

Task<HttpResponse> MainLoopHttp::send(HttpRequest request) {
  Completion<HttpResponse> done;
  // A plain lambda has no executor of its own, so it runs on the I/O thread. It therefore passes
  // the result on through the FromAnyThread calls and touches nothing of the main loop directly.
  auto onDone = [done](std::exception_ptr error, HttpResponse response) {
    if (error)
      done.failFromAnyThread(error);
    else
      done.completeFromAnyThread(std::move(response));
  };
  HttpClient::asyncSend(HttpIoThread::shared().io(), std::move(request), std::move(onDone));
  co_return co_await done;
}

}  // namespace quelt
