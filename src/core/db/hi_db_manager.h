#pragma once
// The one SQLite database of the application. A manager per file name is
// kept in a process-wide registry; its connection is opened once and then
// used only on the database thread (DbThread::shared()), so statements of all
// data-access objects run one after another, first in, first out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "core/db/sqlite_connection.h"
#include "core/platform/db_thread.h"
#include "core/platform/task.h"

namespace quelt {

class HiDBManager : public std::enable_shared_from_this<HiDBManager> {
 public:
  // The manager of that database ("machine_log_table" or
  // "machine_log_table.db"), opened on the first call. Callers that arrive
  // while the opening runs wait for the same opening. A failed opening is
  // forgotten, so a later call opens again.
  static Task<std::shared_ptr<HiDBManager>> instance(std::string name);

  // A manager of a file outside the registry (tests, benchmarks).
  static Task<std::shared_ptr<HiDBManager>> openAt(std::filesystem::path path);

  // Tests: forget every registered manager (their connections close once the
  // last user lets go).
  static void resetForTests();

  ~HiDBManager();
  HiDBManager(const HiDBManager&) = delete;
  HiDBManager& operator=(const HiDBManager&) = delete;

  const std::string& name() const { return _name; }
  const std::filesystem::path& path() const { return _path; }

  // Runs fn(connection) on the database thread; its result or exception
  // comes back on the main loop.
  template <class F>
  auto run(F fn) -> Completion<std::invoke_result_t<F, SqliteConnection&>> {
    auto self = shared_from_this();
    return DbThread::shared().post([self, fn = std::move(fn)]() mutable {
      // The job's own reference goes with the job's return, not with the
      // queue's copy of it, which the database thread drops only after it
      // has reported itself idle. Otherwise a manager forgotten meanwhile
      // would close its connection (and remove the log files) after
      // DbThread::drain() had already returned.
      struct After {
        std::shared_ptr<HiDBManager> m;
        ~After() { m->afterJob(); }
      } after{std::move(self)};
      return fn(*after.m->_db);
    });
  }

  // The connection itself, for code that already runs on the database thread.
  SqliteConnection& connectionOnDbThread() { return *_db; }

  // The write-ahead log is copied back after a quiet moment, or at once when
  // it has grown past this many bytes.
  static constexpr std::int64_t kWalCheckpointBytes = 16 * 1024 * 1024;
  void setWalCheckpointBytesForTests(std::int64_t bytes);
  int checkpointsForTests() const;  // checkpoints run so far

 private:
  struct Private {};

 public:
  HiDBManager(Private, std::string name, std::filesystem::path path);

 private:
  static Task<void> open(std::shared_ptr<HiDBManager> m);
  static int openConnection(HiDBManager* raw);  // on the database thread
  void afterJob();

  class Checkpointer;

  std::string _name;
  std::filesystem::path _path;
  std::shared_ptr<SqliteConnection> _db;  // created and used on the database thread only
  std::unique_ptr<Checkpointer> _checkpointer;
};

}  // namespace quelt
