#pragma once
// Background workers: a std::jthread with its own asio::io_context. A worker
// shares nothing with the main loop but copied JSON messages: the worker sends
// through its context to a mailbox that the main loop drains; the main loop
// sends through the handle, and the message is posted onto the worker's
// context.
//
// Stopping a worker requests stop and stops its context; sockets and timers
// on that context are abandoned with it. The main loop never joins a busy
// worker: a stopped worker's thread is handed to the reaper, which joins it
// off the main loop (and at process exit).

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace quelt {

using Message = nlohmann::ordered_json;

class WorkerContext {
 public:
  asio::io_context& io() { return _io; }
  std::stop_token stopToken() const { return _stop; }
  bool stopRequested() const { return _stop.stop_requested(); }
  const std::string& name() const { return _name; }

  // Sends a copy of msg to the main loop. Safe from the worker thread only.
  void send(Message msg);

  // Handler of messages from the main loop; runs on the worker's context.
  // Messages that arrive before a handler is set wait for it. With several
  // I/O threads the handler may run on any of them, one call at a time.
  void setInboxHandler(std::function<void(Message)> handler);

  // Number of threads running io() (see WorkerHandle::Options).
  int ioThreads() const { return _ioThreads; }

 public:
  struct Shared;  // shared between the worker thread and its handle

 private:
  friend class WorkerHandle;
  WorkerContext(std::string name, std::shared_ptr<Shared> shared, std::stop_token st)
      : _name(std::move(name)), _shared(std::move(shared)), _stop(st) {}
  void deliver(Message msg);

  std::string _name;
  std::shared_ptr<Shared> _shared;
  std::stop_token _stop;
  int _ioThreads = 1;
  asio::io_context _io;
  std::mutex _inboxMutex;
  std::function<void(Message)> _inbox;
  std::vector<Message> _early;
};

// The main loop's handle of one worker.
class WorkerHandle {
 public:
  using Entry = std::function<asio::awaitable<void>(WorkerContext&)>;
  using OnMessage = std::function<void(const Message&)>;

  struct Options {
    // Threads that run the worker's io_context. More than one lets a worker
    // whose loops are independent spread socket work over several cores; its
    // entry must then guard its shared state itself (a strand, atomics). The
    // extra threads are joined before the context goes away.
    int ioThreads = 1;
  };

  // Starts a worker thread running entry. Messages reach onMessage on the main
  // loop, in the order sent, until the handle is disposed. If entry throws (or
  // the thread cannot run it), onMessage receives {"type":"error","error":..,
  // "stack":..} as the worker's last message.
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
