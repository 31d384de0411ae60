#include "core/utils/isolate/monitor_log_isolate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <optional>
#include <system_error>

#include "core/model/record.h"
#include "core/platform/errors.h"
#include "core/utils/file/file_name_part.h"
#include "core/utils/hi_constant.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

MonitorLogIsolatePayload::MonitorLogIsolatePayload(std::string workDirIn, std::string monitorFolderIn,
                                                   std::string logFileLabelIn, std::vector<Message> machinesIn,
                                                   int workerCountIn)
    : workDir(std::move(workDirIn)),
      monitorFolder(std::move(monitorFolderIn)),
      logFileLabel(std::move(logFileLabelIn)),
      machines(std::move(machinesIn)),
      workerCount(workerCountIn) {}

int MonitorLogIsolatePayload::defaultWorkerCount(std::size_t n) {
  return n >= 1 && n <= 19 ? static_cast<int>(n) : 20;
}

Message MonitorLogIsolatePayload::toJson() const {
  return Message{{"workDir", workDir},
                 {"monitorFolder", monitorFolder},
                 {"logFileLabel", logFileLabel},
                 {"machines", machines},
                 {"workerCount", workerCount}};
}

namespace {

std::string textMember(const Message& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return "";
  return record::readValue<std::string>(*it, std::string("MonitorLogIsolatePayload.") + key);
}

}  // namespace

MonitorLogIsolatePayload MonitorLogIsolatePayload::fromJson(const Message& map) {
  if (!map.is_object()) record::typeError("MonitorLogIsolatePayload", "map", map.type());
  MonitorLogIsolatePayload p;
  p.workDir = textMember(map, "workDir");
  p.monitorFolder = textMember(map, "monitorFolder");
  p.logFileLabel = textMember(map, "logFileLabel");
  if (auto m = map.find("machines"); m != map.end() && !m->is_null()) {
    if (!m->is_array()) record::typeError("MonitorLogIsolatePayload.machines", "list", m->type());
    for (const auto& machine : *m) {
      if (!machine.is_object()) record::typeError("MonitorLogIsolatePayload.machines[]", "map", machine.type());
      p.machines.push_back(machine);
    }
  }
  auto w = map.find("workerCount");
  if (w == map.end() || w->is_null()) {
    p.workerCount = defaultWorkerCount(p.machines.size());
  } else {
    if (!w->is_number_integer()) record::typeError("MonitorLogIsolatePayload.workerCount", "integer", w->type());
    p.workerCount = w->get<int>();
  }
  return p;
}

namespace {

std::tm localCalendar(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string dayFolderName(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string stamp(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

constexpr std::size_t kMaxFileName = 255;

std::filesystem::path dayFolder(const MonitorLogIsolatePayload& p, const std::tm& tm) {
  return std::filesystem::path(p.workDir + "/" + p.monitorFolder + "/" + dayFolderName(tm));
}

std::filesystem::path filePath(const MonitorLogIsolatePayload& p, const std::string& ip, const std::string& dna,
                               const std::string& type, const std::tm& tm) {
  const std::string label = sanitizeFileNamePart(p.logFileLabel, 64);
  const std::string safeIp = sanitizeFileNamePart(ip, 64);
  const std::string date = fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::size_t fixed = label.size() + safeIp.size() + date.size() + 4 /* underscores */ + 4 /* ".txt" */;
  // What a machine sends is cut so the name fits; a short part leaves its
  // share to the other.
  const std::size_t room = kMaxFileName > fixed ? kMaxFileName - fixed : 0;
  std::string safeDna = sanitizeFileNamePart(dna, room);
  std::string safeType = sanitizeFileNamePart(type, room);
  if (safeDna.size() + safeType.size() > room) {
    const std::size_t typeShare = std::min(safeType.size(), room / 2);
    safeDna = sanitizeFileNamePart(safeDna, room - typeShare);
    safeType = sanitizeFileNamePart(safeType, room - safeDna.size());
  }
  return dayFolder(p, tm) / (label + "_" + safeIp + "_" + safeDna + "_" + safeType + "_" + date + ".txt");
}

// Appends the entry, or writes it as the file's first one.
void appendEntry(const std::filesystem::path& path, const std::string& entry) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text = "\n\n";
  text += entry;
  const char* p = text.data();
  std::size_t left = text.size();
  int error = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error) throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
}

struct Batch {
  WorkerContext& ctx;
  const MonitorLogIsolatePayload& payload;
  const MonitorLogIsolateOptions& options;
  // Folders and files are written here, one job after another in the order
  // the loops hand them over: that order is each path's write chain, and the
  // loops never wait on the disk while other machines' answers come in.
  asio::io_context& writer;
  // The loops run on several threads; taking the next machine and saying so
  // in "progress" is one step under this lock, so the messages keep the
  // machines' order.
  std::mutex nextMutex;
  std::size_t next = 0;
  // Taking the time and handing the entry to the writer are one step too, so
  // a file's entries stand in the order of their times.
  std::mutex handOverMutex;
  // The chains' failures, touched only by the writer: a path whose write
  // failed fails every later write of this batch (in practice a machine
  // listed twice).
  std::map<std::string, std::string> failedPaths;
};

// The day folder and the entry; runs on the writer.
void writeEntry(Batch& b, const std::filesystem::path& path, const std::string& entry) {
  std::filesystem::create_directories(path.parent_path());
  if (auto failed = b.failedPaths.find(path.string()); failed != b.failedPaths.end())
    throw std::runtime_error(failed->second);
  try {
    appendEntry(path, entry);
  } catch (const std::exception& e) {
    b.failedPaths.emplace(path.string(), e.what());
    throw;
  }
}

// The entry a loop has handed to the writer and not yet seen settle. A loop
// keeps at most one: its next exchange runs while the last entry is written,
// and the writer never holds more than one entry per loop.
struct LoopWrite {
  explicit LoopWrite(const asio::any_io_executor& ex) : loop(ex), settled(ex, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor loop;  // the loop's own executor
  bool pending = false;
  asio::steady_timer settled;  // cancelled when the pending write settles
};

asio::awaitable<void> untilSettled(LoopWrite& w) {
  std::error_code ec;
  while (w.pending) co_await w.settled.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Hands one entry to the writer. Its outcome comes back to the loops, where a
// failure becomes the machine's "machine-error".
void startWrite(Batch& b, LoopWrite& w, std::string ip, std::filesystem::path path, std::string entry) {
  w.pending = true;
  asio::post(b.writer, [&b, &w, ip = std::move(ip), path = std::move(path), entry = std::move(entry),
                        back = asio::make_work_guard(w.loop)]() mutable {
    std::optional<std::string> error;
    try {
      writeEntry(b, path, entry);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = exceptionText(std::current_exception());
    }
    auto executor = back.get_executor();
    asio::post(executor, [&b, &w, ip = std::move(ip), error = std::move(error)] {
      if (error) b.ctx.send(Message{{"type", "machine-error"}, {"ip", ip}, {"error", *error}});
      w.pending = false;
      w.settled.cancel();
    });
  });
}

std::string optionalText(const Message& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The machine's number (0-based) and IP, or none when every machine is
// taken. A machine without an IP is skipped without a message.
std::optional<std::pair<std::size_t, std::string>> takeNext(Batch& b) {
  const std::size_t n = b.payload.machines.size();
  std::lock_guard lock(b.nextMutex);
  for (;;) {
    const std::size_t k = b.next++;
    if (k >= n) return std::nullopt;
    std::string ip = optionalText(b.payload.machines[k], "ip");
    if (ip.empty()) continue;
    b.ctx.send(Message{{"type", "progress"}, {"i", k + 1}, {"total", n}, {"ip", ip}});
    return std::make_pair(k, std::move(ip));
  }
}

asio::awaitable<void> _processOneMachine(Batch& b, LoopWrite& w, std::string ip, const Message& machine) {
  try {
    std::optional<std::string> machineType;
    if (auto it = machine.find("machineType"); it != machine.end() && it->is_string()) machineType = *it;
    const std::string query = HiConstant::isAntminer(machineType) ? R"({"command":"stats","new_api":true})" : "estats";
    auto answer = co_await TcpUtils::sendTcpRequest(ip, 4028, query, 3000, 1000, true);
    // The loop's last entry settles before this one is timed and handed
    // over: the entries of a path stand in the order of their times, and a
    // failed write is reported before the loop moves on.
    co_await untilSettled(w);
    std::lock_guard lock(b.handOverMutex);
    const auto at = b.options.now ? b.options.now() : std::chrono::system_clock::now();
    const std::tm tm = localCalendar(at);
    auto path = filePath(b.payload, ip, optionalText(machine, "dna"), optionalText(machine, "type"), tm);
    startWrite(b, w, ip, std::move(path), stamp(tm) + "\n\n" + answer.value_or(""));
  } catch (const std::exception& e) {
    b.ctx.send(Message{{"type", "machine-error"}, {"ip", ip}, {"error", e.what()}});
  }
}

asio::awaitable<void> workerLoop(Batch& b) {
  LoopWrite w(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  try {
    while (auto next = takeNext(b))
      co_await _processOneMachine(b, w, std::move(next->second), b.payload.machines[next->first]);
  } catch (...) {
    failure = std::current_exception();
  }
  // The loop ends with its last write: "done" comes after every entry.
  co_await untilSettled(w);
  if (failure) std::rethrow_exception(failure);
}

// The loops of a batch: "workerCount" held to 1 .. the number of machines.
std::size_t loopCount(const MonitorLogIsolatePayload& payload) {
  const std::size_t n = payload.machines.size();
  const auto most = static_cast<std::int64_t>(std::max<std::size_t>(n, 1));
  return static_cast<std::size_t>(std::clamp<std::int64_t>(payload.workerCount, 1, most));
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WorkerHandle::Options monitorLogIsolateOptions(const MonitorLogIsolatePayload& payload) {
  // One thread writes; the exchanges take a thread per kLoopsPerThread loops,
  // up to half the cores. At twenty loops a thousand machines keep one
  // thread busy with their sockets' kernel work alone, and every handler
  // that waits behind another lengthens its exchange.
  constexpr std::size_t kLoopsPerThread = 8;
  const std::size_t loops = loopCount(payload);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const auto exchangeThreads =
      std::clamp<std::size_t>((loops + kLoopsPerThread - 1) / kLoopsPerThread, 1, cores / 2);
  return WorkerHandle::Options{.loopThreads = 1 + static_cast<int>(exchangeThreads)};
}

std::filesystem::path monitorLogFilePath(const MonitorLogIsolatePayload& payload, const std::string& ip,
                                         const std::string& dna, const std::string& type,
                                         std::chrono::system_clock::time_point at) {
  return filePath(payload, ip, dna, type, localCalendar(at));
}

asio::awaitable<void> monitorLogIsolateEntry(WorkerContext& ctx, Message start, MonitorLogIsolateOptions options) {
  const auto startMs = nowMs();
  try {
    const MonitorLogIsolatePayload payload = MonitorLogIsolatePayload::fromJson(start);
    const std::size_t n = payload.machines.size();
    if (n == 0) {
      ctx.send(Message{{"type", "done"}, {"elapsedMs", 0}, {"machines", 0}, {"workers", 0}});
      co_return;
    }
    const int w = static_cast<int>(loopCount(payload));
    // The first loop context writes, the others run the loops (each loop on
    // one of them, so the handlers of one exchange share one thread). With
    // fewer loop threads than monitorLogIsolateOptions() asks for, the loops
    // run on the worker's own thread, and without any the writes do too.
    auto executor = co_await asio::this_coro::executor;
    std::vector<asio::any_io_executor> loopExecutors;
    for (std::size_t i = 1; i < ctx.loopContextCount(); ++i)
      loopExecutors.push_back(ctx.loopContext(i).get_executor());
    if (loopExecutors.empty()) loopExecutors.push_back(executor);
    Batch batch{ctx, payload, options, ctx.loopContext(0)};
    asio::steady_timer allEnded(executor, asio::steady_timer::time_point::max());
    int remaining = w;
    std::exception_ptr failure;
    for (int i = 0; i < w; ++i)
      asio::co_spawn(loopExecutors[static_cast<std::size_t>(i) % loopExecutors.size()], workerLoop(batch),
                     asio::bind_executor(executor, [&](std::exception_ptr e) {
                       if (e && !failure) failure = e;
                       if (--remaining == 0) allEnded.cancel();
                     }));
    std::error_code ec;
    while (remaining > 0) co_await allEnded.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (failure) std::rethrow_exception(failure);
    ctx.send(Message{{"type", "done"}, {"elapsedMs", nowMs() - startMs}, {"machines", n}, {"workers", w}});
  } catch (...) {
    ctx.send(Message{{"type", "error"}, {"error", exceptionText(std::current_exception())}, {"stack", ""}});
  }
}

}  // namespace quelt
