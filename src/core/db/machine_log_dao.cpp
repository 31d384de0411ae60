/*
 * Stores machine records and answers the grid's questions about them: pages, counts, filter
 * options and power lists. Methods prepare SQL and arguments on the caller's side, much of it
 * through buildWhere and orderTerms, then pass a job holding its own copies to HiDBManager::run
 * and await the result. Records are written by RecordWriter and read by readAll, both led by
 * MachineLogModel's column list. getMachineLogList leaves its row count in _countMemo, which
 * selectCount reuses while nothing has changed. ensureSchema must run first, as it creates the
 * columns and the unique DNA index the rest builds on.
 */
#include "core/db/machine_log_dao.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/db/db_support.h"
#include "core/model/record.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

using Clock = std::chrono::steady_clock;

// The columns of the creation statement, in its order. `workState` is not
// among them: the upgrade step adds it on every database.
constexpr const char* kCreateColumns[] = {
    "placeId", "ip", "status", "`when`", "code", "ver", "dna", "memfree", "netfail", "systemstatu", "elapsed",
    "bootby", "lw", "mh", "dhw", "hw", "dh", "temp", "tmax", "tavg", "fan1", "fan2", "fan3", "fan4", "fanr", "vo", "ps",
    "pll0", "pll1", "pll2", "ghsspd", "dhspd", "ghsmm", "ghsavg", "wu", "freq", "led", "mghs", "mtmax", "mtavg", "ta",
    "core", "ping", "pows", "eeprom", "hashs", "pools", "softoff", "echu", "ecmm", "sf0", "sf1", "sf2", "pvtT0",
    "pvtT1", "pvtT2", "pvtV0", "pvtV1", "pvtV2", "mw", "mw0", "mw1", "mw2", "crc", "facopts0", "facopts1", "facopts2",
    "ataopts0", "ataopts1", "ataopts2", "adj", "bar", "cop", "mpo", "mvl", "atabd0", "atabd1", "atabd2", "workmode",
    "updateAt", "type", "fanstatus", "cgminer", "api", "stm8", "prod", "hwtype", "swtype", "version", "loader", "mac",
    "upapi", "pool1Url", "pool2Url", "pool3Url", "pool1Accepted", "pool2Accepted", "pool3Accepted", "pool1Rejected",
    "pool2Rejected", "pool3Rejected", "pool1Stale", "pool2Stale", "pool3Stale", "pool1LastShareTime",
    "pool2LastShareTime", "pool3LastShareTime", "pool1StratumActive", "pool2StratumActive", "pool3StratumActive",
    "ipProtocol", "mask", "gateway", "execType", "worker", "cpu", "worklevel", "machineType", "rawLog"};

// On a new table only workState is really added; the other seven are in kCreateColumns too and are
// skipped by the hasColumn check.
constexpr const char* kUpgradeColumns[] = {"worker", "execType", "cpu", "worklevel", "machineType",
                                           "rawLog", "bar", "workState"};

// A column that a grid filter, sort or option group starts to use belongs in this list as well, or
// those queries have to visit the table rows. The index is created with "if not exists", so a
// changed list does not reach a database that already has an index of that name.
constexpr const char* kGridIndexColumns =
    "placeId, execType, ip, cpu, workState, softoff, machineType, type, ipProtocol, workmode, worklevel, worker, ver, "
    "ghsspd, ghsavg, elapsed, temp, tmax, tavg, updateAt, bootby, mac, pool1Url";

// The record's field list knows each column's kind; a quoted name ("`when`")
// is looked up without its quotes.
bool isIntegerColumn(std::string_view c) {
  if (c.size() >= 2 && c.front() == '`' && c.back() == '`') c = c.substr(1, c.size() - 2);
  auto index = MachineLogModel::columnIndex(c);
  // A name the record does not know gives no index and so counts as text.
  return index && MachineLogModel::columns()[*index].kind == MachineLogModel::ColumnKind::Integer;
}

// WHEN is an SQL keyword, so the column of that name is only accepted in quotes.
std::string quoteColumn(std::string_view column) {
  return column == "when" ? "`when`" : std::string(column);
}

// For n = 3 this gives "?, ?, ?"; for 0 it gives the empty text.
std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// Condition text and arguments grow side by side. SQLite fills the question marks from left to
// right, so whoever adds a condition with marks must append its arguments in the same order,
// before the next condition is added.
struct Where {
  std::string sql;
  DbArgs args;
  void add(const std::string& condition) { sql += (sql.empty() ? "" : " AND ") + condition; }
  void addIn(const std::string& column, const std::vector<std::string>& values) {
    // An empty choice means no restriction. An empty IN list would match no row at all.
    if (values.empty()) return;
    add(column + " IN (" + placeholders(values.size()) + ")");
    for (const auto& v : values) args.emplace_back(v);
  }
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as it would then be found at every
// position.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Blank pieces are dropped: "a, ,b," gives "a" and "b".
std::vector<std::string> splitPieces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = text.find(',', start);
    auto piece = trimBlanks(std::string_view(text).substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (!piece.empty()) out.push_back(piece);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// This is NULL, neither true nor false, when cpu is NULL. Conditions that negate it therefore test
// "cpu IS NULL" first; without that, rows with no cpu would fall out of the normal mode.
constexpr const char* kHasZ83 = "instr(cpu, 'Z83') > 0";

// Place, search text and (when given) the filter, in this order.
Where buildWhere(const std::string& placeId, const std::optional<std::string>& searchText,
                 const MachineGridFilterModel* filter) {
  // The place condition is added every time, so the SQL is never empty and callers can put it
  // straight after WHERE.
  Where w;
  w.add("placeId = ?");
  w.args.emplace_back(placeId);

  // The full-width comma of Chinese keyboards is turned into the plain one, so both separate
  // addresses.
  std::string search = trimBlanks(replaceAll(searchText.value_or(""), "，", ","));
  if (!search.empty()) {
    if (search.find(',') == std::string::npos) {
      // A part of the address, matched as plain text: "%" and "_" in the
      // search box are characters, not wildcards.
      w.add("instr(ip, ?) > 0");
      w.args.emplace_back(search);
    } else {
      // With a comma in the text each piece has to be a whole address, not a part of one. A search
      // of nothing but commas has no pieces, adds no condition and so shows all rows of the place.
      w.addIn("ip", splitPieces(search));
    }
  }

  if (!filter) return w;
  w.addIn("cpu", filter->cpus);
  w.addIn("workState", filter->workStates);
  w.addIn("softoff", filter->softoffs);
  w.addIn("machineType", filter->machineTypes);
  w.addIn("type", filter->types);
  // The options "Yes" and "No" stand for the stored "D" and "S"; forEachOptionGroup translates the
  // other way. Other values are passed over, and if none is left the protocol is not restricted.
  std::vector<std::string> protocols;
  for (const auto& p : filter->protocols) {
    if (p == "Yes") protocols.emplace_back("D");
    if (p == "No") protocols.emplace_back("S");
  }
  w.addIn("ipProtocol", protocols);

  // The stored workmode alone does not decide the option: '0' with a cpu containing Z83 counts as
  // power mode, '0' with another cpu or none as normal mode. The same split is made in orderTerms
  // and mapWorkModeToFilterOption, and the three must agree, or the grid would offer an option
  // that selects different rows.
  const auto& modes = filter->workModes;
  std::vector<std::string> terms;
  if (std::find(modes.begin(), modes.end(), "NormalMode") != modes.end())
    terms.push_back(std::string("(workmode = '0' AND (cpu IS NULL OR NOT ") + kHasZ83 + "))");
  if (std::find(modes.begin(), modes.end(), "HighPerformanceMode") != modes.end()) terms.push_back("workmode = '1'");
  if (std::any_of(modes.begin(), modes.end(), [](const std::string& m) { return m.find("PowerMode") != std::string::npos; }))
    terms.push_back(std::string("(workmode = '2' OR (workmode = '0' AND ") + kHasZ83 + "))");
  if (!terms.empty()) {
    std::string any;
    for (const auto& t : terms) any += (any.empty() ? "" : " OR ") + t;
    // The brackets are needed because AND binds tighter than OR: without them the second term
    // would match rows of other places.
    w.add("(" + any + ")");
  }

  if (!filter->workers.empty()) {
    // The base name itself, or base + "." + anything: compared exactly, so
    // "_" and "%" in a name and letter case select nothing else.
    std::string any;
    for (const auto& name : filter->workers) {
      // For the name "ab" the second test compares the first 2 + 1 characters with "ab.", so
      // "ab.1" matches and "abc.1" does not. The name is bound three times, once for each question
      // mark.
      any += (any.empty() ? "" : " OR ");
      any += "(worker = ? OR substr(worker, 1, length(?) + 1) = ? || '.')";
      w.args.emplace_back(name);
      w.args.emplace_back(name);
      w.args.emplace_back(name);
    }
    w.add("(" + any + ")");
  }
  w.addIn("ver", filter->vers);
  return w;
}

// The address as one number; ip_number() is registered on every connection.
std::string ipNumberExpression() { return "ip_number(ip)"; }

// A sort field is only looked up here; its own text never enters the SQL, and an unknown one falls
// back to the default order. The casts make number texts compare as numbers, since as text "10"
// comes before "9". The workmode sort is missing here because it needs two keys and is built in
// orderTerms.
const std::map<std::string, std::string>& sortExpressions() {
  static const std::map<std::string, std::string> m = {
      {"ip", ipNumberExpression()},
      {"elapsed", "CAST(elapsed AS INTEGER)"},
      {"ghsspd", "CAST(ghsspd AS REAL)"},
      {"ghsavg", "CAST(ghsavg AS REAL)"},
      {"temp", "CAST(temp AS REAL)"},
      {"tmax", "CAST(tmax AS REAL)"},
      {"tavg", "CAST(tavg AS REAL)"},
      {"softoff", "CAST(softoff AS INTEGER)"},
      {"worker", "worker"},
      {"type", "type"},
      {"updateAt", "updateAt"},
      {"workState", "workState"},
      {"ver", "ver"},
      {"bootby", "bootby"},
      {"machineType", "machineType"},
      {"mac", "mac"},
      {"pool", "pool1Url"},
      {"protocol", "ipProtocol"},
  };
  return m;
}

// Reads the current row of a "SELECT *" statement into a record, strictly:
// a value of the wrong kind fails the read.
class RowReader {
 public:
  explicit RowReader(const SqliteStatement& st) {
    for (int i = 0; i < st.columnCount(); ++i) {
      // Matches result columns to record fields by name, once per statement. Table columns the
      // record does not know are left out.
      if (auto idx = MachineLogModel::columnIndex(st.columnName(i))) _map.emplace_back(i, *idx);
    }
  }
  MachineLogModel read(const SqliteStatement& st) const {
    MachineLogModel m;
    const auto& cols = MachineLogModel::columns();
    for (auto [i, idx] : _map) {
      const auto& c = cols[idx];
      // SQLite can hold a value of another kind than the column declares, so the kind is checked
      // for each value. A NULL leaves the field as none.
      auto type = st.columnType(i);
      if (type == SQLITE_NULL) continue;
      if (c.kind == MachineLogModel::ColumnKind::Text) {
        if (type != SQLITE_TEXT) throw RecordTypeError(std::string(c.name) + ": expected text in the table row");
        m.*(c.text) = st.getText(i);
      } else {
        if (type != SQLITE_INTEGER) throw RecordTypeError(std::string(c.name) + ": expected integer in the table row");
        m.*(c.integer) = st.getInt(i);
      }
    }
    return m;
  }

 private:
  std::vector<std::pair<int, std::size_t>> _map;
};

std::vector<MachineLogModel> readAll(SqliteConnection& db, const std::string& sql, const DbArgs& args) {
  auto st = db.prepare(sql);
  st.bindAll(args);
  std::vector<MachineLogModel> out;
  std::optional<RowReader> reader;
  while (st.step()) {
    // Made at the first row and kept for the others, so the column names are looked up once
    // however many rows follow.
    if (!reader) reader.emplace(st);
    out.push_back(reader->read(st));
  }
  return out;
}

// The insert-or-replace of a whole record; an empty DNA goes in as NULL so
// the unique index keeps machines without a DNA apart. Such a machine is
// still one row per place and address: its earlier row goes first, so a save
// that is tried again (after a time-out or a failure that came after some
// slices had committed) never stores it twice. The "+" keeps the planner off
// the DNA index, where every DNA-less row shares the one NULL key: through it
// each delete would walk all of them and a batch would cost the square of them.
struct RecordWriter {
  // Both statements are prepared once and reused for each record of a batch. The table must
  // already have the record's columns, or preparing fails.
  explicit RecordWriter(SqliteConnection& db, const std::string& table)
      : st(prepare(db, table)),
        dropDnaLess(db.prepare("DELETE FROM " + table + " WHERE +dna IS NULL AND ip = ? AND placeId IS ?")) {}
  // Columns are named in the order of MachineLogModel::columns(), the order in which write() binds
  // the values. When a record's DNA is already stored, SQLite deletes the old row and inserts this
  // one whole: fields that are none in the new record are not filled from the old.
  static SqliteStatement prepare(SqliteConnection& db, const std::string& table) {
    std::string cols;
    for (const auto& c : MachineLogModel::columns()) cols += (cols.empty() ? "" : ", ") + quoteColumn(c.name);
    return db.prepare("INSERT OR REPLACE INTO " + table + " (" + cols + ") VALUES (" +
                      placeholders(MachineLogModel::kColumnCount) + ")");
  }
  static bool noDna(const MachineLogModel& m) { return !m.dna || trimBlanks(*m.dna).empty(); }
  void write(const MachineLogModel& m) {
    const bool dnaLess = noDna(m);
    // A record with neither DNA nor address has nothing an earlier row could be recognised by, so
    // it is simply inserted. The delete compares the place with IS, which also matches when both
    // places are NULL.
    if (dnaLess && m.ip) {
      dropDnaLess.reset();
      dropDnaLess.bindTextNoCopy(1, m.ip).bindTextNoCopy(2, m.placeId);
      while (dropDnaLess.step()) {
      }
    }
    st.reset();
    // SQLite numbers its parameters from 1, not 0.
    int i = 1;
    // Bound in place: the record outlives the step below.
    static const std::optional<std::string> kNull;
    for (const auto& c : MachineLogModel::columns()) {
      if (c.kind == MachineLogModel::ColumnKind::Text) {
        const auto& v = m.*(c.text);
        st.bindTextNoCopy(i, dnaLess && &v == &m.dna ? kNull : v);
      } else {
        st.bindInt(i, m.*(c.integer));
      }
      ++i;
    }
    // The insert takes effect in step(); the loop has no body because no rows are expected back.
    while (st.step()) {
    }
  }
  SqliteStatement st;
  SqliteStatement dropDnaLess;
};

}  // namespace

// The table name goes unquoted into the SQL and also begins the index names, so it has to be a
// plain identifier.
MachineLogDao::MachineLogDao(std::shared_ptr<HiDBManager> manager, std::string tableName)
    : _manager(std::move(manager)), _table(std::move(tableName)) {}

Task<void> MachineLogDao::ensureSchema() {
  const std::string table = _table;
  auto job = _manager->run([table](SqliteConnection& db) {
    // The order matters: table first, then the columns it may lack, then the indexes. The grid
    // index names workState, which the creation statement does not have, so creating it any
    // earlier would fail on a new database.
    std::string cols = "id integer primary key autoincrement";
    for (const char* c : kCreateColumns) cols += std::string(", ") + c + (isIntegerColumn(c) ? " integer" : " text");
    db.exec("create table if not exists " + table + " (" + cols + ")");
    for (const char* c : kUpgradeColumns) {
      if (!db.hasColumn(table, c)) db.exec("ALTER TABLE " + table + " ADD COLUMN " + c + " text");
    }
    // A table older still may lack other columns of the record too; without
    // them every read of a record would fail, so they are added as well.
    for (const auto& c : MachineLogModel::columns()) {
      std::string name(c.name);
      // The id is already in the creation statement, and SQLite cannot add a primary key to an
      // existing table.
      if (name == "id" || db.hasColumn(table, name)) continue;
      db.exec("ALTER TABLE " + table + " ADD COLUMN " + quoteColumn(name) +
              (c.kind == MachineLogModel::ColumnKind::Integer ? " integer" : " text"));
    }
    // Uniqueness spans the whole table, not one place: saving a machine with a known DNA under
    // another place replaces its row, and the machine then belongs to the new place. NULLs do not
    // collide in a unique index.
    db.exec("create unique index if not exists " + table + "_dna_idx on " + table + " (dna)");
    db.exec("create index if not exists " + table + "_ip_idx on " + table + " (ip)");
    // The grid's queries are limited to one place and read only these short
    // columns; an index that leads with the place and holds them all lets
    // them page, count and group without touching the wide rows (raw
    // answers of kilobytes).
    db.exec("create index if not exists " + table + "_placeId_grid_idx on " + table + " (" + kGridIndexColumns + ")");
  });
  co_await job;
}

Task<std::int64_t> MachineLogDao::saveMachineLog(MachineLogModel record) {
  const std::string table = _table;
  auto job = _manager->run([table, record = std::move(record)](SqliteConnection& db) {
    RecordWriter w(db, table);
    w.write(record);
    // After a replace this is the id of the newly inserted row. It is read within the job, before
    // another job can insert.
    return db.lastInsertId();
  });
  co_return co_await job;
}

Task<std::size_t> MachineLogDao::saveBatchMachineLog(std::vector<MachineLogModel> records,
                                                      std::function<bool()> isStale) {
  // Taken before the records are moved into the job, after which the vector here no longer holds
  // them.
  const std::size_t count = records.size();
  logger().info(fmt::format("准备保存{}, 数量: [{}], 开始计时 ... ", _table, count));
  const auto started = Clock::now();
  const std::string table = _table;
  auto job = _manager->run([table, records = std::move(records), isStale = std::move(isStale)](SqliteConnection& db) {
    RecordWriter w(db, table);
    std::size_t saved = 0;
    // Each slice of 100 has its own transaction: 250 records are committed as 0 to 99, 100 to 199
    // and 200 to 249. Slices already committed stay when a later one fails or the session ends.
    for (std::size_t from = 0; from < records.size(); from += 100) {
      // Asked on the database thread before each slice, so the function must be callable there;
      // SessionGeneration::staleCheck gives such a one. An empty function means the batch is not
      // stopped this way.
      if (isStale && isStale()) break;
      SqliteTransaction tx(db);
      const std::size_t to = std::min(records.size(), from + 100);
      for (std::size_t i = from; i < to; ++i) w.write(records[i]);
      tx.commit();
      // Moved on only after the commit, so the result counts rows that are really stored.
      saved = to;
    }
    return saved;
  });
  std::size_t saved = 0;
  std::exception_ptr error;
  try {
    saved = co_await job.within(timeLimit, "saveBatchMachineLog timed out after 15s");
  } catch (const TimeoutError& e) {
    // Only a time-out gets a diagnostics line. Other errors leave the coroutine directly, and the
    // time-out is passed on to the caller as well once it is noted.
    logDiagDb("saveBatchMachineLog", fmt::format("count={} {}", count, e.what()));
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
  if (saved < count) {
    logger().info(fmt::format("保存中止: 会话已结束, 已保存: [{}] / [{}]", saved, count));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // The rows saved, which a stopped batch has fewer of than it was given.
  logger().info(fmt::format("保存数据完毕, 数量: [{}], 共计耗时: [{}]ms ", saved, ms));
  co_return saved;
}

namespace {

// The terms of the page order, each with its direction (true: descending);
// the last term is always the unique id, so the order is total.
std::vector<std::pair<std::string, bool>> orderTerms(const std::optional<std::string>& sortField,
                                                     const std::string& sortDir) {
  // Any direction other than "desc" sorts upwards.
  const bool desc = sortDir == "desc";
  std::vector<std::pair<std::string, bool>> terms;
  if (sortField && *sortField == "workmode") {
    // Ranks the modes 0 normal, 1 high performance, 2 power and 3 anything else. A row with
    // workmode '0' and a cpu containing Z83 gets 2, one with no workmode gets 3.
    terms.emplace_back(std::string("CASE WHEN workmode = '0' AND (cpu IS NULL OR NOT ") + kHasZ83 +
                           ") THEN 0 WHEN workmode = '1' THEN 1 WHEN workmode = '2' OR (workmode = '0' AND " + kHasZ83 +
                           ") THEN 2 ELSE 3 END",
                       desc);
    terms.emplace_back("CAST(worklevel AS INTEGER)", desc);
    // Among equal keys the higher id, the later row, comes first whichever direction was chosen.
    terms.emplace_back("id", true);
  } else if (auto it = sortField ? sortExpressions().find(*sortField) : sortExpressions().end();
             it != sortExpressions().end()) {
    terms.emplace_back(it->second, desc);
    terms.emplace_back("id", true);
  } else {
    // Without a known sort field, rows with a non-empty execType come first, and each of the two
    // groups runs by rising id.
    terms.emplace_back("CASE WHEN execType IS NOT NULL AND execType != '' THEN 0 ELSE 1 END", false);
    terms.emplace_back("id", false);
  }
  return terms;
}

// SQLite's order of values: NULL, then numbers (compared as numbers), then
// texts (byte by byte, the BINARY collation).
int compareValues(const DbValue& a, const DbValue& b) {
  // NULL ranks 0, numbers 1 and texts 2, so values of different kinds are settled by rank alone:
  // the number 5 comes before the text "1".
  auto rank = [](const DbValue& v) { return std::holds_alternative<std::monostate>(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 2) {
    int c = std::get<std::string>(a).compare(std::get<std::string>(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Two integers are compared as integers, because a double cannot tell apart all values above
  // 2^53: 9007199254740993 would equal 9007199254740992.
  if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b)) {
    auto x = std::get<std::int64_t>(a), y = std::get<std::int64_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  auto num = [](const DbValue& v) {
    return std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<std::int64_t>(v));
  };
  double x = num(a), y = num(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Room for the two keys that orderTerms gives at most besides the id. An order with a third key
// needs another field here and another step in the comparison.
struct SortEntry {
  std::int64_t id;
  DbValue k1;
  DbValue k2;
};

}  // namespace

// Gives the order as SQL text from the same terms the list query compares by, so what is logged
// and what is done cannot drift apart.
std::string MachineLogDao::orderClause(const std::optional<std::string>& sortField, const std::string& sortDir) {
  std::string out;
  for (const auto& [expr, d] : orderTerms(sortField, sortDir)) out += (out.empty() ? "" : ", ") + expr + (d ? " DESC" : " ASC");
  return out;
}

Task<std::vector<MachineLogModel>> MachineLogDao::getMachineLogList(int page, std::optional<std::string> searchText,
                                                                    std::optional<MachineGridFilterModel> filter,
                                                                    int pageSize, std::string sortDir,
                                                                    std::optional<std::string> sortField) {
  Where w = buildWhere(currentPlaceIdForQueries(), searchText, filter ? &*filter : nullptr);
  // A negative page size becomes 0, which gives an empty page but still counts the rows.
  if (pageSize < 0) pageSize = 0;
  // Pages count from 1, and 0 or less is taken as the first: page 3 of 50 rows starts at offset
  // 100. Widening before the multiplication keeps large pages from overflowing an int.
  const std::int64_t offset = static_cast<std::int64_t>(pageSize) * std::max(0, page - 1);
  const auto terms = orderTerms(sortField, sortDir);
  // The sort keys and ids of the matching rows come from the place-led index
  // alone; the page is picked from them here (a selection, not a full sort),
  // and only that page's wide rows (raw answers of kilobytes) are read.
  std::string keys = "id";
  // The last term is left out because it is the id, which is already the first column. The keys
  // thus stand in columns 1 and 2.
  for (std::size_t i = 0; i + 1 < terms.size(); ++i) keys += ", " + terms[i].first;
  const std::string keySql = "SELECT " + keys + " FROM " + _table + " WHERE " + w.sql;
  // The logged statement shows order and page as SQL, but the one that runs has neither: both are
  // applied in the job below.
  logger().info("查询机器日志 SQL: " + keySql + " ORDER BY " + orderClause(sortField, sortDir) + " LIMIT " +
                std::to_string(pageSize) + " OFFSET " + std::to_string(offset));
  const std::string table = _table;
  auto job = _manager->run([table, keySql, terms, memo = _countMemo, where = w.sql, args = std::move(w.args), offset,
                            pageSize](SqliteConnection& db) {
    std::vector<SortEntry> entries;
    {
      auto st = db.prepare(keySql);
      st.bindAll(args);
      const int n = st.columnCount();
      while (st.step()) {
        SortEntry e{st.getInt(0), std::monostate{}, std::monostate{}};
        if (n > 1) e.k1 = st.get(1);
        if (n > 2) e.k2 = st.get(2);
        entries.push_back(std::move(e));
      }
    }
    const std::size_t keyCount = terms.size() - 1;
    const bool k1Desc = keyCount > 0 && terms[0].second;
    const bool k2Desc = keyCount > 1 && terms[1].second;
    const bool idDesc = terms.back().second;
    // Compares key by key and settles ties by id. As ids are unique no two rows are equal, so as
    // long as the data stays the same a row cannot appear on two pages or on none.
    auto less = [&](const SortEntry& a, const SortEntry& b) {
      if (keyCount > 0) {
        int c = compareValues(a.k1, b.k1);
        if (c != 0) return k1Desc ? c > 0 : c < 0;
      }
      if (keyCount > 1) {
        int c = compareValues(a.k2, b.k2);
        if (c != 0) return k2Desc ? c > 0 : c < 0;
      }
      return idDesc ? a.id > b.id : a.id < b.id;
    };
    const auto total = static_cast<std::int64_t>(entries.size());
    {
      std::lock_guard lock(memo->m);
      memo->sql = where;
      memo->args = args;
      // The change counter is read in the same job as the rows, so no write can fall between the
      // count and its stamp. SQLite counts only changes made through this connection, so rows have
      // to be written through it for the remembered count to be noticed as old.
      memo->changes = db.totalChanges();
      memo->count = total;
    }
    // A page behind the last row is empty, but the count has been remembered by then.
    if (offset >= total || pageSize == 0) return std::vector<MachineLogModel>{};
    const auto end = std::min<std::int64_t>(total, offset + pageSize);
    // With 1000 rows, offset 100 and page size 50, this first moves the 100 rows of the earlier
    // pages to the front in no particular order. The next line then puts only positions 100 to 149
    // in order, chosen from the remaining 900. A short last page is covered by end, which stops at
    // the total.
    std::nth_element(entries.begin(), entries.begin() + offset, entries.end(), less);
    std::partial_sort(entries.begin() + offset, entries.begin() + end, entries.end(), less);
    std::vector<std::int64_t> ids;
    for (auto i = offset; i < end; ++i) ids.push_back(entries[static_cast<std::size_t>(i)].id);

    // The ids travel as one JSON text such as "[7,3,9]", so a single parameter is enough and a
    // large page cannot run into SQLite's limit on their number.
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "]";
    auto rows = readAll(db, "SELECT * FROM " + table + " WHERE id IN (SELECT value FROM json_each(?))", {list});
    // SQLite promises no order for an IN query, so each row is put back into the slot its id had
    // in the sorted page.
    std::map<std::int64_t, std::size_t> pos;
    for (std::size_t i = 0; i < ids.size(); ++i) pos[ids[i]] = i;
    std::vector<std::optional<MachineLogModel>> slots(ids.size());
    for (auto& r : rows) slots[pos[*r.id]] = std::move(r);
    std::vector<MachineLogModel> out;
    out.reserve(rows.size());
    for (auto& sl : slots)
      if (sl) out.push_back(std::move(*sl));
    return out;
  });
  co_return co_await job;
}

Task<std::int64_t> MachineLogDao::selectCount(std::optional<MachineGridFilterModel> filter,
                                              std::optional<std::string> searchText) {
  Where w = buildWhere(currentPlaceIdForQueries(), searchText, filter ? &*filter : nullptr);
  const std::string sql = "SELECT COUNT(1) as count FROM " + _table + " WHERE " + w.sql;
  logger().info("查询机器数量 SQL: " + sql);
  auto job = _manager->run([memo = _countMemo, where = w.sql, sql, args = std::move(w.args)](SqliteConnection& db) {
    {
      std::lock_guard lock(memo->m);
      // The condition text alone is not enough: two searches for different address parts share
      // "instr(ip, ?) > 0" and differ only in their arguments. A match saves the query; otherwise
      // the rows are counted, and that count is not remembered.
      if (memo->changes == db.totalChanges() && memo->sql == where && memo->args == args) return memo->count;
    }
    auto st = db.prepare(sql);
    st.bindAll(args);
    return st.step() ? st.getInt(0) : std::int64_t{0};
  });
  co_return co_await job;
}

std::string MachineLogDao::mapWorkModeToFilterOption(const std::optional<std::string>& workmode,
                                                     const std::optional<std::string>& cpu,
                                                     const std::optional<std::string>& worklevel) {
  // A missing workmode equals none of these texts and drops through to the end. For example "0"
  // with a cpu containing Z83 gives "PowerMode", and "0" without a cpu gives "NormalMode".
  if (workmode == "0") return cpu && cpu->find("Z83") != std::string::npos ? "PowerMode" : "NormalMode";
  if (workmode == "1") return "HighPerformanceMode";
  if (workmode == "2") return "PowerMode";
  if (!trimBlanks(worklevel.value_or("")).empty() && workmode && workmode->find("PowerMode") != std::string::npos)
    return "PowerMode";
  // Other values are offered as they are stored, less the outer blanks. None or blank gives the
  // empty text, which forEachOptionGroup skips.
  return trimBlanks(workmode.value_or(""));
}

namespace {

struct OptionGroup {
  const char* key;
  const char* column;
};
// Sets the order of the groups in both option results. The keys must be spelt as
// forEachOptionGroup reports them: an option under a key that is not listed here does not reach
// the result.
constexpr OptionGroup kOptionGroups[] = {
    {"machineTypes", "machineType"}, {"types", "type"},       {"cpus", "cpu"},
    {"workStates", "workState"},     {"softoffs", "softoff"}, {"protocols", "ipProtocol"},
    {"workModes", "workmode"},       {"workers", "worker"},   {"vers", "ver"},
};

// All nine groups from one pass over the place's rows (the grid index holds
// every column they read), instead of nine grouped scans.
template <class OnRow>
void forEachOptionGroup(SqliteConnection& db, const std::string& table, const Where& base, bool counted,
                        OnRow&& onRow) {
  // The columns are read below by their number, 0 to 9, so a change to this list means changing
  // those numbers too. Column 7, worklevel, has no group of its own and only helps to name the
  // work mode.
  std::string sql = "SELECT machineType, type, cpu, workState, softoff, ipProtocol, workmode, worklevel, worker, ver"
                    " FROM " + table + " WHERE " + base.sql;
  auto st = db.prepare(sql);
  st.bindAll(base.args);
  auto present = [&](int col) {
    // The group's column is not null and its trimmed text is not empty.
    if (st.isNull(col)) return false;
    return !trimBlanks(st.getText(col)).empty();
  };
  while (st.step()) {
    const std::int64_t n = counted ? 1 : 0;
    auto text = [&](int col) { return trimBlanks(st.getText(col)); };
    if (present(0)) onRow("machineTypes", text(0), n);
    if (present(1)) onRow("types", text(1), n);
    if (present(2)) onRow("cpus", text(2), n);
    if (present(3)) onRow("workStates", text(3), n);
    if (present(4)) onRow("softoffs", text(4), n);
    if (present(5)) {
      auto v = text(5);
      if (v == "D") onRow("protocols", std::string("Yes"), n);
      if (v == "S") onRow("protocols", std::string("No"), n);
    }
    if (present(6)) {
      auto option = MachineLogDao::mapWorkModeToFilterOption(st.getOptText(6), st.getOptText(2), st.getOptText(7));
      if (!option.empty()) onRow("workModes", option, n);
    }
    if (present(8)) {
      auto v = text(8);
      // A worker is grouped under the part before its first dot: "ab.1" and "ab.2" both give "ab".
      // Without a dot the whole name is taken, and ".1" leaves nothing and is skipped. buildWhere
      // matches a chosen base name in the corresponding way.
      auto base = trimBlanks(std::string_view(v).substr(0, v.find('.')));
      if (!base.empty()) onRow("workers", base, n);
    }
    if (present(9)) onRow("vers", text(9), n);
  }
}

}  // namespace

Task<GridFilterOptionCounts> MachineLogDao::getGridFilterOptionCounts(std::optional<std::string> searchText) {
  // No filter is passed on purpose of scope: the counts cover all rows the place and search text
  // select, whichever options are ticked.
  Where base = buildWhere(currentPlaceIdForQueries(), searchText, nullptr);
  const std::string table = _table;
  auto job = _manager->run([table, base](SqliteConnection& db) {
    GridFilterOptionCounts out;
    // All groups are entered beforehand, so one without values is still in the result, with an
    // empty map.
    for (const auto& g : kOptionGroups) out.emplace_back(g.key, std::map<std::string, std::int64_t>{});
    forEachOptionGroup(db, table, base, true, [&](const std::string& key, const std::string& option, std::int64_t n) {
      for (auto& [k, m] : out)
        // Values that differ only in surrounding blanks are one option:
        // their counts add up.
        if (k == key) m[option] += n;
    });
    return out;
  });
  co_return co_await job;
}

Task<GridFilterOptions> MachineLogDao::getDistinctGridFilterOptions(std::optional<std::string> searchText) {
  Where base = buildWhere(currentPlaceIdForQueries(), searchText, nullptr);
  const std::string table = _table;
  auto job = _manager->run([table, base](SqliteConnection& db) {
    std::map<std::string, std::set<std::string>> sets;
    forEachOptionGroup(db, table, base, false,
                       [&](const std::string& key, const std::string& option, std::int64_t) { sets[key].insert(option); });
    GridFilterOptions out;
    for (const auto& g : kOptionGroups) {
      auto& s = sets[g.key];
      std::vector<std::string> list;
      if (std::string_view(g.key) == "workModes") {
        for (const char* first : {"NormalMode", "HighPerformanceMode", "PowerMode"}) {
          // The known modes come first in this fixed order and are erased from the set, so the
          // line that appends the rest does not repeat them. A set of "Custom", "NormalMode" and
          // "PowerMode" becomes "NormalMode", "PowerMode", "Custom".
          if (s.erase(first)) list.emplace_back(first);
        }
      }
      list.insert(list.end(), s.begin(), s.end());  // std::set orders by character code
      out.emplace_back(g.key, std::move(list));
    }
    return out;
  });
  co_return co_await job;
}

Task<MachineLogModel> MachineLogDao::selectById(std::int64_t id) {
  const std::string sql = "SELECT * FROM " + _table + " WHERE id = ? LIMIT 1";
  logger().info("要查询的SQL: " + sql);
  auto job = _manager->run([sql, id](SqliteConnection& db) {
    auto rows = readAll(db, sql, {id});
    // An unknown id is an error here, not an empty record; the exception reaches the caller
    // through the await. The lookup is by id alone, whatever the current place is.
    if (rows.empty()) throw DbError(fmt::format("no machine record with id {}", id));
    return std::move(rows.front());
  });
  co_return co_await job;
}

Task<std::optional<MachineLogModel>> MachineLogDao::selectOneByTime() {
  // Rising order with a limit of one gives the oldest record of the place. SQLite sorts NULL
  // before all values, so a row without updateAt would come first.
  const std::string sql = "SELECT * FROM " + _table + " WHERE placeId = ? ORDER BY updateAt ASC LIMIT 1";
  logger().info("查询最远一条时间的数据SQL: " + sql);
  auto place = currentPlaceIdForQueries();
  auto job = _manager->run([sql, place](SqliteConnection& db) -> std::optional<MachineLogModel> {
    auto rows = readAll(db, sql, {place});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
  co_return co_await job;
}

Task<std::vector<MachineLogModel>> MachineLogDao::getRandomMachineLogList(std::string action, int count,
                                                                          std::optional<std::string> ipSegment,
                                                                          std::optional<std::string> placeId) {
  Where w;
  w.add("placeId = ?");
  // A place given by the caller wins over the current one, and the same value limits the address
  // subquery below.
  const auto place = placeId ? *placeId : currentPlaceIdForQueries();
  w.args.emplace_back(place);
  // No segment, or an empty one, leaves the whole place open. The subquery reads tb_ip_parse,
  // which has to exist by then and is not created by ensureSchema here.
  if (ipSegment && !ipSegment->empty()) {
    // Each machine once, however often its address is stored as a target.
    w.add("ip IN (SELECT ip FROM tb_ip_parse WHERE placeId = ? AND ipSegment = ?)");
    w.args.emplace_back(place);
    w.args.emplace_back(*ipSegment);
  }
  // The three alternatives sit in one outer pair of brackets, so the place and segment still apply
  // to each. The cpu is compared as a whole here, while kHasZ83 looks for a part of it.
  if (action == "2") {
    w.add(
        "((softoff = '5' AND cpu IS NOT NULL AND cpu != 'Z83') OR (softoff = '4' AND workState = 'In_Idle' AND cpu = "
        "'Z83') OR (machineType IN ('antminer', '蚂蚁矿机') AND softoff = '1' AND workState = 'In_Idle'))");
  } else if (action == "1") {
    w.add("workState = 'In Work'");
  } else {
    // Any other action ends here with an empty list, and no query is run.
    co_return std::vector<MachineLogModel>{};
  }
  const std::string sql = "SELECT * FROM " + _table + " WHERE " + w.sql + " ORDER BY RANDOM() LIMIT ?";
  logger().info("要查询的随机SQL: " + sql);
  // SQLite takes a negative LIMIT as no limit at all, so a negative count is raised to 0. It is
  // added last because its question mark is the last in the statement.
  w.args.emplace_back(static_cast<std::int64_t>(std::max(0, count)));
  auto job = _manager->run([sql, args = std::move(w.args)](SqliteConnection& db) { return readAll(db, sql, args); });
  co_return co_await job;
}

// Reads the whole table, not only the current place. Each ghsspd is divided by 1000 and rounded to
// one decimal, so "13500" gives 13.5, and a missing value gives 0.
Task<std::vector<double>> MachineLogDao::getAllPowerAsc() {
  // Divided as real numbers: an integer text such as "110" must not give 0.
  const std::string sql = "SELECT ROUND(CAST(IFNULL(tml.ghsspd, 0) AS REAL) / 1000.0, 1) as power from " + _table +
                          " tml";
  auto listJob = _manager->run([sql](SqliteConnection& db) {
    std::vector<double> out;
    auto st = db.prepare(sql);
    while (st.step()) out.push_back(st.isNull(0) ? 0.0 : st.getReal(0));
    return out;
  });
  auto list = co_await listJob;
  logger().info("查询完毕");
  // The query has no ORDER BY; the rising order comes from this sort.
  std::sort(list.begin(), list.end());
  co_return list;
}

// Gives ghsspd undivided and unrounded, so "13500" stays 13500, again for the rows of all places.
// Here SQLite does the sorting.
Task<std::vector<double>> MachineLogDao::getAllPowerThsAsc() {
  // CAST reads the leading number of a text and gives 0 for anything else.
  const std::string sql = "SELECT CAST(IFNULL(tml.ghsspd, 0) AS REAL) AS power FROM " + _table +
                          " tml ORDER BY power ASC";
  auto listJob = _manager->run([sql](SqliteConnection& db) {
    std::vector<double> out;
    auto st = db.prepare(sql);
    while (st.step()) out.push_back(st.isNull(0) ? 0.0 : st.getReal(0));
    return out;
  });
  auto list = co_await listJob;
  logger().info("查询完毕");
  co_return list;
}

Task<std::int64_t> MachineLogDao::delMachineLogByPlaceId(std::string placeId) {
  const std::string sql = "DELETE FROM " + _table + " WHERE placeId = ?";
  auto job = _manager->run([sql, placeId](SqliteConnection& db) { return static_cast<std::int64_t>(db.run(sql, {placeId})); });
  std::int64_t n = 0;
  std::exception_ptr error;
  try {
    // The limit bounds how long the caller waits. When it runs out, the diagnostics line names the
    // place, the error is thrown on and the success line below is not written.
    n = co_await job.within(timeLimit, "delMachineLogByPlaceId timed out after 15s");
  } catch (const TimeoutError& e) {
    logDiagDb("delMachineLogByPlaceId", fmt::format("placeId={} {}", placeId, e.what()));
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
  logger().info(fmt::format("删除 MachineLog 成功, 数量: [{}] placeId: [{}]", n, placeId));
  co_return n;
}

// Empties the table for all places but keeps the table and its indexes. As the id is
// autoincrement, later rows go on from the highest id used so far and old ids do not come back.
Task<void> MachineLogDao::cleanMachineLog() {
  const std::string sql = "DELETE FROM " + _table;
  auto job = _manager->run([sql](SqliteConnection& db) { db.run(sql); });
  std::exception_ptr error;
  try {
    co_await job.within(timeLimit, "cleanMachineLog timed out after 15s");
  } catch (const TimeoutError& e) {
    logDiagDb("cleanMachineLog", e.what());
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quelt
