/*
 * Wraps a SQLite handle and its prepared statements, turning error codes into DbError. A
 * connection opens the file, registers the SQL function ip_number and hands out statements, which
 * are bound, stepped and read column by column or as JSON. run() and query() do that whole cycle
 * in one call, and a transaction object brackets several of them. Statements and transactions
 * refer to their connection without owning it, so it has to outlive them.
 */
#include "core/db/sqlite_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelt {
namespace {

// ip_number(text): a dotted IPv4 address as one number (a * 2^24 + b * 2^16
// + c * 2^8 + d), each part read as a decimal number from its leading
// digits, as CAST does; NULL for NULL. One C call per row instead of a dozen
// nested substr() calls, which makes sorting a fleet by address cheap.
void ipNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // Asked for after the text, since reading the text may convert the value and the length must be
  // that of the converted form.
  const int n = sqlite3_value_bytes(argv[0]);
  std::int64_t parts[4] = {0, 0, 0, 0};
  int part = 0;
  // Cleared by the first non-digit, so the rest of that part is ignored until the next dot:
  // "10.1x2.3.4" has 1 as its second part. Missing parts stay 0.
  bool digits = true;
  for (int i = 0; i < n && part < 4; ++i) {
    char c = p[i];
    if (c == '.') {
      ++part;
      digits = true;
    } else if (digits && c >= '0' && c <= '9') {
      if (parts[part] < 100000000) parts[part] = parts[part] * 10 + (c - '0');
    } else {
      digits = false;
    }
  }
  sqlite3_result_int64(ctx, parts[0] * 16777216 + parts[1] * 65536 + parts[2] * 256 + parts[3]);
}

// The message is that of the connection's most recent call, so this must be called before anything
// else uses the handle.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : _db(db) {
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement of the text is compiled. On failure SQLite leaves the statement null, so nothing
  // needs finalizing.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr) != SQLITE_OK)
    fail(db, "cannot prepare statement");
}

SqliteStatement::~SqliteStatement() {
  if (_stmt) sqlite3_finalize(_stmt);
}

// The source is left with a null statement, so only one of the two objects finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept : _db(o._db), _stmt(std::exchange(o._stmt, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, const DbValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(v)) {
    rc = sqlite3_bind_null(_stmt, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(_stmt, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(_stmt, index, *d);
  } else {
    const auto& s = std::get<std::string>(v);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so callers may pass temporary argument
    // lists that are gone before step().
    rc = sqlite3_bind_text64(_stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) fail(_db, "cannot bind value");
  return *this;
}

SqliteStatement& SqliteStatement::bindTextNoCopy(int index, const std::optional<std::string>& v) {
  // SQLITE_STATIC keeps only the pointer into the caller's string; freeing or changing that string
  // before the statement has finished would make SQLite read wrong memory.
  int rc = v ? sqlite3_bind_text64(_stmt, index, v->data(), v->size(), SQLITE_STATIC, SQLITE_UTF8)
             : sqlite3_bind_null(_stmt, index);
  if (rc != SQLITE_OK) fail(_db, "cannot bind value");
  return *this;
}

SqliteStatement& SqliteStatement::bindInt(int index, const std::optional<std::int64_t>& v) {
  int rc = v ? sqlite3_bind_int64(_stmt, index, *v) : sqlite3_bind_null(_stmt, index);
  if (rc != SQLITE_OK) fail(_db, "cannot bind value");
  return *this;
}

SqliteStatement& SqliteStatement::bindAll(const DbArgs& args) {
  // SQLite numbers parameters from 1, so args[0] goes to index 1.
  for (std::size_t i = 0; i < args.size(); ++i) bind(static_cast<int>(i + 1), args[i]);
  return *this;
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(_db, "statement failed");
}

void SqliteStatement::reset() {
  // The return value is ignored because it repeats the error of the last step(), which has already
  // thrown. Resetting alone keeps the old bindings; after the second call a parameter not bound
  // again reads as NULL.
  sqlite3_reset(_stmt);
  sqlite3_clear_bindings(_stmt);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(_stmt); }
std::string_view SqliteStatement::columnName(int i) const { return sqlite3_column_name(_stmt, i); }
bool SqliteStatement::isNull(int i) const { return sqlite3_column_type(_stmt, i) == SQLITE_NULL; }
int SqliteStatement::columnType(int i) const { return sqlite3_column_type(_stmt, i); }
std::int64_t SqliteStatement::getInt(int i) const { return sqlite3_column_int64(_stmt, i); }
double SqliteStatement::getReal(int i) const { return sqlite3_column_double(_stmt, i); }

std::string SqliteStatement::getText(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, i));
  int n = sqlite3_column_bytes(_stmt, i);
  // NULL becomes an empty string here; getOptText() keeps the two apart. The explicit length
  // preserves zero bytes inside the text.
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> SqliteStatement::getOptText(int i) const {
  if (isNull(i)) return std::nullopt;
  return getText(i);
}

std::optional<std::int64_t> SqliteStatement::getOptInt(int i) const {
  if (isNull(i)) return std::nullopt;
  return getInt(i);
}

DbValue SqliteStatement::get(int i) const {
  switch (sqlite3_column_type(_stmt, i)) {
    case SQLITE_NULL: return std::monostate{};
    case SQLITE_INTEGER: return getInt(i);
    case SQLITE_FLOAT: return getReal(i);
    // Text and blobs both end up here, so a blob comes back as a string of its bytes.
    default: return getText(i);
  }
}

nlohmann::ordered_json SqliteStatement::rowAsJson() const {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  for (int i = 0; i < columnCount(); ++i) {
    // The name is the key, so when two result columns share one, the later value replaces the
    // earlier.
    std::string name(columnName(i));
    switch (sqlite3_column_type(_stmt, i)) {
      case SQLITE_NULL: row[name] = nullptr; break;
      case SQLITE_INTEGER: row[name] = getInt(i); break;
      case SQLITE_FLOAT: row[name] = getReal(i); break;
      default: row[name] = getText(i); break;
    }
  }
  return row;
}

std::string SqliteStatement::sql() const {
  const char* s = sqlite3_sql(_stmt);
  return s ? s : "";
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path) : _path(path) {
  // A new file is made owner-only before SQLite sees it (SQLite gives its
  // journal files the same permissions). An existing file keeps the mode its
  // owner gave it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL lets the open succeed only when this call created the file, so the mode of an existing
  // one is not touched. EEXIST is therefore the ordinary case for a database already there.
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask
    ::close(fd);
  } else if (errno != EEXIST) {
    throw DbError("cannot create database file " + path.string() + ": " + std::strerror(errno));
  }
  int rc = sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. It holds the message, which is
    // copied before the handle is closed, and it must be closed here because the destructor does
    // not run when a constructor throws.
    std::string msg = _db ? sqlite3_errmsg(_db) : "out of memory";
    if (_db) sqlite3_close_v2(_db);
    _db = nullptr;
    throw DbError("cannot open database " + path.string() + ": " + msg);
  }
  sqlite3_extended_result_codes(_db, 1);
  // SQLite opens a file it may not write for reading only, without a word;
  // every save would then fail later, one by one.
  if (sqlite3_db_readonly(_db, "main") == 1) {
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw DbError("the database file " + path.string() +
                  " cannot be written; it is left as it is. Make it writable for this user (or move it away to "
                  "start with an empty one), then start again");
  }
  // Another connection of this process (a test, a benchmark) may hold the
  // file for a moment; wait rather than fail at once.
  sqlite3_busy_timeout(_db, 5000);
  // SQL functions belong to one connection, so this is repeated for every connection opened. The
  // deterministic flag promises the same result for the same text.
  sqlite3_create_function_v2(_db, "ip_number", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             ipNumber, nullptr, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() {
  // The v2 form tolerates statements that are still alive: the handle is then released when the
  // last of them is finalized.
  if (_db) sqlite3_close_v2(_db);
}

void SqliteConnection::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  if (sqlite3_exec(_db, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(_db);
    // The message was allocated by SQLite and needs its own free function; it is copied first, and
    // freeing null does nothing.
    sqlite3_free(err);
    throw DbError(msg + " [" + s + "]");
  }
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) { return SqliteStatement(_db, sql); }

int SqliteConnection::run(std::string_view sql, const DbArgs& args) {
  auto st = prepare(sql);
  st.bindAll(args);
  while (st.step()) {
  }
  // Counts the rows of the latest INSERT, UPDATE or DELETE; a statement of another kind leaves the
  // earlier count standing.
  return changes();
}

std::vector<nlohmann::ordered_json> SqliteConnection::query(std::string_view sql, const DbArgs& args) {
  auto st = prepare(sql);
  st.bindAll(args);
  std::vector<nlohmann::ordered_json> rows;
  while (st.step()) rows.push_back(st.rowAsJson());
  return rows;
}

std::int64_t SqliteConnection::lastInsertId() const { return sqlite3_last_insert_rowid(_db); }
int SqliteConnection::changes() const { return sqlite3_changes(_db); }
std::int64_t SqliteConnection::totalChanges() const { return sqlite3_total_changes64(_db); }

int SqliteConnection::userVersion() {
  auto st = prepare("PRAGMA user_version");
  return st.step() ? static_cast<int>(st.getInt(0)) : 0;
}

bool SqliteConnection::hasColumn(const std::string& table, const std::string& column) {
  // The table name is joined in as plain text, so it must come from the program. An unknown table
  // yields no rows and so gives false.
  auto st = prepare("PRAGMA table_info(" + table + ")");
  while (st.step()) {
    for (int i = 0; i < st.columnCount(); ++i)
      if (st.columnName(i) == "name" && st.getText(i) == column) return true;
  }
  return false;
}

// IMMEDIATE takes the write lock at once, waiting up to the connection's busy timeout, rather than
// failing midway at the first write. SQLite refuses a BEGIN inside an open transaction, so these
// objects cannot be nested on one connection.
SqliteTransaction::SqliteTransaction(SqliteConnection& c) : _c(c) { _c.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (!_done) {
    try {
      _c.exec("ROLLBACK");
    } catch (...) {
      // The transaction may already have been rolled back by SQLite itself.
    }
  }
}

void SqliteTransaction::commit() {
  _c.exec("COMMIT");
  // Set only after COMMIT succeeded; if it throws, the destructor still tries to roll back.
  _done = true;
}

}  // namespace quelt
