#pragma once
// A real settings store and a real database (in the test's isolated home)
// for the fleet controller's tests.

#include <memory>
#include <string>
#include <vector>

#include "core/db/db_support.h"
#include "core/model/machine_log_model.h"
#include "core/model/pool_model.h"
#include "core/model/trigger_model.h"
#include "core/platform/db_thread.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/service/db_service.h"
#include "core/utils/hi_cache/hi_cache.h"

namespace quelt::test {

inline void startStores() {
  HiCache::resetForTesting();
  blockOn(HiCache::preInit());
  if (!Registry::instance().isRegistered<DbService>()) {
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put(db);
  }
  blockOn(DbService::to().machineDao->cleanMachineLog());
}

inline void stopStores() {
  DbThread::shared().drain();
  iterateMainLoopUntil([] { return true; });
  HiCache::getInstance().store().flush();
}

inline MachineLogModel machine(const std::string& placeId, int n) {
  MachineLogModel r;
  r.placeId = placeId;
  r.ip = "127.0.3." + std::to_string(n);
  r.dna = "dna-" + placeId + "-" + std::to_string(n);
  r.cpu = n % 2 ? "Z81" : "Z83";
  r.worker = "farm." + std::to_string(n);
  r.machineType = "orvane";
  return r;
}

inline void seed(const std::string& placeId, int count) {
  std::vector<MachineLogModel> records;
  for (int i = 1; i <= count; ++i) records.push_back(machine(placeId, i));
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
}

namespace stubrules { }
}  // namespace quelt::test
namespace quelt::backend { extern std::vector<TriggerModel> gT; extern std::vector<PoolModel> gP; extern std::vector<std::string> gSeg; extern bool gLoop; extern std::int64_t gMin; }
namespace quelt::test {
inline void setScanLoop(bool on, std::int64_t minutes) { backend::gLoop = on; backend::gMin = minutes; }
inline void setPlaceSegments(std::vector<std::string> s) { backend::gSeg = std::move(s); }
inline void setAlertRules(std::vector<TriggerModel> t, std::vector<PoolModel> p) { backend::gT = std::move(t); backend::gP = std::move(p); }
}  // namespace quelt::test
