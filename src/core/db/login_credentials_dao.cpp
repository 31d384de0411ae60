/*
 * Keeps web logins in one table, with passwords sealed by SecretStore before they are written and
 * opened again when rows are read. Each method copies the table name or the finished SQL into a
 * job for HiDBManager::run, so the SQLite work happens on the database thread and the coroutine
 * goes on with its result. The two reading methods get a Read back and log its problems after the
 * await. ensureSchema has to come first: the other statements need the table, and some of them the
 * placeId column.
 */
#include "core/db/login_credentials_dao.h"

#include <fmt/format.h>

#include "core/platform/secret_store.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

// Runs on the database thread: rows into records, passwords opened. A
// password that cannot be opened (its key is not available) is reported and
// given as none, so the operator can enter it again; the row itself, with
// the password as stored, stays.
std::vector<LoginCredentialsModel> readRows(SqliteConnection& db, const std::string& sql, const DbArgs& args,
                                            std::vector<std::string>& problems) {
  std::vector<LoginCredentialsModel> out;
  auto st = db.prepare(sql);
  st.bindAll(args);
  while (st.step()) {
    auto m = LoginCredentialsModel::fromJson(st.rowAsJson());
    if (m.password) {
      try {
        m.password = SecretStore::instance().reveal(*m.password);
      } catch (const ProtectionError& e) {
        problems.push_back(fmt::format("LoginCredentials id [{}]: {}", m.id.value_or(0), e.what()));
        SecretStore::instance().noteUnreadable(fmt::format("web login {}", m.id.value_or(0)));
        m.password.reset();
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// What a reading job hands back: the rows together with the texts of the passwords that failed, so
// that one bad password costs neither the row nor the rest of the list.
struct Read {
  std::vector<LoginCredentialsModel> rows;
  std::vector<std::string> problems;
};

void reportProblems(const std::vector<std::string>& problems) {
  for (const auto& p : problems) logger().error("读取登录密码失败: " + p);
}

}  // namespace

// The table name is joined into the SQL text and into the index name without quotes, since SQLite
// cannot bind a name; it has to be a plain identifier.
LoginCredentialsDao::LoginCredentialsDao(std::shared_ptr<HiDBManager> manager, std::string tableName)
    : _manager(std::move(manager)), _table(std::move(tableName)) {}

Task<void> LoginCredentialsDao::ensureSchema() {
  const std::string t = _table;
  auto job = _manager->run([t](SqliteConnection& db) {
    db.exec("create table if not exists " + t +
            " (id integer primary key autoincrement, machineType text, username text, password text);");
    db.exec("create index if not exists " + t + "_machineType_idx on " + t + " (machineType);");
    // The creation statement has no placeId, so this step runs on a new table as well as on an
    // older one. Rows already there get NULL, which is what migrateToPlace looks for.
    if (!db.hasColumn(t, "placeId")) db.exec("ALTER TABLE " + t + " ADD COLUMN placeId text");
  });
  co_await job;
}

Task<std::int64_t> LoginCredentialsDao::protectStoredPasswords() {
  const std::string t = _table;
  auto job = _manager->run([t](SqliteConnection& db) {
    std::vector<std::pair<std::int64_t, std::string>> clear;
    {
      // The inner block ends this SELECT before the table it walks is updated.
      auto st = db.prepare("SELECT id, password FROM " + t + " WHERE password IS NOT NULL");
      while (st.step()) {
        auto pw = st.getText(1);
        if (!SecretStore::isProtected(pw)) clear.emplace_back(st.getInt(0), pw);
      }
    }
    if (clear.empty()) return std::int64_t{0};
    // Sealed before anything is written, so a failure leaves every row as it was.
    std::vector<std::pair<std::int64_t, std::string>> sealed;
    for (auto& [id, pw] : clear) sealed.emplace_back(id, SecretStore::instance().protect(pw));
    // One transaction covers all the updates, so the single commit below makes them lasting
    // together.
    SqliteTransaction tx(db);
    auto up = db.prepare("UPDATE " + t + " SET password = ? WHERE id = ?");
    for (auto& [id, pw] : sealed) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
      // round starts with a reset.
      up.reset();
      up.bindAll({pw, id});
      while (up.step()) {
      }
    }
    tx.commit();
    return static_cast<std::int64_t>(sealed.size());
  });
  auto n = co_await job;
  if (n > 0) logger().info(fmt::format("已加密保存旧的明文登录密码, 共 [{}] 条", n));
  co_return n;
}

Task<std::vector<LoginCredentialsModel>> LoginCredentialsDao::getLoginCredentialsListByPlaceId(std::string placeId) {
  const std::string sql = "select * from " + _table + " where placeId = ? order by id desc";
  logger().info("getLoginCredentialsListByPlaceId SQL: " + sql + ", placeId: " + placeId);
  auto job = _manager->run([sql, placeId](SqliteConnection& db) {
    Read r;
    r.rows = readRows(db, sql, {placeId}, r.problems);
    return r;
  });
  auto r = co_await job;
  reportProblems(r.problems);
  co_return std::move(r.rows);
}

Task<LoginCredentialsModel> LoginCredentialsDao::getLoginCredentialsByPlace(std::string machineType,
                                                                            std::string placeId) {
  // Newest first: when a place holds two rows of one family, the last saved wins.
  const std::string sql = "select * from " + _table + " where placeId = ? and machineType = ? order by id desc limit 1";
  logger().info("getLoginCredentialsByPlace SQL: " + sql + ", placeId: " + placeId + ", machineType: " + machineType);
  auto job = _manager->run([sql, placeId, machineType](SqliteConnection& db) {
    Read r;
    r.rows = readRows(db, sql, {placeId, machineType}, r.problems);
    return r;
  });
  auto r = co_await job;
  reportProblems(r.problems);
  co_return r.rows.empty() ? LoginCredentialsModel{} : std::move(r.rows.front());
}

Task<std::int64_t> LoginCredentialsDao::saveLoginCredentials(LoginCredentialsModel model) {
  // The sealed text overwrites the clear one before the model is captured, so the job carries only
  // the sealed form. A model without a password skips this.
  if (model.password) model.password = SecretStore::instance().protect(*model.password);
  const std::string sql = "INSERT INTO " + _table + " (placeId, machineType, username, password) VALUES (?, ?, ?, ?)";
  auto job = _manager->run([sql, model](SqliteConnection& db) {
    db.run(sql, {dbText(model.placeId), dbText(model.machineType), dbText(model.username), dbText(model.password)});
    // Read inside the same job: jobs run one after another on this connection, so no other insert
    // can slip in and change the id.
    return db.lastInsertId();
  });
  auto id = co_await job;
  logger().info(fmt::format("保存 LoginCredentials 成功, id: [{}]", id));
  co_return id;
}

Task<std::int64_t> LoginCredentialsDao::delLoginCredentialsById(std::int64_t id) {
  const std::string sql = "DELETE FROM " + _table + " WHERE id = ?";
  auto job = _manager->run([sql, id](SqliteConnection& db) { return static_cast<std::int64_t>(db.run(sql, {id})); });
  auto n = co_await job;
  logger().info(fmt::format("删除 LoginCredentials 成功, id: [{}], 数量: [{}]", id, n));
  co_return n;
}

Task<void> LoginCredentialsDao::migrateToPlace(std::string placeId) {
  // Touches only rows that have no place yet, so a second call leaves those already assigned where
  // they are, even when it names another place.
  const std::string sql = "UPDATE " + _table + " SET placeId = ? WHERE placeId IS NULL";
  auto job = _manager->run([sql, placeId](SqliteConnection& db) { return db.run(sql, {placeId}); });
  auto n = co_await job;
  if (n > 0) logger().info(fmt::format("迁移 LoginCredentials 旧数据到场地 [{}], 共 [{}] 条", placeId, n));
}

}  // namespace quelt
