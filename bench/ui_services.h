#pragma once
// The GTK benchmarks' start: the stored services, with the texts in English
// on the light theme.

#include <memory>

#include "core/i18n/i18n.h"
#include "core/style/app_theme.h"
#include "stored_services.h"

namespace quelt::bench {

inline std::shared_ptr<PlaceService> startStoredServicesInEnglish() {
  auto places = startStoredServices();
  I18n::install();
  I18n::instance().setLanguage("en");
  ThemeController::instance().start(ThemeMode::light);
  return places;
}

}  // namespace quelt::bench
