/*
 * Keeps scan targets in one SQLite table whose name is fixed at construction. The operations build
 * their SQL and values on the caller's side, pass a lambda to the manager's run() and await the
 * job it returns; the lambdas carry their own values and do not reach back into this object.
 * Listing, batch saving and segment replacement wait at most timeLimit, while schema creation,
 * deletion and counting wait without one. The table has to exist before the other operations run,
 * so ensureSchema() comes first on a new database.
 */
#include "core/db/scan_ip_dao.h"

#include <fmt/format.h>

#include "core/db/db_support.h"
#include "core/utils/log/logger.h"

namespace quelt {

ScanIpDao::ScanIpDao(std::shared_ptr<HiDBManager> manager, std::string tableName)
    : _manager(std::move(manager)), _table(std::move(tableName)) {}

Task<void> ScanIpDao::ensureSchema() {
  const std::string t = _table;
  auto job = _manager->run([t](SqliteConnection& db) {
    // SQLite cannot bind an identifier as a parameter, so the table name is joined into the text
    // here and in the other statements; the values are bound.
    db.exec("create table if not exists " + t +
            " (id integer primary key autoincrement, placeId text, ipSegment text, ip text, port integer);");
    // The index serves both filters used below: placeId alone, and placeId with ipSegment. Despite
    // its name it does not hold the ip column.
    db.exec("create index if not exists " + t + "_placeId_ip_idx on " + t + " (placeId, ipSegment);");
  });
  co_await job;
}

Task<void> ScanIpDao::saveBatchScanIp(std::vector<ScanIpModel> targets) {
  // Taken before the vector is moved into the job, because the log lines after it still need the
  // count.
  const std::size_t n = targets.size();
  logger().info(fmt::format("准备保存{}, 数量: [{}], 开始计时 ... ", _table, n));
  const auto started = std::chrono::steady_clock::now();
  const std::string t = _table;
  auto job = _manager->run([t, targets = std::move(targets)](SqliteConnection& db) {
    auto st = db.prepare("INSERT INTO " + t + " (id, placeId, ipSegment, ip, port) VALUES (NULL, ?, ?, ?, ?)");
    // With 250 rows `from` is 0, 100 and 200, giving slices of 100, 100 and 50. A failure in the
    // third slice rolls back that slice only; the first 200 rows stay. An empty list opens no
    // transaction.
    for (std::size_t from = 0; from < targets.size(); from += 100) {
      SqliteTransaction tx(db);
      for (std::size_t i = from; i < std::min(targets.size(), from + 100); ++i) {
        const auto& x = targets[i];
        st.reset();
        st.bindAll({dbText(x.placeId), dbText(x.ipSegment), dbText(x.ip), dbInt(x.port)});
        // An INSERT yields no rows, so the first step() does the work and ends the loop. A failure
        // throws from here, and the transaction's destructor rolls back.
        while (st.step()) {
        }
      }
      tx.commit();
    }
  });
  std::exception_ptr error;
  try {
    co_await job.within(timeLimit, "saveBatchScanIp timed out after 15s");
  } catch (const TimeoutError& e) {
    logDiagDb("saveBatchScanIp", fmt::format("count={} {}", n, e.what()));
    error = std::current_exception();
  }
  // Rethrown so that the caller sees the time-out and the success line below is skipped. Only
  // time-outs are logged here; other errors pass straight through.
  if (error) std::rethrow_exception(error);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logger().info(fmt::format("保存数据完毕, 数量: [{}], 共计耗时: [{}]ms ", n, ms));
}

// Two segments give "placeId = ? AND ipSegment IN (?, ?)" with three arguments. An empty list adds
// no segment filter and so selects the whole place.
ScanIpDao::ListQuery ScanIpDao::listQuery(const std::vector<std::string>& segments, const std::string& placeId) const {
  ListQuery q{"SELECT * FROM " + _table + " WHERE placeId = ?", DbArgs{placeId}};
  if (!segments.empty()) {
    q.sql += " AND ipSegment IN (";
    for (std::size_t i = 0; i < segments.size(); ++i) {
      q.sql += i ? ", ?" : "?";
      // Arguments are bound by position, so they must be appended in the order of their question
      // marks: placeId first, then the segments.
      q.args.emplace_back(segments[i]);
    }
    q.sql += ")";
  }
  q.sql += " ORDER BY id ASC LIMIT 9999999 OFFSET 0";
  logger().info("getScanIpList 准备执行的SQL: " + q.sql);
  return q;
}

// Runs inside a job and is static, so both forms of getScanIpList() can use it without capturing
// the object. Rows reach the model by column name through JSON.
std::vector<ScanIpModel> ScanIpDao::readList(SqliteConnection& db, const ListQuery& query) {
  std::vector<ScanIpModel> out;
  auto st = db.prepare(query.sql);
  st.bindAll(query.args);
  while (st.step()) out.push_back(ScanIpModel::fromJson(st.rowAsJson()));
  return out;
}

Task<std::vector<ScanIpModel>> ScanIpDao::getScanIpList(std::vector<std::string> segments, std::string placeId) {
  ListQuery query = listQuery(segments, placeId);
  auto job = _manager->run([query = std::move(query)](SqliteConnection& db) { return readList(db, query); });
  co_return co_await job.within(timeLimit, "getScanIpList timed out after 15s");
}

Task<std::int64_t> ScanIpDao::delScanIp(std::string placeId, std::optional<std::string> ipSegment) {
  std::string sql = "DELETE FROM " + _table + " WHERE placeId = ?";
  DbArgs args{placeId};
  // Text for the log line only; the statement itself uses the bound values.
  std::string condition = "placeId = " + placeId;
  if (ipSegment) {
    sql += " AND ipSegment = ?";
    args.emplace_back(*ipSegment);
    condition += " and ipSegment = " + *ipSegment;
  }
  auto job = _manager->run([sql, args](SqliteConnection& db) { return static_cast<std::int64_t>(db.run(sql, args)); });
  auto n = co_await job;
  logger().info(fmt::format("删除 ScanIp 成功, 数量: [{}] 条件  [{}]", n, condition));
  co_return n;
}

Task<ScanIpDao::SegmentWrite> ScanIpDao::replaceSegmentTargets(std::string placeId,
                                                               std::optional<std::string> replaced,
                                                               TargetSource source) {
  const auto started = std::chrono::steady_clock::now();
  const std::string t = _table;
  auto job = _manager->run([t, placeId, replaced, source = std::move(source)](SqliteConnection& db) {
    // Expanded before the transaction begins: nothing is held while it runs,
    // and a source that fails has written nothing.
    const std::vector<ScanIpModel> targets = source();
    SegmentWrite out;
    SqliteTransaction tx(db);
    // placeId limits the deletion only. The inserted rows carry the placeId and ipSegment that the
    // source put into them.
    if (replaced) {
      out.removed = db.run("DELETE FROM " + t + " WHERE placeId = ? AND ipSegment = ?", {placeId, *replaced});
    }
    auto st = db.prepare("INSERT INTO " + t + " (id, placeId, ipSegment, ip, port) VALUES (NULL, ?, ?, ?, ?)");
    for (const auto& x : targets) {
      st.reset();
      st.bindAll({dbText(x.placeId), dbText(x.ipSegment), dbText(x.ip), dbInt(x.port)});
      while (st.step()) {
      }
    }
    tx.commit();
    // Each insert either succeeded or threw before this point, so the source's size is the number
    // of rows added.
    out.added = static_cast<std::int64_t>(targets.size());
    return out;
  });
  std::exception_ptr error;
  SegmentWrite done;
  try {
    done = co_await job.within(timeLimit, "replaceSegmentTargets timed out after 15s");
  } catch (const TimeoutError& e) {
    logDiagDb("replaceSegmentTargets", fmt::format("placeId={} {}", placeId, e.what()));
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logger().info(fmt::format("网段IP写入完毕, 删除: [{}], 新增: [{}], 共计耗时: [{}]ms ", done.removed, done.added, ms));
  co_return done;
}

Task<std::int64_t> ScanIpDao::selectCount(std::string ipSegment, std::string placeId) {
  // The parameters are bound as placeId, then ipSegment, the reverse of this method's argument
  // order.
  const std::string sql = "select COUNT(1) as count from " + _table + " where placeId = ? and ipSegment = ?";
  logger().info("ScanIpDao selectCount sql = [" + sql + "] ");
  auto job = _manager->run([sql, placeId, ipSegment](SqliteConnection& db) {
    auto rows = db.query(sql, {placeId, ipSegment});
    return rows.empty() ? std::int64_t{0} : rows.front()["count"].get<std::int64_t>();
  });
  co_return co_await job;
}

}  // namespace quelt
