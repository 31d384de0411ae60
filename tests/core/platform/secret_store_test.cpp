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

namespace {

// A secret service the test controls: whether it answers, and the key it holds.
struct FakeService : SecretStore::ServiceAccess {
  bool answering = true;
  std::optional<std::string> held;
  bool answers(std::chrono::milliseconds) override { return answering; }
  std::optional<std::string> lookup() override { return held; }
  bool store(const std::string& k) override {
    held = k;
    return true;
  }
};

}  // namespace

TEST_F(SecretStoreTest, AKeyIsNeverMadeAnewWhileValuesSealedWithTheOldOneExist) {
  auto& store = SecretStore::instance();
  auto service = std::make_shared<FakeService>();
  const auto appDir = dir.path() / "app";
  const auto keyFile = appDir / SecretStore::kKeyFileName;
  auto run = [&](bool answering) {
    service->answering = answering;
    store.resetForTests(false, service);
    store.initBlocking(appDir);
  };

  run(true);
  EXPECT_EQ(store.keySource(), "secret-service");
  const auto sealed = store.protect("kept-in-the-keyring");
  EXPECT_FALSE(std::filesystem::exists(keyFile));

  // The service is slow once: no key file appears, protection is off for
  // this run, and nothing sealed before becomes unreadable for good.
  EXPECT_THROW(run(false), ProtectionError);
  EXPECT_FALSE(store.ready());
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  EXPECT_THROW(store.protect("x"), ProtectionError);
  run(true);
  EXPECT_EQ(store.reveal(sealed), "kept-in-the-keyring");

  // The service answers but has lost the key: still no new key; the message
  // says how to start over.
  const auto held = service->held;
  service->held.reset();
  try {
    run(true);
    ADD_FAILURE() << "a new key was made";
  } catch (const ProtectionError& e) {
    EXPECT_NE(std::string(e.what()).find(SecretStore::kServiceMarkerName), std::string::npos);
  }
  EXPECT_FALSE(service->held.has_value());
  service->held = held;
}

TEST_F(SecretStoreTest, AKeyFileLeftBySlowServiceAndTheServiceKeyBothOpen) {
  auto& store = SecretStore::instance();
  const auto appDir = dir.path() / "app";
  // An earlier run found no service and made a key file.
  store.resetForTests(false);
  store.initBlocking(appDir);
  const auto sealedWithFile = store.protect("from-the-file");
  // Now the service answers with a key of its own (sealed by another run).
  auto service = std::make_shared<FakeService>();
  store.resetForTests(false, service);
  const auto otherDir = dir.path() / "other";
  store.initBlocking(otherDir);
  const auto sealedWithService = store.protect("from-the-service");
  std::filesystem::copy_file(appDir / SecretStore::kKeyFileName, otherDir / SecretStore::kKeyFileName);

  store.resetForTests(false, service);
  store.initBlocking(otherDir);
  EXPECT_EQ(store.keySource(), "secret-service");  // new values go to the better home
  EXPECT_EQ(store.reveal(sealedWithFile), "from-the-file");
  EXPECT_EQ(store.reveal(sealedWithService), "from-the-service");
  EXPECT_EQ(store.reveal(store.protect("new")), "new");
}
