#pragma once
// What the GTK benchmarks' pages read at start-up: the settings store, the
// database and the places, fresh in the isolated home and registered, with
// the texts in English on the light theme.

#include <memory>

#include "core/i18n/i18n.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"

namespace quelt::bench {

inline std::shared_ptr<PlaceService> startStoredServicesInEnglish() {
  blockOn(HiCache::preInit());
  auto db = std::make_shared<DbService>();
  blockOn(db->init());
  Registry::instance().put(db);
  auto places = std::make_shared<PlaceService>();
  blockOn(places->init());
  Registry::instance().put(places);
  I18n::install();
  I18n::instance().setLanguage("en");
  ThemeController::instance().start(ThemeMode::light);
  return places;
}

}  // namespace quelt::bench
