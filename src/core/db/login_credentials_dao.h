#pragma once
// `tb_login_credentials`: the web-login of each place and machine family. The
// password column holds the password protected at rest (SecretStore); a row
// an earlier store left in the clear is read as it stands and protected by
// protectStoredPasswords() at start-up.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/db/hi_db_manager.h"
#include "core/model/login_credentials_model.h"
#include "core/platform/task.h"

namespace quelt {

class LoginCredentialsDao {
 public:
  static constexpr const char* kDefaultTable = "tb_login_credentials";

  LoginCredentialsDao(std::shared_ptr<HiDBManager> manager, std::string tableName = kDefaultTable);
  const std::string& tableName() const { return _table; }

  Task<void> ensureSchema();
  // Re-writes every password still stored in the clear in its protected
  // form; gives how many rows changed. Throws ProtectionError (and changes
  // nothing) when protection is not available.
  Task<std::int64_t> protectStoredPasswords();

  // Newest first.
  Task<std::vector<LoginCredentialsModel>> getLoginCredentialsListByPlaceId(std::string placeId);
  // The newest row of that place and family, or a record with every field
  // none when there is none.
  Task<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType, std::string placeId);
  // Inserts a new row (the id is the table's); the password is protected
  // first, and nothing is stored when that fails.
  Task<std::int64_t> saveLoginCredentials(LoginCredentialsModel model);
  Task<std::int64_t> delLoginCredentialsById(std::int64_t id);
  Task<void> migrateToPlace(std::string placeId);

 private:
  std::shared_ptr<HiDBManager> _manager;
  std::string _table;
};

}  // namespace quelt
