// The web interface of a fake machine: an HTTP/1.1 server on the miner's own
// address that speaks the CGI paths of an Antminer's web interface (and the
// one-time value path of a Z83), asks for digest credentials the way a
// machine does, checks the digest it gets back, and records every request.
// One request per connection; the answer closes it.

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "support/fake_miner.h"
#include "support/fake_miner_impl.h"

namespace quelt::test {

using asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Both paths skip the login check in httpAnswerFor, and a multipart POST to either goes to
// uploadSession instead of readRequest.
bool isUploadPath(const std::string& path) { return path == "/upload" || path == "/cgi-bin/upgrade.cgi"; }

// The realm is hashed into the digest, so the check must use the one the challenge sent.
// kBareRealm has no blank inside because digestUnquoted sends it without quotes.
constexpr const char* kRealm = "antMiner Configuration";
constexpr const char* kBareRealm = "antMiner";

// std::tolower is undefined for negative values, hence the cast to unsigned char first.
std::string lowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string strip(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Lowercase hex matters here: the digest formula hashes the hex text of HA1 and HA2 again, so
// uppercase digits would give another response value.
std::string md5(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// Gives two hex digits per byte, so randomHex(16) is 32 characters long.
std::string randomHex(int bytes) {
  std::vector<unsigned char> b(static_cast<std::size_t>(bytes));
  RAND_bytes(b.data(), bytes);
  std::string out;
  for (auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

// "name=value, name="value", ..." after the scheme word, quotes honoured.
std::map<std::string, std::string> authParams(const std::string& text) {
  // For qop="auth,auth-int", nc=00000001 the quoted branch reads up to the closing quote, so the
  // comma inside stays in the value; the unquoted branch stops at the next comma. A name given
  // twice keeps its last value.
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
    std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = strip(text.substr(i, eq - i));
    i = eq + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      std::size_t close = text.find('"', i + 1);
      // A missing closing quote takes the rest of the text as the value. i then lands past the
      // end, which also ends the outer loop.
      if (close == std::string::npos) close = text.size();
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      std::size_t comma = text.find(',', i);
      if (comma == std::string::npos) comma = text.size();
      value = strip(text.substr(i, comma - i));
      i = comma;
    }
    out[name] = value;
  }
  return out;
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Content-Length counts the bytes of the body, so an empty body still gives the client a definite
// end. An empty contentType leaves that header out, as the reboot answer does.
std::string response(int status, const std::string& body, const std::string& contentType,
                     const std::vector<std::string>& extraHeaders = {}) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonOf(status));
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  for (const auto& h : extraHeaders) out += h + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  return out + body;
}

// Stands in while conf is null. The pools and miner-mode given here are replaced from st when
// get_miner_conf.cgi answers.
Json defaultConf() {
  return Json{{"pools", Json::array()},
              {"api-listen", true},
              {"api-network", true},
              {"api-groups", "A:stats:pools:devs:summary:version"},
              {"api-allow", "A:0/0,W:*"},
              {"bitmain-fan-ctrl", false},
              {"bitmain-fan-pwm", "100"},
              {"bitmain-freq", "675"},
              {"bitmain-voltage", "1400"},
              {"bitmain-work-mode", "0"},
              {"bitmain-freq-level", "100"},
              {"miner-mode", "0"}};
}

}  // namespace

// Header names compare without regard to case, and the first match wins. An absent header gives
// nullopt, which differs from one sent with an empty value.
std::optional<std::string> FakeHttpRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lowerCase(n) == lowerCase(name)) return v;
  return std::nullopt;
}

// Checks credentials, logs the request, then answers it and applies its effect on st, all under
// one hold of m. It takes m itself, so the sessions release their own lock before calling. The
// request comes by value because the digest fields are filled in before it is logged.
std::string FakeMiner::Impl::httpAnswerFor(FakeHttpRequest req) {
  std::lock_guard lock(m);
  if (conf.is_null()) conf = defaultConf();

  // Credentials: a digest checked against the login, the realm, a nonce we
  // handed out and the request's own method and path.
  // Firmware uploads are taken without credentials, as the uploads send none.
  const bool needsLogin = challenge != FakeChallenge::none && req.path != "/get_auth.cgi" && !isUploadPath(req.path);
  // The header is parsed even when no login is needed, so the log shows what the client sent;
  // authorized then stays false. A scheme other than Digest sets hasAuthorization but leaves
  // digest empty.
  if (auto a = req.header("Authorization")) {
    req.hasAuthorization = true;
    std::string text = strip(*a);
    if (lowerCase(text).rfind("digest ", 0) == 0) req.digest = authParams(text.substr(7));
  }
  if (needsLogin && !req.digest.empty()) {
    // A missing parameter reads as an empty string, so an incomplete header fails the comparisons
    // below instead of throwing.
    auto p = [&](const char* k) { return req.digest.count(k) ? req.digest.at(k) : std::string(); };
    const std::string realm = challenge == FakeChallenge::digestUnquoted ? kBareRealm : kRealm;
    // A matching nonce stays in the list, so a client may use it again for later requests with a
    // new nc.
    const bool knownNonce = std::find(nonces.begin(), nonces.end(), p("nonce")) != nonces.end();
    const std::string ha1 = md5(p("username") + ":" + realm + ":" + webPassword);
    const std::string ha2 = md5(req.method + ":" + p("uri"));
    // Without qop the response is MD5(HA1:nonce:HA2). With qop, nc, cnonce and qop go in between,
    // taken as the client sent them.
    const std::string expected =
        challenge == FakeChallenge::digestNoQop
            ? md5(ha1 + ":" + p("nonce") + ":" + ha2)
            : md5(ha1 + ":" + p("nonce") + ":" + p("nc") + ":" + p("cnonce") + ":" + p("qop") + ":" + ha2);
    req.authorized = knownNonce && p("username") == webUser && p("realm") == realm && p("uri") == req.path &&
                     p("response") == expected &&
                     (challenge == FakeChallenge::digestNoQop || p("qop") == "auth");
  }
  // Logged before the outcome is known, so refused requests are recorded too. A waiter woken here
  // needs m to go on, and gets it only once this method has returned, so it sees the state change
  // along with the log entry.
  httpLog.push_back(req);
  cv.notify_all();

  // back() is the request just pushed, since m has been held throughout.
  if (needsLogin && !httpLog.back().authorized) {
    std::string nonce = randomHex(16);
    // The nonce must be stored before the 401 goes out, or the client's second request would fail
    // the knownNonce test. Each refusal gets a fresh one.
    nonces.push_back(nonce);
    std::vector<std::string> headers;
    switch (challenge) {
      case FakeChallenge::digestQopAuth:
        headers.push_back(fmt::format(
            R"(WWW-Authenticate: Digest realm="{}", nonce="{}", qop="auth", algorithm=MD5, opaque="{}")", kRealm,
            nonce, randomHex(8)));
        break;
      case FakeChallenge::digestQopAuthAuthInt:
        headers.push_back(
            fmt::format(R"(WWW-Authenticate: Digest realm="{}", qop="auth,auth-int", nonce="{}")", kRealm, nonce));
        break;
      case FakeChallenge::digestNoQop:
        headers.push_back(fmt::format(R"(WWW-Authenticate: Digest realm="{}", nonce="{}")", kRealm, nonce));
        break;
      case FakeChallenge::digestCapitalScheme:
        headers.push_back(fmt::format(R"(WWW-Authenticate: DIGEST realm="{}", nonce="{}", qop="auth")", kRealm, nonce));
        break;
      case FakeChallenge::digestUnquoted:
        headers.push_back(fmt::format("WWW-Authenticate: Digest realm= {} , nonce={} ,qop=auth", kBareRealm, nonce));
        break;
      // Basic credentials leave req.digest empty, so a client that answers this challenge with
      // them gets a 401 again.
      case FakeChallenge::basic:
        headers.push_back(fmt::format(R"(WWW-Authenticate: Basic realm="{}")", kRealm));
        break;
      case FakeChallenge::noHeader:
      case FakeChallenge::none: break;
    }
    return response(401, "<html><body>401 Unauthorized</body></html>", "text/html", headers);
  }

  // Placed after the login check and before the built-in paths: a set reply still needs
  // credentials where the path does, applies to any method, and keeps the code below from changing
  // st.
  if (auto it = httpReplies.find(req.path); it != httpReplies.end())
    return response(it->second.status, it->second.body, it->second.contentType, it->second.headers);

  if (req.path == "/cgi-bin/upgrade.cgi" && req.method == "POST")
    return response(200, Json{{"stats", "success"}, {"code", "U000"}, {"msg", "Upload success"}}.dump(),
                    "application/json");
  if (req.path == "/upload" && req.method == "POST") return response(200, "Upgrade ok(1)", "text/plain");

  auto ok = [](const char* code) {
    return response(200, Json{{"stats", "success"}, {"code", code}, {"msg", "OK!"}}.dump(), "application/json");
  };
  if (st.gateway.empty()) {
    auto dot = ip.rfind('.');
    st.gateway = ip.substr(0, dot) + ".1";
  }

  if (req.path == "/cgi-bin/get_miner_conf.cgi" && req.method == "GET") {
    // Works on a copy: conf keeps the members as they were set, while the answer shows the pools
    // and mode from st, which can have changed by other means since.
    Json out = conf;
    Json pools = Json::array();
    for (const auto& p : st.pools) pools.push_back(Json{{"url", p.url}, {"user", p.user}, {"pass", p.pass}});
    out["pools"] = pools;
    out["miner-mode"] = st.minerMode;
    return response(200, out.dump(), "application/json");
  }
  if (req.path == "/cgi-bin/set_miner_conf.cgi" && req.method == "POST") {
    // The false argument turns parse exceptions off; bad text gives a discarded value, answered
    // with 400 before anything has changed.
    auto j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return response(400, "bad configuration", "text/plain");
    // The whole configuration is replaced, not merged, so a member the client leaves out is gone
    // from the next get_miner_conf.cgi answer.
    conf = j;
    // At most three pools are taken and further ones are ignored. A list of one changes slot 0 and
    // leaves slots 1 and 2 as they were.
    if (j.contains("pools") && j["pools"].is_array())
      for (std::size_t i = 0; i < 3 && i < j["pools"].size(); ++i) {
        const auto& p = j["pools"][i];
        st.pools[i] = FakePool{p.value("url", ""), p.value("user", ""), p.value("pass", "")};
      }
    if (j.contains("miner-mode") && j["miner-mode"].is_string()) {
      st.minerMode = j["miner-mode"];
      // softOff follows the mode, so both fields of the state agree: "1" sets it and any other
      // string clears it.
      st.softOff = st.minerMode == "1";
    }
    return ok("M000");
  }
  if (req.path == "/cgi-bin/blink.cgi" && req.method == "POST") {
    auto j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("blink") || !j["blink"].is_boolean())
      return response(400, "bad blink", "text/plain");
    st.ledOn = j["blink"].get<bool>();
    return response(200, Json{{"code", "B000"}}.dump(), "application/json");
  }
  if (req.path == "/cgi-bin/set_network_conf.cgi" && req.method == "POST") {
    auto j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("ipPro") || !j["ipPro"].is_number_integer())
      return response(400, "bad network", "text/plain");
    // 1 means DHCP and keeps the mask, gateway and DNS of before. Any other integer means static,
    // where a member left out becomes an empty string.
    if (j["ipPro"] == 1) {
      st.ipProtocol = "DHCP";
    } else {
      st.ipProtocol = "Static";
      st.staticAddress = j.value("ipAddress", "");
      st.mask = j.value("ipSub", "");
      st.gateway = j.value("ipGateway", "");
      st.dns = j.value("ipDns", "");
    }
    return ok("N000");
  }
  if (req.path == "/cgi-bin/get_network_info.cgi" && req.method == "GET") {
    // ipaddress is the address the miner really listens on. A static setting is kept in
    // staticAddress and does not move the miner.
    Json info{{"nettype", st.ipProtocol},
              {"netdevice", "eth0"},
              {"macaddr", "02:00:00:00:00:01"},
              {"ipaddress", ip},
              {"netmask", st.mask},
              {"conf_netmask", st.mask},
              {"gateway", st.gateway},
              {"conf_gateway", st.gateway},
              {"dnsservers", st.dns},
              {"conf_dnsservers", st.dns}};
    return response(200, info.dump(), "application/json");
  }
  if (req.path == "/cgi-bin/reboot.cgi" && req.method == "GET") {
    ++st.rebootCount;
    return response(200, "", "");
  }
  // Put together by hand because of the comma before the closing brace, which is not valid JSON
  // and which dump() would not write. Each request gets a new value of eight hex digits.
  if (req.path == "/get_auth.cgi" && req.method == "GET")
    return response(200, "{\n  \"code\" : \"200\" ,\n  \"auth\" : \"" + randomHex(4) + "\" ,\n}\n", "text/plain");
  // Reached by a known path with the wrong method as well as by an unknown path.
  return response(404, "not found", "text/plain");
}

namespace {

// The head is kept apart from the body so that httpSession can choose between uploadSession and
// readRequest before the body is read.
struct RequestHead {
  FakeHttpRequest req;
  std::string rest;  // body bytes read with the head
  std::size_t length = 0;
};

// Reads the head of one request, up to the blank line.
asio::awaitable<std::optional<RequestHead>> readHead(tcp::socket& sock) {
  std::string data;
  char buf[16 * 1024];
  std::error_code ec;
  std::size_t headEnd;
  // The blank line can be split between two reads, so the search runs over all the data gathered
  // so far, not just the newest piece.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    std::size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // A peer that closes early, or a head that has already grown past 1 MiB, ends the session
    // without an answer or a log entry.
    if (ec || data.size() > 1024 * 1024) co_return std::nullopt;
    data.append(buf, n);
  }
  FakeHttpRequest req;
  std::string head = data.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  auto sp1 = requestLine.find(' ');
  auto sp2 = requestLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) co_return std::nullopt;
  // "GET /a?b=1 HTTP/1.1" gives method GET, target /a?b=1 and path /a. Without a question mark,
  // find returns npos and the path is the whole target.
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(strip(line.substr(0, colon)), strip(line.substr(colon + 1)));
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // Whatever came after the blank line already belongs to the body and must be handed on, as it
  // cannot be read from the socket again.
  co_return RequestHead{std::move(req), data.substr(headEnd + 4), length};
}

// Reads one request: the head, then Content-Length bytes.
asio::awaitable<std::optional<FakeHttpRequest>> readRequest(tcp::socket& sock, RequestHead head) {
  char buf[16 * 1024];
  std::error_code ec;
  std::string body = std::move(head.rest);
  // The bytes that came with the head count towards the length, so a small request may need no
  // further read. If the peer closes before the body is complete, the request is dropped unlogged.
  while (body.size() < head.length) {
    std::size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    body.append(buf, n);
  }
  // Bytes beyond Content-Length are cut off; they are not taken as a second request.
  head.req.body = body.substr(0, head.length);
  co_return std::move(head.req);
}

// Reading is how the closing of the peer is noticed. The data itself is thrown away.
asio::awaitable<void> holdUntilClosed(tcp::socket& sock) {
  char buf[1024];
  std::error_code ec;
  for (;;) {
    co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// A firmware upload: the body taken at the set pace and parsed as it comes,
// the file hashed and counted, never kept.
asio::awaitable<void> uploadSession(std::shared_ptr<FakeMiner::Impl> self, tcp::socket sock, RequestHead head) {
  FakeUploadOptions opt;
  bool silent;
  {
    // The settings are copied once at the start, so a change made during an upload counts from the
    // next one. The lock ends with this block and is not held across a co_await.
    std::lock_guard lock(self->m);
    opt = self->uploadOptions;
    silent = self->httpSilent;
  }
  FakeMultipartReceiver rx(head.req.header("Content-Type").value_or(""), head.length);
  // With stallAfterBytes 1000 and a length of 5000, the limit is 1000: that much is taken and the
  // rest is left unread. A stall point beyond the length has no effect.
  const std::size_t limit = opt.stallAfterBytes ? std::min(*opt.stallAfterBytes, head.length) : head.length;
  std::size_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer pace(self->io);
  std::error_code ec;
  auto take = [&](std::string_view bytes) {
    // The bytes read with the head can exceed the limit, so they are clipped here. got never
    // passes limit, so the subtraction cannot wrap.
    bytes = bytes.substr(0, limit - got);
    rx.feed(bytes);
    got += bytes.size();
  };
  take(head.rest);
  std::vector<char> buf(64 * 1024);
  while (got < limit) {
    // Never asks for more than the limit allows, so after a stall the remaining bytes stay in the
    // socket and the sender's writes back up.
    const std::size_t want = std::min(buf.size(), limit - got);
    std::size_t n = co_await sock.async_read_some(asio::buffer(buf.data(), want), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    take(std::string_view(buf.data(), n));
    if (opt.bytesPerSecond > 0) {
      // The due time is counted from the start over all bytes so far, so a late wake-up is made
      // good by the next wait. At 100000 bytes per second, 65536 bytes are due 655.36 ms after the
      // start. A rate of 0 means no pacing.
      const auto due = start + std::chrono::microseconds(static_cast<long long>(got * 1e6 / static_cast<double>(opt.bytesPerSecond)));
      if (due > std::chrono::steady_clock::now()) {
        pace.expires_at(due);
        co_await pace.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }
  // Finished and recorded before any answer, and also when the body was cut short, so a test can
  // examine a stalled upload while the connection is still held.
  FakeUpload upload = rx.finish();
  upload.path = head.req.path;
  upload.hasAuthorization = head.req.header("Authorization").has_value();
  {
    std::lock_guard lock(self->m);
    self->uploads.push_back(upload);
  }
  self->cv.notify_all();
  // No answer is sent and httpLog gets no entry in this case. The connection closes when the
  // coroutine ends after the two minutes.
  if (got < head.length) {
    // Stalled (or the peer went away): hold the connection, read nothing more.
    pace.expires_after(std::chrono::minutes(2));
    co_await pace.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  if (silent) {
    co_await holdUntilClosed(sock);
    co_return;
  }
  // req.body was never filled, so the log entry for an upload has an empty body; the file's
  // details are in uploads.
  std::string answer = self->httpAnswerFor(std::move(head.req));
  co_await asio::async_write(sock, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

asio::awaitable<void> httpSession(std::shared_ptr<FakeMiner::Impl> self, tcp::socket sock) {
  // Counted before anything is read, so connections that never send a whole request are included.
  ++self->httpAccepted;
  auto head = co_await readHead(sock);
  if (!head) co_return;
  // An upload path posted with another content type takes the ordinary way below, where the body
  // is kept in the log.
  const bool form = head->req.header("Content-Type").value_or("").rfind("multipart/form-data", 0) == 0;
  if (isUploadPath(head->req.path) && head->req.method == "POST" && form) {
    co_await uploadSession(self, std::move(sock), std::move(*head));
    co_return;
  }
  auto req = co_await readRequest(sock, std::move(*head));
  if (!req) co_return;
  bool silent;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(self->m);
    silent = self->httpSilent;
    delay = self->opt.delay;
  }
  std::error_code ec;
  if (silent) {
    {
      std::lock_guard lock(self->m);
      // httpAnswerFor, which normally logs, is not called for a silent miner, so the request is
      // logged here. Its digest and authorized members stay unset.
      self->httpLog.push_back(*req);
    }
    self->cv.notify_all();
    char buf[1024];
    for (;;) {
      co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
  // The wait comes before httpAnswerFor, so during the delay the request is neither in the log nor
  // applied to the state.
  if (delay.count() > 0) {
    asio::steady_timer t(self->io);
    t.expires_after(delay);
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::string answer = self->httpAnswerFor(std::move(*req));
  co_await asio::async_write(sock, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

asio::awaitable<void> httpAcceptLoop(std::shared_ptr<FakeMiner::Impl> self, tcp::acceptor* acceptor) {
  for (;;) {
    std::error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The abort is tested before the acceptor is touched, because unbindHttp resets httpAcceptor
      // right after closing it. Other errors concern one connection, and the loop goes on.
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      continue;
    }
    // Each connection runs in its own coroutine, so a silent or stalled one does not hold up the
    // others. The shared pointer keeps the Impl alive for as long as a session runs.
    asio::co_spawn(self->io, httpSession(self, std::move(sock)), asio::detached);
  }
}

}  // namespace

void FakeMiner::Impl::bindHttp() {
  // Closing the old acceptor first lets this be called again for the same address and port. With
  // no web port set, that is all it does.
  unbindHttp();
  if (opt.httpPort <= 0) return;
  tcp::endpoint ep(asio::ip::make_address(ip), static_cast<unsigned short>(opt.httpPort));
  httpAcceptor.emplace(io);
  httpAcceptor->open(ep.protocol());
  // Must be set before bind to have an effect; it allows binding again while earlier connections
  // on the port are still in TIME_WAIT. The calls here without an error code throw when they fail.
  httpAcceptor->set_option(asio::socket_base::reuse_address(true));
  httpAcceptor->bind(ep);
  httpAcceptor->listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(io, httpAcceptLoop(shared_from_this(), &*httpAcceptor), asio::detached);
}

void FakeMiner::Impl::unbindHttp() {
  std::error_code ignored;
  // Closing ends the pending accept and with it httpAcceptLoop. Sessions already running own their
  // sockets and carry on.
  if (httpAcceptor) httpAcceptor->close(ignored);
  httpAcceptor.reset();
}

// ---------------------------------------------------------------------------

int FakeMiner::httpPort() const {
  std::lock_guard lock(_impl->m);
  return _impl->opt.httpPort;
}
void FakeMiner::setChallenge(FakeChallenge challenge) {
  std::lock_guard lock(_impl->m);
  // Read for each request as it is answered, so it applies from the next answer on. Nonces handed
  // out before stay in the list.
  _impl->challenge = challenge;
}
void FakeMiner::setWebLogin(const std::string& username, const std::string& password) {
  std::lock_guard lock(_impl->m);
  _impl->webUser = username;
  _impl->webPassword = password;
}
void FakeMiner::setHttpReply(const std::string& path, FakeHttpReply reply) {
  std::lock_guard lock(_impl->m);
  _impl->httpReplies[path] = std::move(reply);
}
void FakeMiner::clearHttpReply(const std::string& path) {
  std::lock_guard lock(_impl->m);
  _impl->httpReplies.erase(path);
}
void FakeMiner::setHttpSilent(bool silent) {
  std::lock_guard lock(_impl->m);
  _impl->httpSilent = silent;
}
nlohmann::ordered_json FakeMiner::minerConf() const {
  std::lock_guard lock(_impl->m);
  // Gives the configuration as stored, without the pools and mode from st that get_miner_conf.cgi
  // puts in. The default is returned but not stored.
  return _impl->conf.is_null() ? defaultConf() : _impl->conf;
}
void FakeMiner::setMinerConf(const nlohmann::ordered_json& conf) {
  std::lock_guard lock(_impl->m);
  // Leaves st alone, so pools given here do not show in get_miner_conf.cgi answers. A null value
  // brings the default back.
  _impl->conf = conf;
}
std::vector<FakeHttpRequest> FakeMiner::httpRequests() const {
  std::lock_guard lock(_impl->m);
  return _impl->httpLog;
}
void FakeMiner::clearHttpRequests() {
  std::lock_guard lock(_impl->m);
  // waitForHttpRequests counts the entries in this log, so its count starts from zero again after
  // this. The uploads are kept.
  _impl->httpLog.clear();
}
std::size_t FakeMiner::httpConnections() const { return _impl->httpAccepted.load(); }
void FakeMiner::setUploadBehaviour(const FakeUploadOptions& options) {
  std::lock_guard lock(_impl->m);
  _impl->uploadOptions = options;
}
std::vector<FakeUpload> FakeMiner::uploads() const {
  std::lock_guard lock(_impl->m);
  return _impl->uploads;
}
bool FakeMiner::waitForHttpRequests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(_impl->m);
  // Returns at once if the log already holds n entries, and false if the limit passes first.
  // Refused requests count too, so a login by challenge and retry makes two entries.
  return _impl->cv.wait_for(lock, limit, [&] { return _impl->httpLog.size() >= n; });
}

}  // namespace quelt::test
