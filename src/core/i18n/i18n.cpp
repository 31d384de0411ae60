/*
 * Connects text lookup to the current language and announces its changes; one shared I18n instance
 * holds the language and the signal.
 */
#include "core/i18n/i18n.h"

#include "core/i18n/translation_library.h"
#include "core/platform/refresh_regions.h"
#include "core/service/config_service.h"

namespace quelt {

I18n& I18n::instance() {
  static I18n i;
  return i;
}

void I18n::install() {
  // A second run would connect the refresh handler again, and every change of language would then
  // repaint the regions twice.
  static bool installed = false;
  if (installed) return;
  installed = true;
  setTextLookup([](const std::string& key, const TextParams& params) { return instance().lookup(key, params); });
  ConfigService::setLanguageSwitcher([](const std::string& code) { instance().setLanguage(code); });
  // What the controllers computed from texts is handed to the screens again.
  instance().signalLanguageChanged().connect([] { RefreshRegions::updateEveryInstance(); });
}

void I18n::setLanguage(const std::string& code) {
  // An unset language equals no code, so the first call always emits. The new code is stored
  // before the signal because handlers look their texts up during it.
  if (_language == code) return;
  _language = code;
  _changed.emit();
}

std::string I18n::lookup(const std::string& key, const TextParams& params) const {
  if (!_language) return fillTextParams(key, params);
  const auto& library = TranslationLibrary::instance();
  const auto& tables = library.keys();
  if (auto t = tables.find(*_language); t != tables.end()) {
    if (auto it = t->second.find(key); it != t->second.end()) return fillTextParams(it->second, params);
  }
  const auto& en = library.enUs();
  if (auto it = en.find(key); it != en.end()) return fillTextParams(it->second, params);
  return fillTextParams(key, params);
}

}  // namespace quelt
