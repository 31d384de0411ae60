/*
 * Keeps one account as a JSON map in the settings cache, with the password passing through
 * SecretStore on the way in and out. Reading begins with the built-in defaults and replaces each
 * member that proves usable, so the failures caught there still return a complete account.
 */
#include "core/service/device_account_setting.h"

#include "core/platform/bounded_json.h"
#include "core/platform/secret_store.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {

DeviceAccount DeviceAccountSetting::read() {
  DeviceAccount account{kDefaultUsername, kDefaultPassword};
  std::optional<std::string> text;
  try {
    text = HiCache::getInstance().get<std::string>(kKey);
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"") + kKey + "\" 无法读取: " + e.what());
    return account;
  }
  if (!text || text->empty()) return account;
  try {
    auto j = parseBoundedJson(*text);
    if (!j.is_object()) throw std::runtime_error("not a JSON map");
    if (auto it = j.find("username"); it != j.end() && it->is_string()) account.username = it->get<std::string>();
    if (auto it = j.find("password"); it != j.end() && it->is_string()) {
      // The inner try keeps a user name already read: only the password stays at its default when
      // reveal fails.
      try {
        account.password = SecretStore::instance().reveal(it->get<std::string>());
      } catch (const ProtectionError& e) {
        logger().error(std::string("设备默认账号的密码无法读取: ") + e.what());
        SecretStore::instance().noteUnreadable("the device's default account");
      }
    }
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"") + kKey + "\" 无法读取: " + e.what());
  }
  return account;
}

void DeviceAccountSetting::write(const DeviceAccount& account) {
  nlohmann::ordered_json j;
  j["username"] = account.username;
  // protect runs before setString, so a throw leaves the stored text untouched.
  j["password"] = SecretStore::instance().protect(account.password);
  HiCache::getInstance().setString(kKey, j.dump());
}

}  // namespace quelt
