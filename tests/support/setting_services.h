#pragma once
// The long-lived services as start-up leaves them (settings store, database,
// places with their timed jobs, configuration), fresh in the application
// folder of the isolated home, for tests that build real pages. Everything
// goes again with the object.

#include <filesystem>
#include <memory>

#include "core/db/hi_db_manager.h"
#include "core/platform/app_dirs.h"
#include "core/platform/cron.h"
#include "core/platform/db_thread.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/platform/task.h"
#include "core/service/config_service.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "support/stored_state.h"

namespace quelt::test {

class SettingServices {
 public:
  SettingServices() {
    unregister();
    wipe();
    blockOn(HiCache::preInit());
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put(db);
    auto places = std::make_shared<PlaceService>(&scheduler);
    blockOn(places->init());
    Registry::instance().put(places);
    auto config = std::make_shared<ConfigService>();
    blockOn(config->init());
    Registry::instance().put(config);
  }
  ~SettingServices() {
    unregister();
    wipe();
  }
  SettingServices(const SettingServices&) = delete;
  SettingServices& operator=(const SettingServices&) = delete;

  CronScheduler scheduler;

 private:
  static void unregister() {
    auto& r = Registry::instance();
    r.remove<PlaceService>();
    r.remove<DbService>();
    r.remove<ConfigService>();
  }
  static void wipe() {
    wipeStoredState();
  }
};

}  // namespace quelt::test
