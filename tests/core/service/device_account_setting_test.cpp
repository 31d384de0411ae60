// The device's default web account as a setting: its defaults, a stored
// account with its password protected, and what a store this run cannot
// read falls back to.

#include "core/service/device_account_setting.h"

#include <gtest/gtest.h>

#include "core/platform/secret_store.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "support/temp_dir.h"

namespace quelt {
namespace {

class DeviceAccountSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SecretStore::instance().resetForTests(false);
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    HiCache::getInstance().remove(DeviceAccountSetting::kKey);
  }
  void TearDown() override {
    HiCache::getInstance().store().flush();
    SecretStore::instance().resetForTests(false);
  }
  test::TempDir dir;
};

TEST_F(DeviceAccountSettingTest, DefaultsUntilAnAccountIsStoredProtected) {
  auto account = DeviceAccountSetting::read();
  EXPECT_EQ(account.username, "root");
  EXPECT_EQ(account.password, "root");

  // Without a key nothing is stored.
  EXPECT_THROW(DeviceAccountSetting::write({"admin", "s3cret"}), ProtectionError);
  EXPECT_FALSE(HiCache::getInstance().get<std::string>(DeviceAccountSetting::kKey));

  SecretStore::instance().initBlocking(dir.path());
  DeviceAccountSetting::write({"admin", "s3cret"});
  const auto stored = HiCache::getInstance().get<std::string>(DeviceAccountSetting::kKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("s3cret"), std::string::npos);
  account = DeviceAccountSetting::read();
  EXPECT_EQ(account.username, "admin");
  EXPECT_EQ(account.password, "s3cret");

  // Another run's key cannot open it: the default password, the user name kept.
  SecretStore::instance().resetForTests(false);
  SecretStore::instance().initBlocking(dir.path() / "other");
  account = DeviceAccountSetting::read();
  EXPECT_EQ(account.username, "admin");
  EXPECT_EQ(account.password, "root");

  for (const char* broken : {"not json", "[1]", R"({"username":7})"}) {
    HiCache::getInstance().setString(DeviceAccountSetting::kKey, broken);
    account = DeviceAccountSetting::read();
    EXPECT_EQ(account.username, "root") << broken;
    EXPECT_EQ(account.password, "root") << broken;
  }
}

}  // namespace
}  // namespace quelt
