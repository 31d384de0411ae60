#pragma once
// The log writer: one thread that appends lines to a log file that other
// threads and other processes append to at the same time.
//
// Every line is appended on its own: take an exclusive lock on the whole file
// without waiting, write the line and "\n", release. The file is opened
// (created when missing) for each batch of lines the writer takes from its
// queue and closed after it, so a file moved or deleted meanwhile is made
// anew by the next batch. Taking the lock without waiting keeps the writer from
// stalling behind another process; a line whose open, lock or write fails goes
// to a retry buffer that is walked every retry interval. A retried line lands
// after the lines written in the meantime; lines of one sender otherwise keep
// their order, and no line is ever torn or merged with another.
//
// Senders wake the thread only while it sleeps; after each round it pauses
// 2 ms for the next lines to gather, so a stream of lines (a thousand
// machines' exchanges) costs its senders one wake-up per round, not one per
// line. flush(), stop() and a round's worth of waiting lines end the pause.
//
// The retry buffer is bounded: while the file cannot be written for a long
// time the oldest waiting lines are dropped, and the count of dropped lines is
// said once on standard error when the outage ends (or at shutdown).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quelt {

class LogWriter {
 public:
  struct Options {
    std::string path = "app.log";
    std::chrono::milliseconds retryInterval{200};
    std::size_t retryCapacity = 10000;
  };

  explicit LogWriter(Options options);
  // Makes a last attempt at everything still waiting, then stops the thread.
  // What still cannot be written is counted on standard error.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Hands a line (without its "\n") to the writer; safe from any thread.
  void send(std::string line);

  // Waits until every line sent so far is in the file, or the time is up.
  // True when nothing is left waiting.
  bool flush(std::chrono::milliseconds timeout);

  // Stops the writer after a last attempt (idempotent). Lines sent after it
  // are appended synchronously, once, by the sender.
  void stop();

  std::size_t retryBufferSize() const;
  // Lines dropped from the retry buffer over the writer's life.
  std::size_t droppedTotal() const;

  // One append under the exclusive lock, as described above. False when the
  // file could not be opened, locked or written.
  static bool appendLine(const std::string& path, const std::string& line);

 private:
  void run(std::stop_token st);
  void writeIncoming(std::deque<std::string>& batch);
  void flushBuffer();
  void keepForRetry(std::string line);
  void reportDropped();
  bool idleLocked() const { return _queue.empty() && _retry.empty() && !_busy; }

  const Options _options;
  mutable std::mutex _m;
  std::condition_variable _wake;
  std::condition_variable _idle;
  std::deque<std::string> _queue;   // sent, not yet tried
  std::deque<std::string> _retry;   // tried and failed, oldest first
  bool _busy = false;               // the thread holds lines outside both lists
  bool _sleeping = false;           // the thread waits to be woken
  bool _gathering = false;          // the thread pauses for lines to gather
  int _flushWaiters = 0;
  bool _stopped = false;
  std::size_t _droppedUnreported = 0;
  std::size_t _droppedTotal = 0;
  std::once_flag _stopOnce;
  std::jthread _thread;
};

}  // namespace quelt
