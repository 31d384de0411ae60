#pragma once
// The long-lived database service: opens the database, creates the three
// data-access objects and brings their tables up to date before anything else
// may touch them.

#include <memory>

#include "core/db/hi_db_manager.h"
#include "core/db/login_credentials_dao.h"
#include "core/db/machine_log_dao.h"
#include "core/db/scan_ip_dao.h"
#include "core/platform/task.h"

namespace quelt {

class DbService {
 public:
  static constexpr const char* kDatabaseName = "machine_log_table";

  // The registered service (throws when start-up has not registered it).
  static DbService& to();

  // Opens the database and ensures the machine-record, scan-target and
  // credential tables, in this order; then protects any password an earlier
  // store left in the clear (a failure there is logged, never ends start-up,
  // and never leaves a clear copy behind).
  Task<void> init();

  std::shared_ptr<MachineLogDao> machineDao;
  std::shared_ptr<ScanIpDao> ipDao;
  std::shared_ptr<LoginCredentialsDao> loginCredentialsDao;
};

}  // namespace quelt
