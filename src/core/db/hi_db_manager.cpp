#include "core/db/hi_db_manager.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/platform/app_dirs.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

struct Entry {
  std::shared_ptr<HiDBManager> manager;
  Completion<void> opened;
};

// Touched only on the main loop.
std::map<std::string, Entry>& storageMap() {
  static std::map<std::string, Entry> map;
  return map;
}

}  // namespace

// Copies the write-ahead log back into the database file on a thread and a
// connection of its own, a moment after the last job. Done on the database
// thread, the copy of a large delete (hundreds of megabytes of freed pages)
// would hold up every query queued behind it for seconds. While saves keep
// coming there is no such moment, so a log grown past the limit is copied
// at once: otherwise it grows for as long as the saves go on.
class HiDBManager::Checkpointer {
 public:
  explicit Checkpointer(std::filesystem::path path)
      : _path(std::move(path)), _wal(_path.string() + "-wal"), _thread([this](std::stop_token st) { loop(st); }) {}
  ~Checkpointer() {
    {
      // Under the lock, so the stop cannot fall between the loop's check and
      // its wait (a lost wake-up would leave the join below waiting forever).
      std::lock_guard lock(_m);
      _thread.request_stop();
    }
    _cv.notify_all();
  }
  void poke() {
    {
      std::lock_guard lock(_m);
      _pending = true;
    }
    _cv.notify_all();
  }
  std::atomic<std::int64_t> limitBytes{kWalCheckpointBytes};
  std::atomic<int> done{0};

 private:
  bool logTooLong() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(_wal, ec);
    return !ec && static_cast<std::int64_t>(size) >= limitBytes.load();
  }

  void loop(std::stop_token st) {
    std::unique_ptr<SqliteConnection> db;
    std::unique_lock lock(_m);
    for (;;) {
      _cv.wait(lock, [&] { return _pending || st.stop_requested(); });
      if (st.stop_requested()) return;
      // Let a burst of jobs (slices of a scan) finish first, unless the log
      // is already past its limit.
      while (_pending && !st.stop_requested()) {
        _pending = false;
        if (logTooLong()) break;
        _cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return st.stop_requested(); });
      }
      if (st.stop_requested()) return;
      lock.unlock();
      try {
        if (!db) db = std::make_unique<SqliteConnection>(_path);
        db->exec("PRAGMA wal_checkpoint(PASSIVE)");
        ++done;
      } catch (const std::exception&) {
        // A busy or failed checkpoint is retried after the next job.
      }
      lock.lock();
    }
  }

  std::filesystem::path _path;
  std::filesystem::path _wal;
  std::mutex _m;
  std::condition_variable _cv;
  bool _pending = false;
  std::jthread _thread;
};

void HiDBManager::setWalCheckpointBytesForTests(std::int64_t bytes) {
  if (_checkpointer) _checkpointer->limitBytes = bytes;
}

int HiDBManager::checkpointsForTests() const { return _checkpointer ? _checkpointer->done.load() : 0; }

HiDBManager::HiDBManager(Private, std::string name, std::filesystem::path path)
    : _name(std::move(name)), _path(std::move(path)) {}

void HiDBManager::afterJob() {
  if (_checkpointer) _checkpointer->poke();
}

HiDBManager::~HiDBManager() {
  _checkpointer.reset();
  // The connection closes on the thread that used it.
  if (_db) DbThread::shared().post([db = std::move(_db)]() mutable { db.reset(); });
}

namespace {

// The first statements on a file that is not a database (another file under
// this name, or a damaged one) fail with "file is not a database" or
// "database disk image is malformed": say which file, that it is kept, and
// what to do.
[[noreturn]] void failOpening(const std::filesystem::path& path, const std::exception& e) {
  const std::string why = e.what();
  if (why.rfind("the database file ", 0) == 0) throw DbError(why);
  if (why.find("not a database") != std::string::npos || why.find("malformed") != std::string::npos)
    throw DbError("the database file " + path.string() +
                  " is not a readable database (" + why +
                  "); it is left as it is. Move it away (or put back a copy that works), then start again");
  throw DbError("the database file " + path.string() + " cannot be opened: " + why);
}

}  // namespace

Task<void> HiDBManager::open(std::shared_ptr<HiDBManager> m) {
  HiDBManager* raw = m.get();
  auto job = DbThread::shared().post([raw]() {
    if (raw->_path.empty()) raw->_path = applicationSupportDir() / raw->_name;
    try {
      return openConnection(raw);
    } catch (const DbError& e) {
      failOpening(raw->_path, e);
    }
  });
  int version = co_await job;
  logger().info(fmt::format("当前操作系统: [linux] 数据库初始化完毕: db var {} path = {}", version, m->_path.string()));
}

int HiDBManager::openConnection(HiDBManager* raw) {
  auto db = std::make_shared<SqliteConnection>(raw->_path);
  // Write-ahead logging lets the grid's reads and the scan's writes follow
  // each other quickly; NORMAL sync is durable across application crashes.
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=NORMAL");
  // A fleet's table runs to hundreds of megabytes; mapping it and keeping
  // a larger page cache spares a system call per page on every scan.
  db->exec("PRAGMA mmap_size=1073741824");
  db->exec("PRAGMA cache_size=-65536");
  // Checkpoints run on their own thread (Checkpointer); the log file is cut
  // back after each one so a large delete does not leave it huge.
  db->exec("PRAGMA wal_autocheckpoint=0");
  db->exec("PRAGMA journal_size_limit=" + std::to_string(kWalCheckpointBytes));
  int v = db->userVersion();
  // The tables themselves: a file that is no database fails here at the
  // latest.
  db->query("SELECT count(*) FROM sqlite_master");
  raw->_checkpointer = std::make_unique<Checkpointer>(raw->_path);
  raw->_db = std::move(db);
  return v;
}

Task<std::shared_ptr<HiDBManager>> HiDBManager::instance(std::string name) {
  std::string fileName = name.size() >= 3 && name.ends_with(".db") ? name : name + ".db";
  auto& map = storageMap();
  if (auto it = map.find(fileName); it != map.end()) {
    Entry entry = it->second;
    co_await entry.opened;
    co_return entry.manager;
  }
  auto manager = std::make_shared<HiDBManager>(Private{}, fileName, std::filesystem::path());
  Completion<void> opened;
  map[fileName] = Entry{manager, opened};
  std::exception_ptr error;
  try {
    co_await open(manager);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    auto it = map.find(fileName);
    if (it != map.end() && it->second.manager == manager) map.erase(it);
    opened.fail(error);
    std::rethrow_exception(error);
  }
  opened.complete();
  co_return manager;
}

Task<std::shared_ptr<HiDBManager>> HiDBManager::openAt(std::filesystem::path path) {
  auto manager = std::make_shared<HiDBManager>(Private{}, path.filename().string(), path);
  co_await open(manager);
  co_return manager;
}

void HiDBManager::resetForTests() { storageMap().clear(); }

}  // namespace quelt
