#pragma once
// Fake mining machines for the tests and benchmarks.
//
// A FakeMiner listens on its own loopback address (127.x.y.z) on port 4028
// (or another port) and answers the TCP command interface the way one machine
// family does: an Orvane Z81, an Orvane Z83 or an Antminer. It records every
// command it receives, and can be set to misbehave in each of the ways real
// machines do (silent, slow, chunked, unterminated, malformed, refusing, or so
// busy that connecting times out).
//
// Miners live in a FakeFleet (fake_fleet.h), which runs them on its own thread
// and io_context. Every accessor here is thread-safe.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_firmware.h"

namespace quelt::test {

enum class FakeFamily { orvaneZ81, orvaneZ83, antminer };

// How the web interface (the HTTP side) asks for credentials.
enum class FakeChallenge {
  digestQopAuth,         // Digest, qop="auth", with algorithm and opaque members
  digestQopAuthAuthInt,  // Digest, qop="auth,auth-int"
  digestNoQop,           // Digest without qop (the RFC 2069 response)
  digestCapitalScheme,   // "DIGEST ..." with qop="auth"
  digestUnquoted,        // values without quotes, blanks around them
  basic,                 // "Basic realm=..."
  noHeader,              // a 401 without a WWW-Authenticate header
  none,                  // no credentials asked
};

// How a fake answers one connection.
enum class AnswerMode {
  nulThenClose,      // answer + NUL, then close (what a machine usually does)
  nulStayOpen,       // answer + NUL, then keep the connection open
  closeAfter,        // answer without NUL, then close
  noNulStayOpen,     // answer without NUL, keep the connection open
  chunked,           // the answer in `chunks` pieces `chunkGap` apart, the last ending in NUL
  trickle,           // `trickleBytes` bytes every `trickleEvery`, never a NUL, until the peer closes
  silent,            // read the command, never answer, keep the connection open
  closeWithoutData,  // read the command, then close without a byte
  invalidUtf8,       // bytes that are not UTF-8, NUL-terminated, then close
  loneNul,           // a single NUL byte, then keep the connection open
  refuse,            // nothing listens: connecting is refused
  acceptQueueFull,   // the listen queue is full: connecting times out
  neverReads,        // accept, then read nothing and never answer (a writer stalls)
};

std::string_view answerModeName(AnswerMode mode);

struct FakeMinerOptions {
  FakeFamily family = FakeFamily::orvaneZ81;
  AnswerMode mode = AnswerMode::nulThenClose;
  std::string ip;   // empty: the fleet allocates a free loopback address
  int port = 4028;
  std::chrono::milliseconds delay{0};  // before the first byte of an answer
  int chunks = 3;
  std::chrono::milliseconds chunkGap{50};
  std::size_t trickleBytes = 8;
  std::chrono::milliseconds trickleEvery{100};
  // The port of the web interface on the same address; 0: none. It answers
  // after `delay` too.
  int httpPort = 0;
};

// One pool slot of a machine.
struct FakePool {
  std::string url;
  std::string user;
  std::string pass;
  bool operator==(const FakePool&) const = default;
};

// The state a machine's answers show and its commands change.
struct FakeMinerState {
  bool ledOn = false;
  std::string ipProtocol = "DHCP";
  std::string mask = "255.255.255.0";
  std::string gateway;  // default: the miner's address with .1 at the end
  bool softOff = false;
  // Set by the pool, mode, level, DNS and reboot commands (TCP or HTTP).
  std::array<FakePool, 3> pools{};
  std::string minerMode = "0";  // web interface: "1" sleep, "0" normal
  std::string workMode;         // last work mode set over TCP
  std::string workLevel;        // last work level set over TCP
  std::string dns;
  std::string staticAddress;    // the address of the last static setting
  int rebootCount = 0;
};

// One request that reached the web interface.
struct FakeHttpRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The parameters of a digest Authorization header, as sent.
  std::map<std::string, std::string> digest;
  bool hasAuthorization = false;
  bool authorized = false;  // the digest checked out against the login
  std::optional<std::string> header(const std::string& name) const;
};

struct FakeHttpReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::string> headers;  // further "Name: value" lines
};

class FakeMiner {
 public:
  using Responder = std::function<std::optional<std::string>(const std::string& command)>;

  const std::string& ip() const { return _ip; }
  int port() const { return _port; }
  FakeFamily family() const;
  AnswerMode mode() const;

  // Every command received, in order of arrival.
  std::vector<std::string> commands() const;
  std::size_t commandCount() const;
  void clearCommands();
  // Waits (at most `limit`) until at least n commands have arrived.
  bool waitForCommands(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::size_t connectionsAccepted() const;
  std::size_t openConnections() const;

  // Behaviour changes take effect for the next connection. Switching into or
  // out of refuse / acceptQueueFull rebinds the address (synchronously).
  void setMode(AnswerMode mode);
  void setDelay(std::chrono::milliseconds delay);
  void setFamily(FakeFamily family);
  // Chunked and trickle pacing.
  void setChunking(int chunks, std::chrono::milliseconds gap);
  void setTrickle(std::size_t bytes, std::chrono::milliseconds every);

  // Fixed answer text to one exact command (sent in the current mode, the NUL
  // added by the mode as usual).
  void setAnswer(const std::string& command, std::string answer);
  // Full control: an answer for any command; none falls back to the family's.
  void setResponder(Responder responder);

  FakeMinerState state() const;
  void setState(const FakeMinerState& state);

  // Firmware chunks over TCP ("ascset|0,upgrade,..."): how the miner answers
  // them, and the image they have put together so far.
  void setUpgradeBehaviour(const FakeUpgradeOptions& options);
  FakeUpgradeImage upgradeImage() const;

  // Commands that begin with the prefix are answered with STATUS=E, or not
  // at all (the connection stays open, silent).
  void rejectCommand(const std::string& prefix);
  void silenceCommand(const std::string& prefix);

  // --- the web interface (FakeMinerOptions::httpPort) ---
  int httpPort() const;
  void setChallenge(FakeChallenge challenge);
  // The login the digest is checked against ("root" / "root" at first).
  void setWebLogin(const std::string& username, const std::string& password);
  // Replaces what a path (without its query) answers once the request is
  // authenticated; the request changes no state then.
  void setHttpReply(const std::string& path, FakeHttpReply reply);
  void clearHttpReply(const std::string& path);
  // Requests are read and recorded but never answered.
  void setHttpSilent(bool silent);
  // The configuration get_miner_conf answers (its "pools" and "miner-mode"
  // follow the state); members it does not know are kept as they are.
  nlohmann::ordered_json minerConf() const;
  void setMinerConf(const nlohmann::ordered_json& conf);
  std::vector<FakeHttpRequest> httpRequests() const;
  void clearHttpRequests();
  std::size_t httpConnections() const;
  // Firmware uploads to /upload and /cgi-bin/upgrade.cgi: taken without
  // credentials, at the set pace; answered "Upgrade ok(1)" (text) and
  // {"msg": "Upload success", ...} (JSON) unless setHttpReply says otherwise.
  void setUploadBehaviour(const FakeUploadOptions& options);
  std::vector<FakeUpload> uploads() const;
  bool waitForHttpRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // What the miner answers to a command right now (without the NUL). Also
  // applies the command's effect on the state (LED, network settings).
  std::string answerFor(const std::string& command);

  // The family's canonical answers, for tests that parse them.
  static std::string estatsAnswer(FakeFamily family, const std::string& ip, bool ledOn = false);

  struct Impl;
  explicit FakeMiner(std::shared_ptr<Impl> impl);
  ~FakeMiner();
  std::shared_ptr<Impl> impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
  std::string _ip;
  int _port;
};

// Hands out loopback addresses that no other test process uses. Each process
// starts at its own block 127.(16 + pid % 200).x.y and probes every address
// by binding it; an address in use is skipped.
class FakeAddressAllocator {
 public:
  // A free address on which `port` can be bound right now.
  static std::string next(int port = 4028);
};

}  // namespace quelt::test
