#pragma once
// A thin RAII wrapper over the SQLite C API: a connection, prepared
// statements with bound values, and a transaction that rolls back unless it
// was committed. Used only on the database thread.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelt {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value bound to or read from a statement.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using DbArgs = std::vector<DbValue>;

inline DbValue dbText(const std::optional<std::string>& v) {
  return v ? DbValue(*v) : DbValue(std::monostate{});
}
inline DbValue dbInt(const std::optional<std::int64_t>& v) {
  return v ? DbValue(*v) : DbValue(std::monostate{});
}

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& o) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, const DbValue& v);  // index from 1
  SqliteStatement& bindAll(const DbArgs& args);
  // Without a copy: the text (or none: NULL) must stay unchanged until the
  // statement is stepped and reset.
  SqliteStatement& bindTextNoCopy(int index, const std::optional<std::string>& v);
  SqliteStatement& bindInt(int index, const std::optional<std::int64_t>& v);
  // True while a row is available.
  bool step();
  void reset();  // rewinds and clears the bindings

  int columnCount() const;
  std::string_view columnName(int i) const;
  bool isNull(int i) const;
  int columnType(int i) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  std::int64_t getInt(int i) const;
  double getReal(int i) const;
  std::string getText(int i) const;
  std::optional<std::string> getOptText(int i) const;
  std::optional<std::int64_t> getOptInt(int i) const;
  DbValue get(int i) const;
  // The current row as a map from column name to value: integer columns as
  // integers, texts as texts, reals as reals, NULL as null.
  nlohmann::ordered_json rowAsJson() const;
  std::string sql() const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
};

class SqliteConnection {
 public:
  // Opens (creating when missing) the file read-write. Throws DbError.
  explicit SqliteConnection(const std::filesystem::path& path);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void exec(std::string_view sql);
  SqliteStatement prepare(std::string_view sql);
  // Runs a statement without result rows; gives the number of rows changed.
  int run(std::string_view sql, const DbArgs& args = {});
  std::vector<nlohmann::ordered_json> query(std::string_view sql, const DbArgs& args = {});
  std::int64_t lastInsertId() const;
  int changes() const;
  // Rows changed through this connection since it was opened: a cheap way
  // to tell that nothing was written between two reads.
  std::int64_t totalChanges() const;
  int userVersion();
  bool hasColumn(const std::string& table, const std::string& column);
  sqlite3* handle() const { return _db; }
  const std::filesystem::path& path() const { return _path; }

 private:
  sqlite3* _db = nullptr;
  std::filesystem::path _path;
};

// Begins at construction; rolls back at destruction unless commit() ran.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& c);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteConnection& _c;
  bool _done = false;
};

}  // namespace quelt
