/*
 * Spreads the fake miners over io_contexts served by one thread apiece, and starts and stops them
 * from the caller's thread. Binding and unbinding are posted to the miner's own context while the
 * caller waits on a promise, so a listening socket is opened and closed by the thread that serves
 * it, and a failed bind comes out of add.
 */
#include "support/fake_fleet.h"

#include <future>

#include "support/fake_miner_impl.h"

namespace quelt::test {

FakeFleet::FakeFleet(int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    _ios.push_back(std::make_unique<asio::io_context>(1));
    _guards.push_back(asio::make_work_guard(*_ios.back()));
  }
  // The guards made above keep run() from returning while a context has no work yet.
  for (auto& io : _ios) _threads.emplace_back([ctx = io.get()] { ctx->run(); });
}

FakeFleet::~FakeFleet() {
  // Close the listening sockets on each miner's own thread, then stop the
  // threads; the sessions still open are destroyed with their contexts.
  std::vector<std::promise<void>> closed(_miners.size());
  for (std::size_t i = 0; i < _miners.size(); ++i) {
    auto impl = _miners[i]->impl();
    asio::post(impl->io, [impl, done = &closed[i]] {
      impl->unbind();
      impl->unbindHttp();
      done->set_value();
    });
  }
  for (auto& c : closed) c.get_future().wait();
  _guards.clear();
  for (auto& io : _ios) io->stop();
  for (auto& t : _threads) t.join();
  // With the threads joined, destroying a context frees its suspended sessions, whose guards still
  // count down their miner's open connections.
  _ios.clear();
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
  // Round robin: with two threads, miners 0, 2 and 4 share the first context.
  auto& io = *_ios[_miners.size() % _ios.size()];
  auto impl = std::make_shared<FakeMiner::Impl>(io, options);
  impl->port = options.port;
  // An allocated address can be taken by another process between the probe
  // and the bind; then try the next one.
  for (int attempt = 0;; ++attempt) {
    impl->ip = allocate ? FakeAddressAllocator::next(options.port) : options.ip;
    std::promise<void> bound;
    asio::post(io, [impl, mode = options.mode, &bound] {
      try {
        impl->bindFor(mode);
        impl->bindHttp();
        bound.set_value();
      } catch (...) {
        bound.set_exception(std::current_exception());
      }
    });
    try {
      // Rethrows here what the bind threw on the io thread. A retry needs no clean-up, as bindFor
      // starts by releasing what it held.
      bound.get_future().get();
      break;
    } catch (const std::system_error&) {
      // A fixed address fails at once; an allocated one gets 21 tries.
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
