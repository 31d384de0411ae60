/*
 * Opens real SQLite files through DbService and then inspects them over a separate connection, so
 * the checks see what is on disk and not what the service holds in memory. Every test begins and
 * ends with an empty support directory, while restart() keeps the files and drops only the manager
 * and the key. The tests follow a database file through its life: creation, upgrade of older
 * tables, shared or failed opening, refusal of unusable files, and checkpoints under steady
 * writing.
 */
#include "core/service/db_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/platform/app_dirs.h"
#include "core/db/db_support.h"
#include "core/platform/secret_store.h"

using namespace quelt;

namespace {

class DbServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { wipe(); }
  void TearDown() override { wipe(); }
  // The directory goes last: the manager is dropped and the database thread drained first, so no
  // queued work touches files that are being deleted.
  void wipe() {
    HiDBManager::resetForTests();
    DbThread::shared().drain();
    SecretStore::instance().resetForTests(false);
    std::filesystem::remove_all(applicationSupportPath());
  }
  std::filesystem::path dbPath() { return applicationSupportPath() / "machine_log_table.db"; }
  // A fresh process: no manager, no key in memory.
  void restart() {
    HiDBManager::resetForTests();
    DbThread::shared().drain();
    SecretStore::instance().resetForTests(false);
  }
  std::vector<nlohmann::ordered_json> sql(const std::string& s) {
    SqliteConnection c(dbPath());
    return c.query(s);
  }
  // Turns the schema and the rows of the three tables into one text. Fixed ordering and
  // ordered_json make equal databases give equal strings, so two states can be compared, or
  // edited, as plain text.
  std::string snapshot() {
    std::string out;
    for (auto& r : sql("SELECT type, name, sql FROM sqlite_master ORDER BY name")) out += r.dump() + "\n";
    for (const char* t : {"tb_machine_log", "tb_ip_parse", "tb_login_credentials"})
      for (auto& r : sql(std::string("SELECT * FROM ") + t + " ORDER BY id")) out += r.dump() + "\n";
    return out;
  }
};

}  // namespace

TEST_F(DbServiceTest, FirstStartCreatesAnOwnerOnlyFileWithAllTables) {
  DbService service;
  blockOn(service.init());
  ASSERT_TRUE(service.machineDao && service.ipDao && service.loginCredentialsDao);
  struct stat st {};
  ASSERT_EQ(stat(dbPath().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto names = sql("SELECT name FROM sqlite_master");
  std::set<std::string> n;
  for (auto& r : names) n.insert(r["name"].get<std::string>());
  for (const char* want : {"tb_machine_log", "tb_ip_parse", "tb_login_credentials", "tb_machine_log_dna_idx",
                           "tb_machine_log_ip_idx", "tb_ip_parse_placeId_ip_idx", "tb_login_credentials_machineType_idx"})
    EXPECT_TRUE(n.count(want)) << want;
  // The file carries no schema version: user_version stays at SQLite's default of 0.
  EXPECT_EQ(sql("PRAGMA user_version").front()["user_version"], 0);
}

TEST_F(DbServiceTest, OlderSchemaUpgradesInPlaceKeepingRowsAndASecondStartChangesNothing) {
  std::filesystem::create_directories(applicationSupportPath());
  {
    // Scoped so that this connection is gone before the service opens the same file.
    SqliteConnection old(dbPath());
    old.exec("create table tb_machine_log (id integer primary key autoincrement, placeId text, ip text, dna text, "
             "ghsspd text, updateAt integer)");
    old.exec("insert into tb_machine_log (placeId, ip, dna, ghsspd, updateAt) values ('p1', '10.0.0.1', 'D1', '95.5', 17)");
    old.exec("insert into tb_machine_log (placeId, ip, dna) values ('p1', '10.0.0.2', 'D2')");
    old.exec("create table tb_login_credentials (id integer primary key autoincrement, machineType text, username "
             "text, password text)");
    old.exec("insert into tb_login_credentials (machineType, username, password) values ('2', 'root', 'OldClearPw')");
  }
  {
    DbService service;
    blockOn(service.init());
  }
  auto cols = sql("PRAGMA table_info(tb_machine_log)");
  ASSERT_EQ(cols.size(), MachineLogModel::kColumnCount);
  std::vector<std::string> added;
  // The old table fills indexes 0 to 5, id to updateAt, so what the upgrade added starts at 6. The
  // order is checked too, because added columns are appended in the order they are created.
  for (std::size_t i = 6; i < 14; ++i) added.push_back(cols[i]["name"].get<std::string>());
  EXPECT_EQ(added, (std::vector<std::string>{"worker", "execType", "cpu", "worklevel", "machineType", "rawLog", "bar",
                                             "workState"}));
  auto rows = sql("SELECT ip, ghsspd, updateAt, workState FROM tb_machine_log ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["ghsspd"], "95.5");
  EXPECT_EQ(rows[0]["updateAt"], 17);
  // A row that existed before the upgrade gets NULL in a new column, not an empty string.
  EXPECT_TRUE(rows[1]["workState"].is_null());
  auto login = sql("SELECT * FROM tb_login_credentials");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_TRUE(login[0].contains("placeId"));
  // The password was inserted in the clear; init() must have replaced it with its protected form
  // in the same row.
  EXPECT_TRUE(SecretStore::isProtected(login[0]["password"].get<std::string>()));

  // Taken after the first upgrade, so it holds the protected password. Were a later start to
  // protect it again with a different result, the final comparison would fail.
  const auto before = snapshot();
  restart();
  {
    DbService again;
    blockOn(again.init());
    // The upgraded credential has a null placeId, so no place owns it until migrateToPlace()
    // assigns it. Reading "OldClearPw" afterwards also shows that the key survived restart(), and
    // the repeated migration must change nothing.
    EXPECT_EQ(blockOn(again.loginCredentialsDao->getLoginCredentialsListByPlaceId("p1")).size(), 0u);
    blockOn(again.loginCredentialsDao->migrateToPlace("p1"));
    EXPECT_EQ(blockOn(again.loginCredentialsDao->getLoginCredentialsByPlace("2", "p1")).password, "OldClearPw");
    blockOn(again.loginCredentialsDao->migrateToPlace("p1"));
  }
  restart();
  {
    DbService third;
    blockOn(third.init());
  }
  // Apart from the place the credential was moved to, nothing changed.
  auto after = snapshot();
  auto moved = before;
  // The log rows already have placeId "p1", so the first null placeId in the text is the
  // credential's.
  auto pos = moved.find("\"placeId\":null");
  ASSERT_NE(pos, std::string::npos);
  moved.replace(pos, std::string("\"placeId\":null").size(), "\"placeId\":\"p1\"");
  EXPECT_EQ(after, moved);
}

TEST_F(DbServiceTest, ManagerOpensOncePerFileAndAFailedOpeningCanBeRetried) {
  // Something that is not a database file stands in the way.
  std::filesystem::create_directories(dbPath());
  // A directory at the file's path makes the opening fail. The failure must not be remembered,
  // since the same name is requested again below.
  EXPECT_ANY_THROW(blockOn(HiDBManager::instance("machine_log_table")));
  std::filesystem::remove_all(dbPath());

  // Two requests issued back to back share one opening.
  auto both = [&]() -> Task<bool> {
    // Both tasks are started before either is awaited, and the names with and without ".db" must
    // lead to the same manager.
    auto a = startTask(HiDBManager::instance("machine_log_table"));
    auto b = startTask(HiDBManager::instance("machine_log_table.db"));
    auto ma = co_await a;
    auto mb = co_await b;
    co_return ma == mb && ma->path() == dbPath();
  };
  EXPECT_TRUE(blockOn(both()));
  EXPECT_TRUE(std::filesystem::exists(dbPath()));
}

TEST_F(DbServiceTest, AnExistingFileKeepsItsModeAndAnUnusableOneFailsStartUpUntouched) {
  std::filesystem::create_directories(applicationSupportPath());
  const auto path = dbPath();
  struct stat st {};

  // The operator's own mode stays.
  {
    SqliteConnection made(path);
    made.exec("create table t (x)");
  }
  ::chmod(path.c_str(), 0640);
  {
    DbService service;
    blockOn(service.init());
  }
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  struct Case {
    const char* name;
    std::function<void()> make;
    const char* saying;
  };
  // The second case works on what the first left behind: a file full of 'x', now with mode 0400.
  // The missing write permission must therefore be reported ahead of the unreadable content.
  const std::vector<Case> cases = {
      {"not a database", [&] { std::ofstream(path, std::ios::binary) << std::string(8192, 'x'); }, "not a readable database"},
      {"read-only", [&] { ::chmod(path.c_str(), 0400); }, "cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "read-only" && ::geteuid() == 0) continue;  // root writes everything
    restart();
    // Side files left by the service above would otherwise take part in the next opening;
    // restart() has to release the database before they are removed.
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    c.make();
    // Size and mode are read after make(), so a difference later can only come from the failed
    // start.
    const auto before = std::filesystem::file_size(path);
    ::stat(path.c_str(), &st);
    const auto mode = st.st_mode & 0777;
    DbService service;
    try {
      blockOn(service.init());
      ADD_FAILURE() << "start-up went on";
    } catch (const DbError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.saying), std::string::npos) << what;
      EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
    }
    EXPECT_EQ(std::filesystem::file_size(path), before);
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, mode);
    ::chmod(path.c_str(), 0600);
  }
}

TEST_F(DbServiceTest, TheLogIsCopiedBackWhileSavesKeepComing) {
  DbService service;
  blockOn(service.init());
  auto manager = service.machineDao->manager();
  // Lowers the threshold to 1 MiB, which about four batches of the size below exceed.
  manager->setWalCheckpointBytesForTests(1 << 20);
  // Batches back to back, never the quiet moment the copy otherwise waits
  // for; the log must be copied back meanwhile all the same. (Bounded at
  // 200 MB, which a log growing without limit would reach.)
  setCurrentPlaceIdSource([] { return std::string("p"); });
  const std::string raw(3000, 'r');
  int n = 0;
  std::int64_t written = 0;
  while (manager->checkpointsForTests() == 0 && written < 200LL * 1024 * 1024) {
    std::vector<MachineLogModel> batch;
    for (int i = 0; i < 100; ++i, ++n) {
      MachineLogModel m;
      m.placeId = "p";
      m.ip = "127.1." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
      m.dna = "dna" + std::to_string(n);
      m.rawLog = raw;
      batch.push_back(std::move(m));
    }
    blockOn(service.machineDao->saveBatchMachineLog(std::move(batch)));
    // An estimate of 3000 bytes of rawLog plus 100 for the rest of each row, so 310000 per batch;
    // without a checkpoint the loop gives up after 677 batches.
    written += 100 * 3100;
  }
  // The source is process-wide and would otherwise stay set for later tests.
  setCurrentPlaceIdSource(nullptr);
  EXPECT_GT(manager->checkpointsForTests(), 0) << "no checkpoint after " << written << " bytes";
}
