#pragma once
// The client of an Antminer machine's web interface (its CGI paths), and the
// readers of the system's own command texts that the command worker maps onto
// it.
//
// One client serves one machine for one command list and is never shared: its
// requests run one after another in one loop of a background worker, on that
// worker's io_context. Each request starts without credentials; a 401 with a
// digest challenge is answered once (RFC 2617, MD5), and whatever the second
// send returns is the response. The nonce count lives as long as the client,
// so the authenticated sends of one list count 1, 2, 3, ...
//
// Nothing here logs: neither the Authorization header nor the password ever
// reaches a log line, and the command worker logs its commands masked.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/http/http_client.h"

namespace quelt {

// The device's default web account: used when a machine comes without a
// web login of its own.
struct DeviceAccount {
  std::string username;
  std::string password;
};

class AntminerHttpException : public std::runtime_error {
 public:
  explicit AntminerHttpException(const std::string& message)
      : std::runtime_error("AntminerHttpException: " + message), _message(message) {}
  const std::string& message() const { return _message; }

 private:
  std::string _message;
};

struct AntminerPoolEntry {
  int index = 0;
  std::string url;
  std::string user;
  std::string pass;
  bool operator==(const AntminerPoolEntry&) const = default;
};

struct AntminerNetworkInfo {
  std::string ipaddress;
  std::string netmask;
  std::string gateway;
  std::string dns;
  bool operator==(const AntminerNetworkInfo&) const = default;
};

class AntminerHttpClient {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr std::chrono::milliseconds kSendTimeout{30000};

  // An absent user name or password is replaced by the default account's;
  // an empty one is sent as it is.
  AntminerHttpClient(std::string host, std::optional<std::string> username, std::optional<std::string> password,
                     DeviceAccount defaultAccount = {}, int port = 80);

  // One request: a first send without credentials and, after a 401 with a
  // usable digest challenge, a second one with them. Throws
  // AntminerHttpException for a method other than GET or POST, HttpError for
  // a failed send.
  asio::awaitable<HttpResponse> _request(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                                         std::optional<std::string> contentType = std::nullopt);

  // The configuration as the machine gives it; throws when it is not a
  // JSON object (a body that is not JSON throws the decoder's error).
  asio::awaitable<Json> getMinerConf();
  asio::awaitable<bool> setMinerConf(Json conf);
  // The three slots 0, 1, 2 from the entries (first entry per slot), empty
  // where none is given; every other member written back unchanged.
  asio::awaitable<bool> setPools(std::vector<AntminerPoolEntry> pools);
  // "1" sleep, "0" normal work.
  asio::awaitable<bool> setPowerMode(std::string mode);
  asio::awaitable<bool> setLed(bool on);
  asio::awaitable<bool> setNetworkStatic(std::string address, std::string mask, std::string gateway, std::string dns);
  asio::awaitable<bool> setNetworkDhcp();
  asio::awaitable<AntminerNetworkInfo> getNetworkInfo();
  asio::awaitable<bool> reboot();

  const std::string& host() const { return _host; }
  int port() const { return _port; }
  int nonceCount() const { return _nonceCount; }
  // Tests shorten the per-send limit.
  void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

  // The pieces of the digest exchange, open for tests.
  using Challenge = std::map<std::string, std::string>;
  // The parameters of a "Digest ..." challenge (any case of the scheme
  // word); empty for a missing header, another scheme or no parameters.
  static Challenge _parseWwwAuthenticate(const std::optional<std::string>& header);
  // The Authorization header for one authenticated send: no "algorithm" and
  // no "opaque", even when the challenge has them.
  static std::string _buildDigestAuthorization(const Challenge& challenge, const std::string& method,
                                               const std::string& path, const std::string& username,
                                               const std::string& password, int nonceCount,
                                               const std::string& cnonce);
  // 32 lower-case hexadecimal digits from 16 bytes of the system's secure
  // random source. Throws when that source fails.
  static std::string _randomCnonce();
  // Lower-case hexadecimal MD5 of the bytes.
  static std::string md5Hex(const std::string& bytes);

 private:
  std::string _uri(const std::string& path) const;
  asio::awaitable<HttpResponse> _send(const std::string& method, const std::string& url,
                                      const std::optional<std::string>& body,
                                      const std::optional<std::string>& contentType,
                                      const std::optional<std::string>& authorization);

  std::string _host;
  int _port;
  std::string _username;
  std::string _password;
  std::chrono::milliseconds _timeout = kSendTimeout;
  int _nonceCount = 0;
};

// Readers of the system's command texts; every field is trimmed.
// "ascset|0,setpool,<user>,<pass>,<index>,<url>,<worker>,<worker pass>".
std::optional<AntminerPoolEntry> parseAntminerSetpoolCommand(const std::string& command);
// "ascset|0,ip,s,<address>,<mask>,<gateway>": (mask, gateway).
std::optional<std::pair<std::string, std::string>> parseAntminerStaticIpCommand(const std::string& command);
// "ascset|0,dns,<first>,<second>": (first, second).
std::optional<std::pair<std::string, std::string>> parseAntminerDnsCommand(const std::string& command);
AntminerNetworkInfo parseAntminerNetworkInfoJson(const nlohmann::ordered_json& info);
// Empty, "[%ip%]", "[%mask%]" or "[%gateway%]".
bool isAntminerNetworkPlaceholder(const std::string& value);
// Whether the list holds a command that an Antminer takes over HTTP.
bool antminerCmdListNeedsHttp(const std::vector<std::string>& cmdList);

}  // namespace quelt
