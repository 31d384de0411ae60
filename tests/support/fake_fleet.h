#pragma once
// A fleet of fake machines, run in-process on background threads, each with
// an io_context of its own (the miners are dealt out over them, so a miner's
// connections are all served by one thread, with no hand-over between
// threads). Start it in a test, add miners, point the code under test
// at miner.ip(), and read back what each miner received.
//
//   FakeFleet fleet;
//   auto& z81 = fleet.add({.family = FakeFamily::orvaneZ81});
//   auto& dead = fleet.add({.mode = AnswerMode::refuse});
//   ... scan {z81.ip(), dead.ip()} ...
//   EXPECT_EQ(z81.commands().front(), "estats");

#include <asio.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_miner.h"

namespace quelt::test {

class FakeFleet {
 public:
  explicit FakeFleet(int threads = 1);
  ~FakeFleet();
  FakeFleet(const FakeFleet&) = delete;
  FakeFleet& operator=(const FakeFleet&) = delete;

  // Adds a miner and returns once it is listening (or, for refuse, holding
  // its address without listening; for acceptQueueFull, with its queue full).
  FakeMiner& add(FakeMinerOptions options = {});
  FakeMiner& add(FakeFamily family, AnswerMode mode = AnswerMode::nulThenClose);

  std::size_t size() const { return _miners.size(); }
  FakeMiner& operator[](std::size_t i) { return *_miners[i]; }
  FakeMiner* find(const std::string& ip);

  // Connections currently open on the miners' side, over the whole fleet.
  std::size_t openConnections() const;
  // Waits (at most `limit`) until no miner has a connection open.
  bool waitUntilNoOpenConnections(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  asio::io_context& io() { return *_ios.front(); }

 private:
  std::vector<std::unique_ptr<asio::io_context>> _ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> _guards;
  std::vector<std::unique_ptr<FakeMiner>> _miners;
  std::vector<std::thread> _threads;
};

}  // namespace quelt::test
