#include "support/fake_fleet.h"

#include <future>

#include "support/fake_miner_impl.h"

namespace quelt::test {

FakeFleet::FakeFleet(int threads)
    : _io(std::make_unique<asio::io_context>()), _guard(asio::make_work_guard(*_io)) {
  for (int i = 0; i < std::max(1, threads); ++i) _threads.emplace_back([this] { _io->run(); });
}

FakeFleet::~FakeFleet() {
  // Close the listening sockets on the fleet's own thread, then stop it; the
  // sessions still open are destroyed with the context.
  std::promise<void> closed;
  asio::post(*_io, [this, &closed] {
    for (auto& m : _miners) {
      m->impl()->unbind();
      m->impl()->unbindHttp();
    }
    closed.set_value();
  });
  closed.get_future().wait();
  _guard.reset();
  _io->stop();
  for (auto& t : _threads) t.join();
  _io.reset();
  _miners.clear();
}

FakeMiner& FakeFleet::add(FakeFamily family, AnswerMode mode) {
  FakeMinerOptions o;
  o.family = family;
  o.mode = mode;
  return add(o);
}

FakeMiner& FakeFleet::add(FakeMinerOptions options) {
  const bool allocate = options.ip.empty();
  auto impl = std::make_shared<FakeMiner::Impl>(*_io, options);
  impl->port = options.port;
  // An allocated address can be taken by another process between the probe
  // and the bind; then try the next one.
  for (int attempt = 0;; ++attempt) {
    impl->ip = allocate ? FakeAddressAllocator::next(options.port) : options.ip;
    std::promise<void> bound;
    asio::post(*_io, [impl, mode = options.mode, &bound] {
      try {
        impl->bindFor(mode);
        impl->bindHttp();
        bound.set_value();
      } catch (...) {
        bound.set_exception(std::current_exception());
      }
    });
    try {
      bound.get_future().get();
      break;
    } catch (const std::system_error&) {
      if (!allocate || attempt >= 20) throw;
    }
  }
  _miners.push_back(std::make_unique<FakeMiner>(impl));
  return *_miners.back();
}

FakeMiner* FakeFleet::find(const std::string& ip) {
  for (auto& m : _miners)
    if (m->ip() == ip) return m.get();
  return nullptr;
}

std::size_t FakeFleet::openConnections() const {
  std::size_t n = 0;
  for (auto& m : _miners) n += m->openConnections();
  return n;
}

bool FakeFleet::waitUntilNoOpenConnections(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (openConnections() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quelt::test
