#pragma once
// Background workers: a std::jthread with its own asio::io_context. A worker
// shares nothing with the main loop but copied JSON messages: the worker sends
// through its context to a mailbox that the main loop drains; the main loop
// sends through the handle, and the message is posted onto the worker's
// context.
//
// A worker may also run loop threads, each with its own io_context, for work
// that one thread cannot keep up with (see WorkerHandle::Options).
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

class WorkerContext {
 public:
  // The worker's own context, run by its one thread: the entry, the inbox
  // handler and whatever they post run here one at a time.
  asio::io_context& io() { return _io; }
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
  asio::io_context& loopContext(std::size_t i) { return _loops.empty() ? _io : *_loops[i % _loops.size()]; }

 public:
  struct Shared;  // shared between the worker thread and its handle

 private:
  friend class WorkerHandle;
  WorkerContext(std::string name, std::shared_ptr<Shared> shared, std::stop_token st, int loopThreads);
  void deliver(Message msg);
  void stopAll();

  std::string _name;
  std::shared_ptr<Shared> _shared;
  std::stop_token _stop;
  asio::io_context _io{1};
  std::mutex _inboxMutex;
  std::function<void(Message)> _inbox;
  std::vector<Message> _early;
  // After _io, so that what the loops abandoned goes first.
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
  static std::shared_ptr<WorkerHandle> start(std::string name, Entry entry, OnMessage onMessage, Options options);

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
  std::string _name;
  std::shared_ptr<WorkerContext::Shared> _shared;
};

// Joins stopped worker threads away from the main loop. joinAll() is called at
// process exit (and by tests) to end every worker before the process ends.
namespace WorkerReaper {
void adopt(std::jthread thread);
void joinAll();
std::size_t liveWorkers();
}  // namespace WorkerReaper

}  // namespace quelt
