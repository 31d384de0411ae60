#include "core/platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

using namespace quelt;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SecretStore::instance().resetForTests(false); }
  void TearDown() override { SecretStore::instance().resetForTests(false); }
  test::TempDir dir;
};

}  // namespace

TEST(Cipher, SealOpensOnlyWithItsKeyAndUnchangedBytes) {
  auto key = cipher::randomKey();
  auto sealed = cipher::seal(key, "p@ss wörd", "ctx");
  EXPECT_EQ(cipher::open(key, sealed, "ctx"), "p@ss wörd");
  EXPECT_NE(cipher::seal(key, "p@ss wörd", "ctx"), sealed);  // a fresh nonce every time
  EXPECT_FALSE(cipher::open(cipher::randomKey(), sealed, "ctx"));
  EXPECT_FALSE(cipher::open(key, sealed, "other"));
  auto flipped = sealed;
  flipped[14] ^= 1;
  EXPECT_FALSE(cipher::open(key, flipped));
  EXPECT_FALSE(cipher::open(key, "short"));
  EXPECT_EQ(cipher::open(key, cipher::seal(key, "")), "");
  for (std::string s : {"", "a", "ab", "abc", "abcd"}) EXPECT_EQ(cipher::base64Decode(cipher::base64Encode(s)), s);
  EXPECT_FALSE(cipher::base64Decode("abc"));
  EXPECT_FALSE(cipher::base64Decode("ab$="));
}

TEST_F(SecretStoreTest, WithoutASecretServiceTheKeyLivesInAnOwnerOnlyFile) {
  auto& store = SecretStore::instance();
  EXPECT_THROW(store.protect("x"), ProtectionError);  // no key yet: never a clear fallback
  auto appDir = dir.path() / "app";
  store.initBlocking(appDir);
  EXPECT_EQ(store.keySource(), "file");
  struct stat st {};
  ASSERT_EQ(stat((appDir / SecretStore::kKeyFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(appDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto stored = store.protect("hunter2");
  EXPECT_TRUE(SecretStore::isProtected(stored));
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_EQ(store.reveal(stored), "hunter2");
  EXPECT_EQ(store.reveal("left in the clear"), "left in the clear");

  // The next run reads the same key back.
  store.resetForTests(false);
  store.initBlocking(appDir);
  EXPECT_EQ(store.reveal(stored), "hunter2");
  EXPECT_EQ(slurp(appDir / SecretStore::kKeyFileName).find("hunter2"), std::string::npos);
}

TEST_F(SecretStoreTest, ForeignOrDamagedValuesAndKeysAreReportedNotGuessed) {
  auto& store = SecretStore::instance();
  store.initBlocking(dir.path() / "a");
  auto stored = store.protect("secret");
  store.resetForTests(false);
  store.initBlocking(dir.path() / "b");  // another key
  EXPECT_THROW(store.reveal(stored), ProtectionError);
  EXPECT_THROW(store.reveal(std::string(SecretStore::kPrefix) + "not base64!"), ProtectionError);

  store.resetForTests(false);
  std::filesystem::create_directories(dir.path() / "c");
  std::ofstream(dir.path() / "c" / SecretStore::kKeyFileName) << "too short";
  EXPECT_THROW(store.initBlocking(dir.path() / "c"), ProtectionError);
  EXPECT_EQ(slurp(dir.path() / "c" / SecretStore::kKeyFileName), "too short");  // never overwritten
  EXPECT_FALSE(store.ready());
}

TEST_F(SecretStoreTest, AsyncInitRunsOffTheMainLoopAndAFailureCanBeRetried) {
  auto& store = SecretStore::instance();
  auto bad = dir.path() / "file-not-dir";
  std::ofstream(bad) << "x";
  EXPECT_THROW(blockOn([&]() -> Task<void> { co_await store.init(bad / "sub"); }()), ProtectionError);
  // The default path probes the session bus; with none it must answer at once.
  store.resetForTests(true);
  blockOn([&]() -> Task<void> { co_await store.init(dir.path() / "ok"); }());
  EXPECT_TRUE(store.ready());
  EXPECT_EQ(store.reveal(store.protect("pw")), "pw");
}
