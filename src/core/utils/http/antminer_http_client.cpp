/*
 * Reads and changes a machine's settings through its CGI paths, and turns command texts into the
 * values such calls take. The public calls pass a path and, for a change, a JSON body to _request.
 * That sends through _send and, when the reply is a 401 with a digest challenge, parses the
 * challenge, builds an Authorization header and sends the same request again. Pool and power mode
 * changes first read the whole configuration, replace one member and write everything back. The
 * command readers at the end are free functions that need no client and give none for a text that
 * does not fit.
 */
#include "core/utils/http/antminer_http_client.h"

#include "core/platform/bounded_json.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

namespace quelt {

namespace {

using Json = nlohmann::ordered_json;

// Each path starts with a slash because _uri puts it directly behind the port, and the same text
// goes into the digest.
const std::string kMinerConfPath = "/cgi-bin/get_miner_conf.cgi";
const std::string kSetMinerConfPath = "/cgi-bin/set_miner_conf.cgi";
const std::string kBlinkPath = "/cgi-bin/blink.cgi";
const std::string kSetNetworkPath = "/cgi-bin/set_network_conf.cgi";
const std::string kNetworkInfoPath = "/cgi-bin/get_network_info.cgi";
const std::string kRebootPath = "/cgi-bin/reboot.cgi";
const std::string kJson = "application/json";

std::string trim(std::string_view s) {
  // The cast to unsigned char here and in the case helpers is required: the character functions
  // are undefined for negative values, which bytes of non-ASCII text can have.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty fields are kept, so positions stay as in the command: "a,,b " gives "a", "" and "b". An
// empty text gives one empty field, so the result has at least one element.
std::vector<std::string> splitTrimmed(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    out.push_back(trim(std::string_view(s).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The fields after the first occurrence of the prefix, or none.
std::optional<std::vector<std::string>> fieldsAfter(const std::string& command, const std::string& prefix) {
  // The prefix may stand anywhere in the command, and what precedes it is ignored. The prefixes
  // passed in end with a comma, so field 0 begins right behind it.
  auto at = command.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  return splitTrimmed(command.substr(at + prefix.size()));
}

bool ok(const HttpResponse& r) { return r.status >= 200 && r.status <= 299; }

// Whether the body is a JSON object whose "code" is the given text.
bool bodyCodeIs(const std::string& body, const std::string& code) {
  Json j;
  try {
    j = parseBoundedOrderedJson(body);
  } catch (const std::exception&) {
    // A body that is not JSON is an ordinary negative answer here, which lets the callers go on to
    // their plain text search.
    return false;
  }
  if (!j.is_object()) return false;
  auto it = j.find("code");
  // The type test must come before get, which throws for a value that is not a string. A numeric
  // code therefore counts as no match.
  return it != j.end() && it->is_string() && it->get<std::string>() == code;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// dump would put quotes around a string, so strings are taken as they are and other kinds as their
// JSON text.
std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0x4f becomes "4f".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0f]);
  }
  return out;
}

}  // namespace

AntminerHttpClient::AntminerHttpClient(std::string host, std::optional<std::string> username,
                                       std::optional<std::string> password, DeviceAccount defaultAccount, int port)
    : _host(std::move(host)),
      _port(port),
      _username(username ? std::move(*username) : std::move(defaultAccount.username)),
      _password(password ? std::move(*password) : std::move(defaultAccount.password)) {}

std::string AntminerHttpClient::_uri(const std::string& path) const {
  return fmt::format("http://{}:{}{}", _host, _port, path);
}

std::string AntminerHttpClient::md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the given number of bytes, so a zero byte does not end the input. MD5 sets
  // the length to 16, which gives 32 digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw AntminerHttpException("MD5 is not available");
  return hex(digest, length);
}

std::string AntminerHttpClient::_randomCnonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw AntminerHttpException("secure random source failed");
  return hex(bytes, sizeof bytes);
}

AntminerHttpClient::Challenge AntminerHttpClient::_parseWwwAuthenticate(const std::optional<std::string>& header) {
  Challenge out;
  if (!header || header->empty()) return out;
  std::string text = trim(*header);
  // Only a lower-cased copy is compared. The values are cut from the original text, because realm
  // and nonce enter the hash exactly as the machine sent them. The scheme word and its blank make
  // the 7 characters skipped below.
  if (lower(text).rfind("digest ", 0) != 0) return out;
  // Group 2 is a quoted value and may contain commas, as in qop="auth,auth-int". Group 3 is an
  // unquoted value and ends at the next comma.
  static const std::regex param(R"rx((\w+)=(?:"([^"]*)"|([^,]*)))rx");
  // The regex iterators point into this string, so it has to be a named variable that outlives the
  // loop.
  const std::string rest = text.substr(7);
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), param); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    std::string value = m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : std::string();
    // A parameter that occurs twice keeps its last value. Names keep their case, and the lookups
    // for the digest use lower-case names.
    out[m[1].str()] = trim(value);
  }
  return out;
}

std::string AntminerHttpClient::_buildDigestAuthorization(const Challenge& challenge, const std::string& method,
                                                          const std::string& path, const std::string& username,
                                                          const std::string& password, int nonceCount,
                                                          const std::string& cnonce) {
  // A parameter missing from the challenge is treated as an empty text and does not stop the
  // exchange.
  auto param = [&](const char* name) {
    auto it = challenge.find(name);
    return it == challenge.end() ? std::string() : it->second;
  };
  const std::string realm = param("realm");
  const std::string nonce = param("nonce");
  std::optional<std::string> qop;
  if (std::string q = param("qop"); !q.empty()) {
    // A challenge may offer several values, and the first is taken: "auth,auth-int" gives "auth".
    // Without a qop the optional stays none, which selects the shorter hash below.
    std::string first = q.substr(0, q.find(','));
    first.erase(std::remove(first.begin(), first.end(), '"'), first.end());
    qop = trim(first);
  }
  const std::string nc = fmt::format("{:08d}", nonceCount);
  const std::string ha1 = md5Hex(username + ":" + realm + ":" + password);
  const std::string ha2 = md5Hex(method + ":" + path);
  // With a qop, the count, the client nonce and the qop are hashed too, so the header must repeat
  // these same texts for the machine to compute the same response. Without one they are left out
  // of both.
  const std::string response = qop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + *qop + ":" + ha2)
                                   : md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::string header = fmt::format(R"(Digest username="{}", realm="{}", nonce="{}", uri="{}", response="{}")",
                                   username, realm, nonce, path, response);
  if (qop) header += fmt::format(R"(, qop={}, nc={}, cnonce="{}")", *qop, nc, cnonce);
  return header;
}

// The parameters are references, so they must live until the send has finished. _request ensures
// this by keeping them in its own coroutine frame and awaiting the call at once.
asio::awaitable<HttpResponse> AntminerHttpClient::_send(const std::string& method, const std::string& url,
                                                        const std::optional<std::string>& body,
                                                        const std::optional<std::string>& contentType,
                                                        const std::optional<std::string>& authorization) {
  HttpRequest request;
  request.url = url;
  request.timeout = _timeout;
  if (contentType) request.headers.push_back({"Content-Type", *contentType});
  if (authorization) request.headers.push_back({"Authorization", *authorization});
  const std::string m = upper(method);
  // The method is compared in upper case. A body given with GET is not sent, while a POST without
  // one goes out with an empty body.
  if (m == "GET") {
    request.method = "GET";
  } else if (m == "POST") {
    request.method = "POST";
    request.body = body ? *body : std::string();
  } else {
    throw AntminerHttpException("unsupported method: " + method);
  }
  co_return co_await HttpClient::send(std::move(request));
}

// The arguments are taken by value because an asio awaitable starts running only when it is
// awaited, when references to a caller's temporaries could already dangle.
asio::awaitable<HttpResponse> AntminerHttpClient::_request(std::string method, std::string path,
                                                           std::optional<Json> body,
                                                           std::optional<std::string> contentType) {
  const std::string url = _uri(path);
  std::optional<std::string> text;
  // The body is turned into text once, so both sends carry identical bytes.
  if (body) text = body->dump();
  auto first = co_await _send(method, url, text, contentType, std::nullopt);
  if (first.status != 401) co_return first;
  auto challenge = _parseWwwAuthenticate(first.header("www-authenticate"));
  // Without a usable digest challenge there is nothing to answer, and the caller receives the 401
  // itself.
  if (challenge.empty()) co_return first;
  // The count is raised before the header is built, so the first authenticated send uses 1.
  // Requests without a challenge do not change it.
  ++_nonceCount;
  // The path alone, without a query, is what the digest covers.
  const std::string digestPath = path.substr(0, path.find('?'));
  auto authorization =
      _buildDigestAuthorization(challenge, method, digestPath, _username, _password, _nonceCount, _randomCnonce());
  co_return co_await _send(method, url, text, contentType, authorization);
}

asio::awaitable<AntminerHttpClient::Json> AntminerHttpClient::getMinerConf() {
  auto r = co_await _request("GET", kMinerConfPath);
  // The status is not examined; the body decides. An error page that is not JSON ends in the
  // decoder's exception.
  Json conf = parseBoundedOrderedJson(r.body);
  if (!conf.is_object()) throw AntminerHttpException("invalid get_miner_conf response");
  co_return conf;
}

asio::awaitable<bool> AntminerHttpClient::setMinerConf(Json conf) {
  // conf is written as the complete configuration, so callers start from getMinerConf and change
  // members in that. The ordered JSON type keeps the members in the order they were read.
  auto r = co_await _request("POST", kSetMinerConfPath, std::move(conf), kJson);
  co_return ok(r);
}

asio::awaitable<bool> AntminerHttpClient::setPools(std::vector<AntminerPoolEntry> pools) {
  // When this read throws, nothing is written and the machine keeps its pools.
  Json conf = co_await getMinerConf();
  Json slots = Json::array();
  for (int i = 0; i < 3; ++i) {
    // The slot is chosen by the entry's index, not by its place in the list. With entries for 2
    // and 0, slot 1 is written empty; an entry with index 3 matches no slot and is ignored.
    auto it = std::find_if(pools.begin(), pools.end(), [i](const AntminerPoolEntry& e) { return e.index == i; });
    Json slot = Json::object();
    slot["url"] = it != pools.end() ? it->url : "";
    slot["user"] = it != pools.end() ? it->user : "";
    slot["pass"] = it != pools.end() ? it->pass : "";
    slots.push_back(std::move(slot));
  }
  conf["pools"] = std::move(slots);
  co_return co_await setMinerConf(std::move(conf));
}

asio::awaitable<bool> AntminerHttpClient::setPowerMode(std::string mode) {
  Json conf = co_await getMinerConf();
  // The rest of the configuration goes back as it was read, pools included. The mode is stored as
  // a text and is not checked here.
  conf["miner-mode"] = mode;
  co_return co_await setMinerConf(std::move(conf));
}

asio::awaitable<bool> AntminerHttpClient::setLed(bool on) {
  Json body = Json::object();
  body["blink"] = on;
  auto r = co_await _request("POST", kBlinkPath, std::move(body), kJson);
  // A 2xx status alone is not enough: the reply must also carry B000. The text search accepts it
  // in a body that is not JSON too.
  co_return ok(r) && (bodyCodeIs(r.body, "B000") || contains(r.body, "B000"));
}

namespace {
bool networkOk(const HttpResponse& r) {
  // Success needs a 2xx status and a sign of it in the body, either the code N000 or the word
  // success anywhere in the text.
  return ok(r) && (bodyCodeIs(r.body, "N000") || contains(r.body, "success") || contains(r.body, "N000"));
}

// The protocol number separates the two callers: 2 goes with a static address and 1 with DHCP. All
// six members are sent in both cases, and DHCP leaves the four address texts empty.
Json networkBody(int protocol, std::string address, std::string mask, std::string gateway, std::string dns) {
  Json body = Json::object();
  body["ipHost"] = "Antminer";
  body["ipPro"] = protocol;
  body["ipAddress"] = std::move(address);
  body["ipSub"] = std::move(mask);
  body["ipGateway"] = std::move(gateway);
  body["ipDns"] = std::move(dns);
  return body;
}
}  // namespace

asio::awaitable<bool> AntminerHttpClient::setNetworkStatic(std::string address, std::string mask, std::string gateway,
                                                           std::string dns) {
  auto r = co_await _request("POST", kSetNetworkPath,
                             networkBody(2, std::move(address), std::move(mask), std::move(gateway), std::move(dns)),
                             kJson);
  co_return networkOk(r);
}

asio::awaitable<bool> AntminerHttpClient::setNetworkDhcp() {
  auto r = co_await _request("POST", kSetNetworkPath, networkBody(1, "", "", "", ""), kJson);
  co_return networkOk(r);
}

asio::awaitable<AntminerNetworkInfo> AntminerHttpClient::getNetworkInfo() {
  auto r = co_await _request("GET", kNetworkInfoPath);
  Json info = parseBoundedOrderedJson(r.body);
  // The reader below would turn a non-object into four empty texts, so that case is refused here
  // and cannot pass for a real answer.
  if (!info.is_object()) throw AntminerHttpException("invalid get_network_info response");
  co_return parseAntminerNetworkInfoJson(info);
}

asio::awaitable<bool> AntminerHttpClient::reboot() {
  auto r = co_await _request("GET", kRebootPath);
  // Success means that the request was answered with a 2xx status; the body is not read.
  co_return ok(r);
}

// ---------------------------------------------------------------------------
// Command texts

std::optional<AntminerPoolEntry> parseAntminerSetpoolCommand(const std::string& command) {
  auto f = fieldsAfter(command, "ascset|0,setpool,");
  // Six fields are needed because the last one used is number 5. Further fields are ignored.
  if (!f || f->size() < 6) return std::nullopt;
  AntminerPoolEntry e;
  std::string_view idx = (*f)[2];
  // from_chars takes no leading plus, so "+2" is cut to "2" to be read as slot 2.
  if (!idx.empty() && idx.front() == '+') idx.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), value);
  // The whole field must be a number that fits an int. Otherwise, as for "1x" or an empty field,
  // the index is 0.
  e.index = (ec == std::errc() && end == idx.data() + idx.size() && !idx.empty()) ? value : 0;
  e.url = (*f)[3];
  e.user = (*f)[4];
  e.pass = (*f)[5];
  return e;
}

std::optional<std::pair<std::string, std::string>> parseAntminerStaticIpCommand(const std::string& command) {
  auto f = fieldsAfter(command, "ascset|0,ip,s,");
  if (!f || f->size() < 3) return std::nullopt;
  return std::make_pair((*f)[1], (*f)[2]);
}

std::optional<std::pair<std::string, std::string>> parseAntminerDnsCommand(const std::string& command) {
  auto f = fieldsAfter(command, "ascset|0,dns,");
  if (!f || f->size() < 2) return std::nullopt;
  return std::make_pair((*f)[0], (*f)[1]);
}

AntminerNetworkInfo parseAntminerNetworkInfoJson(const nlohmann::ordered_json& info) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    if (!info.is_object()) return std::nullopt;
    auto it = info.find(name);
    // A null member counts as missing, so it leads to the second name or to an empty text.
    if (it == info.end() || it->is_null()) return std::nullopt;
    return textOf(*it);
  };
  auto either = [&](const char* first, const char* second) {
    // The first name wins whenever it has a value, even an empty one. The second is read only when
    // the first is missing or null.
    if (auto v = text(first)) return *v;
    return text(second).value_or("");
  };
  AntminerNetworkInfo out;
  out.dns = either("conf_dnsservers", "dnsservers");
  out.gateway = either("conf_gateway", "gateway");
  out.ipaddress = text("ipaddress").value_or("");
  out.netmask = text("netmask").value_or("");
  return out;
}

bool isAntminerNetworkPlaceholder(const std::string& value) {
  // The whole value must equal a placeholder, and surrounding blanks are not removed. The command
  // readers above already trim their fields.
  return value.empty() || value == "[%ip%]" || value == "[%mask%]" || value == "[%gateway%]";
}

bool antminerCmdListNeedsHttp(const std::vector<std::string>& cmdList) {
  // These commands must match completely, so one with further text behind it is not recognised by
  // this list.
  static const char* exact[] = {"ascset|0,reboot,1", "ascset|0,softoff", "ascset|0,softon,1",
                                "ascset|0,led,0-1",  "ascset|0,led,0-0", "ascset|0,ip,d",
                                "ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]"};
  // These commands carry values that vary, so finding the fixed part anywhere in the text is
  // enough. One matching command decides for the whole list, and an empty list gives false.
  static const char* parts[] = {"ascset|0,setpool", "ascset|0,ip,s,", "ascset|0,dns,"};
  for (const auto& c : cmdList) {
    for (const char* e : exact)
      if (c == e) return true;
    for (const char* p : parts)
      if (contains(c, p)) return true;
  }
  return false;
}

}  // namespace quelt
