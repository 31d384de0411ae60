/*
 * Opens the database and publishes its data-access objects once their tables are ready, then loads
 * the password key and protects stored logins. A failure in that last stage is logged, and
 * start-up goes on.
 */
#include "core/service/db_service.h"

#include "core/platform/app_dirs.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/utils/log/logger.h"

namespace quelt {

DbService& DbService::to() { return Registry::instance().find<DbService>(); }

Task<void> DbService::init() {
  auto manager = co_await HiDBManager::instance(kDatabaseName);
  auto machine = std::make_shared<MachineLogDao>(manager, "tb_machine_log");
  co_await machine->ensureSchema();
  auto ip = std::make_shared<ScanIpDao>(manager, "tb_ip_parse");
  co_await ip->ensureSchema();
  auto login = std::make_shared<LoginCredentialsDao>(manager, "tb_login_credentials");
  co_await login->ensureSchema();
  // Assigned together after the last ensureSchema, so a throw above leaves all three members as
  // they were.
  machineDao = machine;
  ipDao = ip;
  loginCredentialsDao = login;

  std::string problem;
  try {
    auto ready = SecretStore::instance().init(applicationSupportPath());
    co_await ready;
    co_await login->protectStoredPasswords();
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error("登录密码保护不可用: " + problem);
}

}  // namespace quelt
