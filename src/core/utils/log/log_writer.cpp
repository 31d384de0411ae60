#include "core/utils/log/log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quelt {

namespace {
constexpr std::chrono::milliseconds kGather{2};
// A round's worth: lines that already wait this many are written at once. A
// flood of lines (twenty machines upgraded chunk by chunk) would otherwise
// outrun a writer that pauses between rounds, and pile up in memory.
constexpr std::size_t kGatherLines = 256;
}  // namespace

LogWriter::LogWriter(Options options) : _options(std::move(options)) {
  _thread = std::jthread([this](std::stop_token st) { run(st); });
}

LogWriter::~LogWriter() { stop(); }

namespace {

// One line under the exclusive lock, taken without waiting: the line and its
// "\n" in one write, so no copy of the line is made to add the break.
bool appendLocked(int fd, const std::string& line) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  std::size_t left = line.size() + 1;
  bool ok = true;
  int first = 0;
  while (left > 0) {
    ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    left -= static_cast<std::size_t>(n);
    // Step past what went out (a short write is rare: a full disk, a signal).
    for (auto done = static_cast<std::size_t>(n); done > 0 && first < 2;) {
      const std::size_t take = std::min(done, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
      parts[first].iov_len -= take;
      done -= take;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  (void)::flock(fd, LOCK_UN);  // an error of the release changes nothing: close releases too
  return ok;
}

int openForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// The file, open for one batch of lines. Every line still takes and releases
// the lock on its own, so other writers interleave between lines; only the
// open and close are shared by the lines of a batch (they were most of the
// cost of a line, and a worker can log tens of thousands of lines a second).
class AppendTarget {
 public:
  explicit AppendTarget(const std::string& path) : _fd(openForAppend(path)) {}
  ~AppendTarget() {
    if (_fd >= 0) ::close(_fd);
  }
  AppendTarget(const AppendTarget&) = delete;
  AppendTarget& operator=(const AppendTarget&) = delete;
  bool append(const std::string& line) { return _fd >= 0 && appendLocked(_fd, line); }

 private:
  int _fd;
};

}  // namespace

bool LogWriter::appendLine(const std::string& path, const std::string& line) {
  int fd = openForAppend(path);
  if (fd < 0) return false;
  const bool ok = appendLocked(fd, line);
  ::close(fd);
  return ok;
}

void LogWriter::send(std::string line) {
  {
    std::lock_guard lock(_m);
    if (!_stopped) {
      _queue.push_back(std::move(line));
      // Only a sleeping writer needs waking: one that is writing or
      // gathering takes the line on its next round.
      if (_sleeping || (_gathering && _queue.size() == kGatherLines)) _wake.notify_one();
      return;
    }
  }
  appendLine(_options.path, line);
}

bool LogWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_m);
  ++_flushWaiters;
  _wake.notify_one();
  const bool done = _idle.wait_for(lock, timeout, [&] { return idleLocked() || _stopped; }) && idleLocked();
  --_flushWaiters;
  return done;
}

void LogWriter::stop() {
  std::call_once(_stopOnce, [this] {
    _thread.request_stop();
    {
      std::lock_guard lock(_m);
      _wake.notify_one();
    }
    if (_thread.joinable()) _thread.join();
  });
}

std::size_t LogWriter::retryBufferSize() const {
  std::lock_guard lock(_m);
  return _retry.size();
}

std::size_t LogWriter::droppedTotal() const {
  std::lock_guard lock(_m);
  return _droppedTotal;
}

void LogWriter::keepForRetry(std::string line) {
  // Called with _m held.
  if (_options.retryCapacity == 0) {
    ++_droppedUnreported;
    ++_droppedTotal;
    return;
  }
  while (_retry.size() >= _options.retryCapacity) {
    _retry.pop_front();
    ++_droppedUnreported;
    ++_droppedTotal;
  }
  _retry.push_back(std::move(line));
}

void LogWriter::reportDropped() {
  // Called with _m held, once the buffer has drained or at shutdown.
  if (_droppedUnreported == 0) return;
  std::fprintf(stderr, "%s: %zu log lines were dropped while the file could not be written\n",
               _options.path.c_str(), _droppedUnreported);
  std::fflush(stderr);
  _droppedUnreported = 0;
}

void LogWriter::writeIncoming(std::deque<std::string>& batch) {
  if (batch.empty()) return;
  AppendTarget file(_options.path);
  for (auto& line : batch) {
    if (!file.append(line)) {
      std::lock_guard lock(_m);
      keepForRetry(std::move(line));
    }
  }
  batch.clear();
}

void LogWriter::flushBuffer() {
  std::deque<std::string> copy;
  {
    std::lock_guard lock(_m);
    if (_retry.empty()) return;
    copy.swap(_retry);
  }
  std::deque<std::string> failed;
  {
    AppendTarget file(_options.path);
    for (auto& line : copy) {
      if (!file.append(line)) failed.push_back(std::move(line));
    }
  }
  std::lock_guard lock(_m);
  // Lines that failed while this pass ran were appended to the (emptied)
  // buffer; they are younger than the ones that failed again here.
  for (auto& line : _retry) failed.push_back(std::move(line));
  _retry.clear();
  for (auto& line : failed) keepForRetry(std::move(line));
  if (_retry.empty()) reportDropped();
}

void LogWriter::run(std::stop_token st) {
  using clock = std::chrono::steady_clock;
  auto nextTick = clock::now() + _options.retryInterval;
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(_m);
      _busy = false;
      if (idleLocked()) _idle.notify_all();
      auto ready = [&] { return !_queue.empty() || st.stop_requested(); };
      _sleeping = true;
      if (_retry.empty()) {
        _wake.wait(lock, ready);
        nextTick = clock::now() + _options.retryInterval;
      } else {
        _wake.wait_until(lock, nextTick, ready);
      }
      _sleeping = false;
      if (st.stop_requested()) break;
      batch.swap(_queue);
      _busy = true;
    }
    writeIncoming(batch);
    if (clock::now() >= nextTick) {
      flushBuffer();
      nextTick = clock::now() + _options.retryInterval;
    }
    // Lines that come in a stream gather for a moment and cost their senders
    // one wake-up of this thread per round rather than one per line; a
    // flush or the stop ends the pause.
    std::unique_lock lock(_m);
    _gathering = true;
    _wake.wait_for(lock, kGather,
                   [&] { return st.stop_requested() || _flushWaiters > 0 || _queue.size() >= kGatherLines; });
    _gathering = false;
  }
  // Last attempt: what is queued, then what waits for a retry.
  {
    std::lock_guard lock(_m);
    batch.swap(_queue);
    _stopped = true;
  }
  writeIncoming(batch);
  flushBuffer();
  std::lock_guard lock(_m);
  if (!_retry.empty()) {
    _droppedUnreported += _retry.size();
    _droppedTotal += _retry.size();
    _retry.clear();
  }
  reportDropped();
  _busy = false;
  _idle.notify_all();
}

}  // namespace quelt
