/*
 * Runs the scan-target and login-credential DAOs against a database in the fixture's own
 * directory, one test fixture per DAO. Each fixture builds its DAO on the inherited manager and
 * creates the schema before the test body starts, and blockOn waits for every DAO call, so the
 * steps of a test run strictly in order. The login fixture also depends on the process-wide
 * SecretStore, which it resets and initialises before use and resets again afterwards. Besides
 * reading rows back through the DAO, the login tests search the raw files on disk for passwords in
 * the clear.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/db/db_test_support.h"
#include "core/db/login_credentials_dao.h"
#include "core/db/scan_ip_dao.h"
#include "core/platform/secret_store.h"

using namespace quelt;
using quelt::test::DbFixture;

namespace {

class ScanIpDaoTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    ipDao = std::make_unique<ScanIpDao>(manager);
    blockOn(ipDao->ensureSchema());
  }
  ScanIpModel target(std::string placeId, std::string seg, std::string ip) {
    ScanIpModel t;
    t.placeId = std::move(placeId);
    t.ipSegment = std::move(seg);
    t.ip = std::move(ip);
    t.port = 4028;
    // Set so that the read-back can show the field is dropped on save: the list test expects
    // httpPassword to have no value.
    t.httpPassword = "never stored";
    return t;
  }
  std::unique_ptr<ScanIpDao> ipDao;
};

class LoginDaoTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    // The store is a singleton, so whatever an earlier test left in it has to go before it is
    // initialised in this test's directory.
    SecretStore::instance().resetForTests(false);
    SecretStore::instance().initBlocking(dir.path());
    loginDao = std::make_unique<LoginCredentialsDao>(manager);
    blockOn(loginDao->ensureSchema());
  }
  void TearDown() override {
    // The store outlives the fixture, so it must not carry this test's state into the next one.
    SecretStore::instance().resetForTests(false);
    DbFixture::TearDown();
  }
  LoginCredentialsModel login(std::optional<std::string> placeId, std::string type, std::string user, std::string pw) {
    LoginCredentialsModel m;
    m.placeId = std::move(placeId);
    m.machineType = std::move(type);
    m.username = std::move(user);
    m.password = std::move(pw);
    return m;
  }
  // Drains the database thread first so that queued work is done before the files are read. The
  // result joins every file in the directory, in no particular order, so it only serves to search
  // for a piece of text.
  std::string allDatabaseBytes() {
    DbThread::shared().drain();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }
  std::unique_ptr<LoginCredentialsDao> loginDao;
};

}  // namespace

TEST_F(ScanIpDaoTest, SavesListsCountsAndDeletesTargetsAsPlainValues) {
  std::vector<ScanIpModel> batch;
  // Indexes 0 to 199 go to one segment and 200 to 249 to the other, giving 200 and 50 rows. The
  // quotes in the place and segment names would break any SQL that pasted them in as text.
  for (int i = 0; i < 250; ++i) batch.push_back(target("p'1", i < 200 ? "seg'A" : "segB", "127.0.0." + std::to_string(i)));
  batch.push_back(target("other", "seg'A", "127.9.9.9"));
  blockOn(ipDao->saveBatchScanIp(batch));
  blockOn(ipDao->saveBatchScanIp({}));

  // An empty segment list means no segment filter, so all 250 rows of the place come back, but not
  // the row of the other place.
  auto all = blockOn(ipDao->getScanIpList({}, "p'1"));
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all.front().ip, "127.0.0.0");
  EXPECT_EQ(all.front().port, 4028);
  EXPECT_FALSE(all.front().httpPassword.has_value());
  EXPECT_LT(*all.front().id, *all.back().id);
  EXPECT_EQ(blockOn(ipDao->getScanIpList({"segB"}, "p'1")).size(), 50u);
  EXPECT_EQ(blockOn(ipDao->getScanIpList({"seg'A", "segB"}, "p'1")).size(), 250u);
  // The text is compared as a segment name, which no row has. Were it read as SQL, the condition
  // would hold for every row.
  EXPECT_TRUE(blockOn(ipDao->getScanIpList({"' OR '1'='1"}, "p'1")).empty());
  EXPECT_EQ(blockOn(ipDao->selectCount("seg'A", "p'1")), 200);

  // Deletion returns the number of rows removed. With a segment only its 50 rows go; without one,
  // the remaining 200 of the place go, while the other place keeps its row.
  EXPECT_EQ(blockOn(ipDao->delScanIp("p'1", std::string("segB"))), 50);
  EXPECT_EQ(blockOn(ipDao->delScanIp("nowhere")), 0);
  EXPECT_EQ(blockOn(ipDao->delScanIp("p'1")), 200);
  EXPECT_EQ(blockOn(ipDao->getScanIpList({}, "other")).size(), 1u);
}

TEST_F(ScanIpDaoTest, ASegmentIsReplacedWholeOrNotAtAll) {
  blockOn(ipDao->saveBatchScanIp({target("p", "old", "127.0.0.1"), target("p", "old", "127.0.0.2"),
                                  target("p", "kept", "127.0.0.3"), target("q", "old", "127.0.0.4")}));
  // The order is old, new and kept in place p, then old in place q. The last two stand for rows a
  // replacement must not touch, so they stay at 1 throughout.
  auto counts = [&] {
    return std::vector<std::int64_t>{blockOn(ipDao->selectCount("old", "p")), blockOn(ipDao->selectCount("new", "p")),
                                     blockOn(ipDao->selectCount("kept", "p")), blockOn(ipDao->selectCount("old", "q"))};
  };
  // A source that fails writes nothing and removes nothing.
  EXPECT_THROW(blockOn(ipDao->replaceSegmentTargets("p", std::string("old"),
                                                    []() -> std::vector<ScanIpModel> { throw std::runtime_error("x"); })),
               std::runtime_error);
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 0, 1, 1}));

  auto written = blockOn(ipDao->replaceSegmentTargets("p", std::string("old"), [this] {
    return std::vector<ScanIpModel>{target("p", "new", "127.0.1.1"), target("p", "new", "127.0.1.2"),
                                    target("p", "new", "127.0.1.3")};
  }));
  // Both old rows of p make way for three new ones, so the counts go from {2, 0, 1, 1} to {0, 3,
  // 1, 1}.
  EXPECT_EQ(written.removed, 2);
  EXPECT_EQ(written.added, 3);
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 3, 1, 1}));
  // Without a text to replace, the rows are added beside what is there.
  blockOn(ipDao->replaceSegmentTargets("p", std::nullopt, [this] {
    return std::vector<ScanIpModel>{target("p", "new", "127.0.1.1")};
  }));
  // The added row has the same place, segment and address as an existing one and still counts, 3 +
  // 1 = 4: duplicates are not merged.
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 4, 1, 1}));
}

TEST_F(LoginDaoTest, NewestRowWinsAndMissingRowsGiveAnEmptyRecord) {
  blockOn(loginDao->saveLoginCredentials(login("p1", "2", "old", "pw-old")));
  auto newest = blockOn(loginDao->saveLoginCredentials(login("p1", "2", "new", "pw-new")));
  blockOn(loginDao->saveLoginCredentials(login("p1", "1", "orv", "pw-orv")));

  auto one = blockOn(loginDao->getLoginCredentialsByPlace("2", "p1"));
  EXPECT_EQ(one.id, newest);
  EXPECT_EQ(one.username, "new");
  EXPECT_EQ(one.password, "pw-new");
  // A place without a match yields a default-constructed record, not an error, so callers have to
  // check the id to tell them apart.
  EXPECT_EQ(blockOn(loginDao->getLoginCredentialsByPlace("2", "p2")), LoginCredentialsModel{});
  auto list = blockOn(loginDao->getLoginCredentialsListByPlaceId("p1"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front().username, "orv");  // newest first
  // Saving adds a row and leaves earlier ones alone, so removing the newest brings the older login
  // back.
  EXPECT_EQ(blockOn(loginDao->delLoginCredentialsById(newest)), 1);
  EXPECT_EQ(blockOn(loginDao->getLoginCredentialsByPlace("2", "p1")).username, "old");
}

TEST_F(LoginDaoTest, PasswordsAreProtectedAtRestAndNeverStoredWithoutAKey) {
  blockOn(loginDao->saveLoginCredentials(login("p1", "2", "root", "Cl3arTextPassw0rd")));
  // An earlier store left one in the clear, without a place.
  onDb([](SqliteConnection& db) {
    // Written with plain SQL, past the DAO, so the password is stored unprotected and placeId
    // stays null.
    db.run("INSERT INTO tb_login_credentials (machineType, username, password) VALUES ('1', 'legacy', 'LegacyPassw0rd')");
  });
  EXPECT_EQ(blockOn(loginDao->getLoginCredentialsByPlace("1", "p1")).id, std::nullopt);
  blockOn(loginDao->migrateToPlace("p1"));
  // Only rows without a place move. Had this second call taken the row from p1, the next lookup
  // would find nothing.
  blockOn(loginDao->migrateToPlace("p2"));  // nothing left to move
  EXPECT_EQ(blockOn(loginDao->getLoginCredentialsByPlace("1", "p1")).password, "LegacyPassw0rd");

  // Only the legacy row counts, as the other was protected when it was saved. The second run finds
  // nothing left to do, so the step can be repeated.
  EXPECT_EQ(blockOn(loginDao->protectStoredPasswords()), 1);
  EXPECT_EQ(blockOn(loginDao->protectStoredPasswords()), 0);
  // Moves the write-ahead log into the main file and empties it; otherwise the log could still
  // hold the page with the clear password.
  onDb([](SqliteConnection& db) { db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  auto bytes = allDatabaseBytes();
  EXPECT_EQ(bytes.find("Cl3arTextPassw0rd"), std::string::npos);
  EXPECT_EQ(bytes.find("LegacyPassw0rd"), std::string::npos);
  EXPECT_EQ(blockOn(loginDao->getLoginCredentialsByPlace("1", "p1")).password, "LegacyPassw0rd");
  auto text = blockOn(loginDao->getLoginCredentialsByPlace("2", "p1")).toString();
  EXPECT_EQ(text.find("Cl3ar"), std::string::npos);

  SecretStore::instance().resetForTests(false);  // the key is gone
  // Without a key the save has to fail outright instead of falling back to clear text, and the
  // search of the files confirms that nothing was written.
  EXPECT_THROW(blockOn(loginDao->saveLoginCredentials(login("p1", "2", "x", "NeverInTheClear"))), ProtectionError);
  EXPECT_EQ(allDatabaseBytes().find("NeverInTheClear"), std::string::npos);
  // A row whose password cannot be opened still reads, without its password.
  auto unreadable = blockOn(loginDao->getLoginCredentialsByPlace("2", "p1"));
  EXPECT_EQ(unreadable.username, "root");
  EXPECT_FALSE(unreadable.password.has_value());
}
