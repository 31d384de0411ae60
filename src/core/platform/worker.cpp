#include "core/platform/worker.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "core/platform/bounded_json.h"
#include "core/platform/errors.h"
#include "core/platform/main_loop.h"

namespace quelt {

struct WorkerContext::Shared {
  std::mutex m;
  std::deque<Message> outbox;
  bool drainScheduled = false;
  bool disposed = false;  // main-loop side: drop what arrives
  std::atomic<bool> running{false};
  WorkerHandle::OnMessage onMessage;
  WorkerHandle::OnExit onExit;
  WorkerContext* ctx = nullptr;           // valid while running; guarded by m
  std::vector<Message> inboxBeforeStart;  // sent before the thread was up
  std::jthread thread;
  // A pooled worker's stop and its context, kept until its entry has ended.
  std::stop_source pooledStop;
  std::shared_ptr<WorkerContext> pooledCtx;
};

namespace {

std::atomic<std::size_t> g_live{0};

// Messages that come close together reach the main loop together: one
// wake-up of the main loop per batch instead of one per message. The window
// is nothing to an operator; a scan sends a thousand results a second.
constexpr auto kBatchWindow = std::chrono::milliseconds(5);

// The outbox entry that marks the end of the worker (never a worker's own
// member name); it reaches onExit instead of onMessage.
constexpr const char* kExitMarker = "\x01worker-exit";

// Messages are copied and written out by recursive code on the other side; a
// message nested beyond the bound (machine input put into it as JSON rather
// than as text) is dropped where it is sent.
bool refuseTooDeep(const Message& msg, const std::string& worker, const char* direction) {
  if (!jsonDeeperThan(msg)) return false;
  platformReport(PlatformLevel::error, "worker " + worker + ": a message " + direction +
                                           " nested deeper than " + std::to_string(kMaxJsonDepth) +
                                           " levels was dropped");
  return true;
}

void drain(const std::shared_ptr<WorkerContext::Shared>& s) {
  // Handle a bounded number per turn so a flood of results never starves the
  // rest of the main loop (redraws, timers, input).
  constexpr std::size_t kPerTurn = 256;
  std::deque<Message> batch;
  bool more = false;
  {
    std::lock_guard lock(s->m);
    while (!s->outbox.empty() && batch.size() < kPerTurn) {
      batch.push_back(std::move(s->outbox.front()));
      s->outbox.pop_front();
    }
    more = !s->outbox.empty();
    if (!more) s->drainScheduled = false;
  }
  for (auto& msg : batch) {
    bool disposed;
    {
      std::lock_guard lock(s->m);
      disposed = s->disposed;
    }
    if (disposed) break;
    if (msg.is_object() && msg.contains(kExitMarker)) {
      auto onExit = s->onExit;
      std::optional<std::string> error;
      if (msg[kExitMarker].is_string()) error = msg[kExitMarker].get<std::string>();
      if (onExit) invokeGuarded("worker exit", [&] { onExit(error); });
      continue;
    }
    if (!s->onMessage) break;
    auto handler = s->onMessage;  // the handler may dispose the handle
    invokeGuarded("worker message", [&] { handler(msg); });
  }
  if (more) postToMain([s] { drain(s); });
}

}  // namespace

void WorkerContext::send(Message msg) {
  if (refuseTooDeep(msg, _name, "to the main loop")) return;
  auto s = _shared;
  bool schedule = false;
  {
    std::lock_guard lock(s->m);
    if (s->disposed) return;
    s->outbox.push_back(std::move(msg));
    if (!s->drainScheduled) {
      s->drainScheduled = true;
      schedule = true;
    }
  }
  if (schedule) runAfter(kBatchWindow, [s] { drain(s); });
}

// The worker's last word: nothing follows it to wait for, so it goes out at
// once (with whatever waits in the window before it, in order).
void WorkerContext::sendNow(Message msg) {
  auto s = _shared;
  {
    std::lock_guard lock(s->m);
    if (s->disposed) return;
    s->outbox.push_back(std::move(msg));
    s->drainScheduled = true;
  }
  postToMain([s] { drain(s); });
}

// Touched only on the pooled worker's thread. The coroutine's cancellation
// state lives in the signal, so the signal outlives the coroutine.
struct WorkerContext::PooledStop {
  asio::cancellation_signal signal;
  bool ended = false;
};

WorkerContext::WorkerContext(std::string name, std::shared_ptr<Shared> shared, std::stop_token st,
                             int loopThreads, std::shared_ptr<WorkerPool> pool)
    : _name(std::move(name)), _shared(std::move(shared)), _stop(st), _pool(std::move(pool)) {
  if (_pool) {
    _ioRef = &_pool->next();
    _cancel = std::make_shared<PooledStop>();
    return;
  }
  _ownIo = std::make_unique<asio::io_context>(1);
  _ioRef = _ownIo.get();
  for (int i = 0; i < loopThreads; ++i) _loops.push_back(std::make_unique<asio::io_context>(1));
}

void WorkerContext::stopAll() {
  if (_pool) {
    // The signal belongs to the context's thread, where the entry also ends:
    // a stop that comes after the end cancels nothing.
    asio::post(io(), [c = _cancel] {
      if (!c->ended) c->signal.emit(asio::cancellation_type::terminal);
    });
    return;
  }
  io().stop();
  for (auto& l : _loops) l->stop();
}

void WorkerContext::endInbox() {
  std::lock_guard lock(_inboxMutex);
  _inboxEnded = true;
  _inbox = nullptr;
  _early.clear();
}

void WorkerContext::setInboxHandler(std::function<void(Message)> handler) {
  std::lock_guard lock(_inboxMutex);
  _inbox = std::move(handler);
  auto early = std::move(_early);
  _early.clear();
  for (auto& m : early) _inbox(std::move(m));
}

void WorkerContext::deliver(Message msg) {
  std::lock_guard lock(_inboxMutex);
  if (_inboxEnded) return;
  if (_inbox)
    _inbox(std::move(msg));
  else
    _early.push_back(std::move(msg));
}

std::shared_ptr<WorkerHandle> WorkerHandle::start(std::string name, Entry entry, OnMessage onMessage) {
  return start(std::move(name), std::move(entry), std::move(onMessage), Options{});
}

namespace {

// The coroutine of a pooled worker; it keeps the entry (and what the entry
// holds) for as long as it runs. The context is kept by the worker's shared
// state until the entry has ended.
asio::awaitable<void> runPooledEntry(WorkerHandle::Entry entry, WorkerContext* ctx) { co_await entry(*ctx); }

}  // namespace

void WorkerHandle::startPooled(const std::shared_ptr<WorkerContext::Shared>& s, std::string name, Entry entry,
                               std::shared_ptr<WorkerPool> pool) {
  auto ctx = std::shared_ptr<WorkerContext>(
      new WorkerContext(std::move(name), s, s->pooledStop.get_token(), 0, std::move(pool)));
  {
    std::lock_guard lock(s->m);
    s->ctx = ctx.get();
    s->pooledCtx = ctx;
  }
  auto& io = ctx->io();
  auto stop = ctx->_cancel;
  asio::co_spawn(io, runPooledEntry(std::move(entry), ctx.get()),
                 asio::bind_cancellation_slot(
                     stop->signal.slot(), [s, &io, stop, ctx = ctx.get()](std::exception_ptr e) {
                       stop->ended = true;
                       // A stopped worker's entry may end by the cancellation it
                       // was stopped with; nobody listens to it any more.
                       const bool stopped = ctx->stopRequested();
                       std::optional<std::string> failure;
                       if (e && !stopped) {
                         failure = exceptionText(e);
                         ctx->send(Message{{"type", "error"}, {"error", *failure}, {"stack", ""}});
                       }
                       ctx->endInbox();
                       ctx->sendNow(Message{{kExitMarker, failure ? Message(*failure) : Message(nullptr)}});
                       std::shared_ptr<WorkerContext> last;
                       {
                         std::lock_guard lock(s->m);
                         s->ctx = nullptr;
                         s->running = false;
                         last = std::move(s->pooledCtx);
                       }
                       // The pool may end with its last worker: its threads are
                       // handed to the reaper before the worker counts as gone.
                       last.reset();
                       // Past the end of the coroutine, which unwinds once this
                       // handler returns.
                       asio::post(io, [stop] {});
                       --g_live;
                     }));
}

std::shared_ptr<WorkerHandle> WorkerHandle::start(std::string name, Entry entry, OnMessage onMessage,
                                                  Options options) {
  const int loopThreads = std::max(0, options.loopThreads);
  auto h = std::shared_ptr<WorkerHandle>(new WorkerHandle());
  h->_name = name;
  auto s = std::make_shared<WorkerContext::Shared>();
  s->onMessage = std::move(onMessage);
  s->onExit = std::move(options.onExit);
  s->running = true;
  h->_shared = s;
  ++g_live;
  if (options.pool) {
    startPooled(s, std::move(name), std::move(entry), std::move(options.pool));
    return h;
  }
  s->thread = std::jthread([s, name, loopThreads, entry = std::move(entry)](std::stop_token st) {
    WorkerContext ctx(name, s, st, loopThreads, nullptr);
    {
      std::lock_guard lock(s->m);
      s->ctx = &ctx;
      for (auto& m : s->inboxBeforeStart)
        asio::post(ctx.io(), [c = &ctx, m = std::move(m)]() mutable { c->deliver(std::move(m)); });
      s->inboxBeforeStart.clear();
    }
    // The first failure is the worker's last word; the host needs no more.
    std::atomic<bool> failed{false};
    std::optional<std::string> failure;  // read once every thread is joined
    auto fail = [&](const std::string& what) {
      if (failed.exchange(true)) return;
      failure = what;
      ctx.send(Message{{"type", "error"}, {"error", what}, {"stack", ""}});
    };
    try {
      auto guard = asio::make_work_guard(ctx.io());
      asio::co_spawn(
          ctx.io(), [&]() -> asio::awaitable<void> { co_await entry(ctx); },
          [&](std::exception_ptr e) {
            guard.reset();
            if (e) fail(exceptionText(e));
            // Whatever the entry left behind (abandoned sockets, timers) ends here.
            ctx.stopAll();
          });
      std::stop_callback onStop(st, [&] { ctx.stopAll(); });
      std::vector<std::jthread> helpers;
      // Runs before the helpers are joined, on every way out of this block: a
      // loop thread only ends once its context is stopped.
      struct StopOnExit {
        WorkerContext& ctx;
        ~StopOnExit() { ctx.stopAll(); }
      } stopOnExit{ctx};
      for (auto& loop : ctx._loops)
        helpers.emplace_back([&ctx, &fail, io = loop.get()] {
          auto keep = asio::make_work_guard(*io);
          try {
            io->run();
          } catch (...) {
            fail(exceptionText(std::current_exception()));
          }
          // A loop thread that ends ends the worker.
          ctx.stopAll();
        });
      ctx.io().run();
    } catch (...) {
      fail(exceptionText(std::current_exception()));
    }
    // Behind every message the worker sent.
    ctx.sendNow(Message{{kExitMarker, failure ? Message(*failure) : Message(nullptr)}});
    {
      std::lock_guard lock(s->m);
      s->ctx = nullptr;
      s->running = false;
    }
    --g_live;
  });
  return h;
}

WorkerHandle::~WorkerHandle() { dispose(); }

void WorkerHandle::send(Message msg) {
  auto s = _shared;
  if (!s) return;
  if (refuseTooDeep(msg, _name, "to the worker")) return;
  std::lock_guard lock(s->m);
  if (s->disposed) return;
  if (!s->ctx) {
    if (s->running) s->inboxBeforeStart.push_back(std::move(msg));
    return;
  }
  if (s->pooledCtx) {
    // The pool's context outlives the worker: the message keeps it.
    asio::post(s->pooledCtx->io(),
               [ctx = s->pooledCtx, m = std::move(msg)]() mutable { ctx->deliver(std::move(m)); });
    return;
  }
  WorkerContext* ctx = s->ctx;
  // Posted under the lock: the context cannot go away while we post, since
  // the thread clears ctx under the same lock before it ends.
  asio::post(ctx->io(), [ctx, m = std::move(msg)]() mutable { ctx->deliver(std::move(m)); });
}

void WorkerHandle::dispose() {
  auto s = _shared;
  if (!s) return;
  std::jthread t;
  {
    std::lock_guard lock(s->m);
    if (s->disposed) return;
    s->disposed = true;
    s->outbox.clear();
    s->onMessage = nullptr;
    s->onExit = nullptr;
    s->pooledStop.request_stop();
    if (s->ctx) s->ctx->stopAll();
    t = std::move(s->thread);
  }
  t.request_stop();
  WorkerReaper::adopt(std::move(t));
}

std::shared_ptr<WorkerPool> WorkerPool::create(const std::string& name, int threads) {
  auto pool = std::shared_ptr<WorkerPool>(new WorkerPool());
  const int n = std::max(1, threads);
  pool->_loops.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto io = std::make_shared<asio::io_context>(1);
    std::jthread thread(
        [io, what = name + " pool thread", label = name.substr(0, 12) + "-" + std::to_string(i)] {
          // Named, so that a look at the process's threads tells them apart.
          pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
          auto keep = asio::make_work_guard(*io);
          // A handler that throws must not end the thread the other workers
          // share; run() may be called again after a throw.
          for (;;) {
            try {
              io->run();
              return;
            } catch (...) {
              platformReport(PlatformLevel::error, what + ": " + exceptionText(std::current_exception()));
            }
          }
        });
    pool->_loops.push_back(Loop{std::move(io), std::move(thread)});
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  // Possibly on one of the pool's own threads (its last worker ended there):
  // each thread keeps its context and is joined by the reaper.
  for (auto& loop : _loops) {
    loop.io->stop();
    WorkerReaper::adopt(std::move(loop.thread));
  }
}

asio::io_context& WorkerPool::next() { return *_loops[_next.fetch_add(1) % _loops.size()].io; }

bool WorkerHandle::isDisposed() const {
  if (!_shared) return true;
  std::lock_guard lock(_shared->m);
  return _shared->disposed;
}

bool WorkerHandle::isRunning() const { return _shared && _shared->running; }

namespace WorkerReaper {
namespace {
struct Reaper {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::jthread> queue;
  std::jthread joiner;
  Reaper()
      : joiner([this](std::stop_token st) {
          for (;;) {
            std::jthread t;
            {
              std::unique_lock lock(m);
              cv.wait(lock, [&] { return !queue.empty() || st.stop_requested(); });
              if (queue.empty()) return;
              t = std::move(queue.front());
              queue.pop_front();
            }
            if (t.joinable()) t.join();
          }
        }) {}
};
Reaper& reaper() {
  static Reaper* r = new Reaper();  // outlives static destruction order games
  return *r;
}
}  // namespace

void adopt(std::jthread thread) {
  if (!thread.joinable()) return;
  auto& r = reaper();
  {
    std::lock_guard lock(r.m);
    r.queue.push_back(std::move(thread));
  }
  r.cv.notify_one();
}

void joinAll() {
  auto& r = reaper();
  auto joinQueued = [&r] {
    for (;;) {
      std::jthread t;
      {
        std::lock_guard lock(r.m);
        if (r.queue.empty()) return;
        t = std::move(r.queue.front());
        r.queue.pop_front();
      }
      if (t.joinable()) t.join();
    }
  };
  joinQueued();
  // The joiner may be joining the last one right now. Bounded, so a worker
  // nobody disposed cannot hold the process open.
  for (int i = 0; i < 1000 && g_live.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The last pooled worker hands its pool's threads over as it ends.
  joinQueued();
}

std::size_t liveWorkers() { return g_live.load(); }

}  // namespace WorkerReaper

}  // namespace quelt
