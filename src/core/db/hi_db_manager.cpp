#include "core/db/hi_db_manager.h"

#include <fmt/format.h>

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

HiDBManager::HiDBManager(Private, std::string name, std::filesystem::path path)
    : _name(std::move(name)), _path(std::move(path)) {}

HiDBManager::~HiDBManager() {
  // The connection closes on the thread that used it.
  if (_db) DbThread::shared().post([db = std::move(_db)]() mutable { db.reset(); });
}

Task<void> HiDBManager::open(std::shared_ptr<HiDBManager> m) {
  HiDBManager* raw = m.get();
  auto job = DbThread::shared().post([raw]() {
    if (raw->_path.empty()) raw->_path = applicationSupportDir() / raw->_name;
    auto db = std::make_shared<SqliteConnection>(raw->_path);
    // Write-ahead logging lets the grid's reads and the scan's writes follow
    // each other quickly; NORMAL sync is durable across application crashes.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=NORMAL");
    int v = db->userVersion();
    raw->_db = std::move(db);
    return v;
  });
  int version = co_await job;
  logger().info(fmt::format("当前操作系统: [linux] 数据库初始化完毕: db var {} path = {}", version, m->_path.string()));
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
