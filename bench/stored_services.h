#pragma once
// What the benchmarks' view models and pages read at start-up: the settings
// store, the database and the places, fresh in the isolated home and
// registered.

#include <memory>

#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"

namespace quelt::bench {

inline std::shared_ptr<PlaceService> startStoredServices() {
  blockOn(HiCache::preInit());
  auto db = std::make_shared<DbService>();
  blockOn(db->init());
  Registry::instance().put(db);
  auto places = std::make_shared<PlaceService>();
  blockOn(places->init());
  Registry::instance().put(places);
  return places;
}

}  // namespace quelt::bench
