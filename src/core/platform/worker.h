#pragma once
// Background workers: a std::jthread with its own asio::io_context. A worker
// shares nothing with the main loop but copied JSON messages: the worker sends
// through its context to a mailbox that the main loop drains; the main loop
// sends through the handle, and the message is posted onto the worker's
// context.
//
// A worker may also run loop threads, each with its own io_context, for work
// that one thread cannot keep up with (see WorkerHandle::Options), or have no
// thread of its own and share the few threads of a WorkerPool with many
// other short workers, so that starting a hundred of them costs a hundred
// coroutines rather than a hundred threads.
//
// Stopping a worker requests stop and stops its contexts; sockets and timers
// on them are abandoned with them. The main loop never joins a busy worker: a
// stopped worker's thread is handed to the reaper, which joins it off the
// main loop (and at process exit).

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelt {

using Message = nlohmann::ordered_json;

class WorkerPool;

class WorkerContext {
 public:
  // The worker's own context, run by its one thread: the entry, the inbox
  // handler and whatever they post run here one at a time.
  asio::io_context& io() { return *_ioRef; }
  std::stop_token stopToken() const { return _stop; }
  bool stopRequested() const { return _stop.stop_requested(); }
  const std::string& name() const { return _name; }

  // Sends a copy of msg to the main loop. Safe from any of the worker's
  // threads; messages sent from one thread keep their order.
  void send(Message msg);

  // Handler of messages from the main loop; runs on io(), in the order the
  // messages were sent. Messages that arrive before a handler is set wait
  // for it.
  void setInboxHandler(std::function<void(Message)> handler);

  // The loop contexts (see WorkerHandle::Options); without loop threads
  // there is one, io() itself.
  std::size_t loopContextCount() const { return _loops.empty() ? 1 : _loops.size(); }
  asio::io_context& loopContext(std::size_t i) { return _loops.empty() ? io() : *_loops[i % _loops.size()]; }

 public:
  struct Shared;  // shared between the worker thread and its handle

 private:
  friend class WorkerHandle;
  WorkerContext(std::string name, std::shared_ptr<Shared> shared, std::stop_token st, int loopThreads,
                std::shared_ptr<WorkerPool> pool);
  void deliver(Message msg);
  void stopAll();
  // A pooled worker's entry has ended: what is still posted to it is dropped.
  void endInbox();
  void sendNow(Message msg);

  std::string _name;
  std::shared_ptr<Shared> _shared;
  std::stop_token _stop;
  // The pool's context for a pooled worker, else the worker's own.
  std::shared_ptr<WorkerPool> _pool;
  std::unique_ptr<asio::io_context> _ownIo;
  asio::io_context* _ioRef = nullptr;
  // A pooled worker is stopped by cancelling what its entry awaits; its
  // context runs on for the pool's other workers.
  struct PooledStop;
  std::shared_ptr<PooledStop> _cancel;
  std::mutex _inboxMutex;
  std::function<void(Message)> _inbox;
  std::vector<Message> _early;
  bool _inboxEnded = false;
  // After the own context, so that what the loops abandoned goes first.
  std::vector<std::unique_ptr<asio::io_context>> _loops;
};

// The main loop's handle of one worker.
class WorkerHandle {
 public:
  using Entry = std::function<asio::awaitable<void>(WorkerContext&)>;
  using OnMessage = std::function<void(const Message&)>;
  // The worker has ended; error is the text of the failure that ended it
  // (already delivered as an "error" message), none when its entry returned.
  using OnExit = std::function<void(const std::optional<std::string>& error)>;

  struct Options {
    // Threads beside the worker's own, each running its own io_context
    // (WorkerContext::loopContext). A worker whose loops are independent
    // gives each context its share of them: every handler of a loop then
    // runs on that loop's one thread, and no thread wakes another to run a
    // handler. What the loops share across contexts is the entry's to guard
    // (atomics, a mutex). Loop threads are stopped and joined whenever the
    // worker ends, however it ends.
    int loopThreads = 0;
    // Run on one of the pool's threads, beside the pool's other workers,
    // rather than on a thread of its own (loopThreads is then ignored). The
    // entry must leave nothing pending on the context when it returns, and
    // must not block it. Stopping the worker requests stop and cancels what
    // the entry awaits (an exchange in flight ends as cancelled); the entry
    // ends at its next stop check. A throw inside the entry ends the worker
    // as usual.
    std::shared_ptr<WorkerPool> pool;
    // Runs on the main loop once the worker has ended, however it ended,
    // after its last message; not once the handle is disposed. Owners that
    // wait for a closing message learn here that none will come.
    OnExit onExit;
  };

  // Starts a worker thread running entry. Messages reach onMessage on the main
  // loop, in the order sent, until the handle is disposed. If entry throws, a
  // handler on any of the worker's threads throws, or the thread cannot run
  // the entry, the worker ends and onMessage receives {"type":"error",
  // "error":.., "stack":..} as its last message.
  static std::shared_ptr<WorkerHandle> start(std::string name, Entry entry, OnMessage onMessage);
  static std::shared_ptr<WorkerHandle> start(std::string name, Entry entry, OnMessage onMessage,
                                             Options options);

  ~WorkerHandle();

  // Sends a message to the worker (from the main loop).
  void send(Message msg);

  // Stops the worker and drops every message it sends from now on.
  void dispose();

  bool isDisposed() const;
  bool isRunning() const;  // thread still inside its entry
  const std::string& name() const { return _name; }

 private:
  WorkerHandle() = default;
  static void startPooled(const std::shared_ptr<WorkerContext::Shared>& s, std::string name, Entry entry,
                          std::shared_ptr<WorkerPool> pool);
  std::string _name;
  std::shared_ptr<WorkerContext::Shared> _shared;
};

// A few threads, each running its own io_context, shared by the workers
// started on it (WorkerHandle::Options::pool); workers are spread over them
// in turn, and every handler of one worker runs on its one thread. The pool
// lives while its creator or any of its workers holds it; its threads are
// then stopped and handed to the reaper, never joined where it ends.
class WorkerPool {
 public:
  static std::shared_ptr<WorkerPool> create(const std::string& name, int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  friend class WorkerContext;
  WorkerPool() = default;
  asio::io_context& next();
  struct Loop {
    std::shared_ptr<asio::io_context> io;
    std::jthread thread;
  };
  std::vector<Loop> _loops;
  std::atomic<std::size_t> _next{0};
};

// Joins stopped worker threads away from the main loop. joinAll() is called at
// process exit (and by tests) to end every worker before the process ends.
namespace WorkerReaper {
void adopt(std::jthread thread);
void joinAll();
std::size_t liveWorkers();
}  // namespace WorkerReaper

}  // namespace quelt
