#pragma once
// Internals shared by fake_miner.cpp and fake_fleet.cpp.

#include <asio.hpp>
#include <atomic>

#include "support/fake_firmware.h"
#include "support/fake_miner.h"

namespace quelt::test {

struct FakeMiner::Impl : std::enable_shared_from_this<FakeMiner::Impl> {
  Impl(asio::io_context& ioIn, FakeMinerOptions o) : io(ioIn), opt(std::move(o)) {}

  asio::io_context& io;
  std::string ip;
  int port = 4028;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  FakeMinerOptions opt;
  FakeMinerState st;
  std::map<std::string, std::string> fixed;
  Responder responder;
  std::vector<std::string> cmds;
  FakeZ81Receiver z81;
  FakeUpgradeOptions upgrade;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> open{0};

  // Touched on the fleet's thread only (or before it runs anything for us).
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::optional<asio::ip::tcp::socket> holder;                  // refuse: bound, not listening
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;  // acceptQueueFull

  // Per-command misbehaviour, by prefix.
  std::vector<std::string> rejected;
  std::vector<std::string> silenced;
  bool isSilenced(const std::string& command) const;  // m held

  // The web interface; guarded by m.
  FakeChallenge challenge = FakeChallenge::digestQopAuth;
  std::string webUser = "root";
  std::string webPassword = "root";
  std::map<std::string, FakeHttpReply> httpReplies;
  bool httpSilent = false;
  nlohmann::ordered_json conf;
  std::vector<std::string> nonces;
  std::vector<FakeHttpRequest> httpLog;
  FakeUploadOptions uploadOptions;
  std::vector<FakeUpload> uploads;
  std::atomic<std::size_t> httpAccepted{0};
  std::optional<asio::ip::tcp::acceptor> httpAcceptor;  // fleet thread only

  // Binds the address for the mode; throws std::system_error when it cannot.
  void bindFor(AnswerMode mode);
  void unbind();
  void bindHttp();  // throws std::system_error
  void unbindHttp();
  std::string answerFor(const std::string& command);
  // The raw HTTP response to one request; records it.
  std::string httpAnswerFor(FakeHttpRequest request);
};

}  // namespace quelt::test
