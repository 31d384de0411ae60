#include "core/service/config_service.h"

#include <glib.h>

#include <cctype>

#include "core/platform/registry.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {
ConfigService::LanguageSwitcher& switcher() {
  static ConfigService::LanguageSwitcher s;
  return s;
}
ConfigService::ThemeModeReader& themeReader() {
  static ConfigService::ThemeModeReader r;
  return r;
}
ConfigService::ThemeModeSwitcher& themeSwitcher() {
  static ConfigService::ThemeModeSwitcher s;
  return s;
}
ConfigService::DeviceLanguageReader& deviceLanguage() {
  static ConfigService::DeviceLanguageReader r;
  return r;
}
}  // namespace

ConfigService& ConfigService::to() { return Registry::instance().find<ConfigService>(); }
void ConfigService::setLanguageSwitcher(LanguageSwitcher s) { switcher() = std::move(s); }
void ConfigService::setThemeModeReader(ThemeModeReader r) { themeReader() = std::move(r); }
void ConfigService::setThemeModeSwitcher(ThemeModeSwitcher s) { themeSwitcher() = std::move(s); }
void ConfigService::setDeviceLanguageReader(DeviceLanguageReader r) { deviceLanguage() = std::move(r); }

std::string ConfigService::languageOfLocale(const std::string& locale) {
  std::string code = locale.substr(0, locale.find_first_of("_.@-"));
  for (auto& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (code.empty() || code == "c" || code == "posix") return "en";
  return code;
}

void ConfigService::switchLanguage(const std::string& code) {
  _language = code;
  if (auto& s = switcher()) s(code);
}

Task<void> ConfigService::init() {
  // The package information (name and version) is compiled in; nothing of it
  // is kept here.
  std::optional<std::string> saved;
  try {
    saved = HiCache::getInstance().get<std::string>(HiCache::kI18nKey);
  } catch (const KeyValueTypeError& e) {
    // A value of another kind does not stop the start: English, as when the
    // key is missing, and the value kept aside.
    logger().error(std::string("设置 \"i18n_key_\" 无法读取: ") + e.what());
    HiCache::getInstance().setAsideUnreadable(HiCache::kI18nKey);
  }
  if (saved && !saved->empty()) {
    logger().info("初始化语言完毕 " + *saved);
    switchLanguage(*saved);
  } else {
    switchLanguage("en");
  }
  if (auto& reader = themeReader()) {
    auto read = reader();
    themeMode = co_await std::move(read);
  }
}

void ConfigService::onLocaleUpdate(const std::string& code) {
  HiCache::getInstance().setString(HiCache::kI18nKey, code);
  switchLanguage(code);
  logger().info("切换语言 " + code);
}

void ConfigService::useDeviceLanguage() {
  std::string code;
  if (auto& reader = deviceLanguage()) {
    code = languageOfLocale(reader());
  } else {
    // The first of the locale names GLib derives from LANGUAGE, LC_ALL,
    // LC_MESSAGES and LANG, as the interface's own translations would.
    const gchar* const* names = g_get_language_names();
    code = languageOfLocale(names && names[0] ? names[0] : "");
  }
  HiCache::getInstance().remove(HiCache::kI18nKey);
  switchLanguage(code);
  logger().info("切换语言 system: " + code);
}

void ConfigService::changeThemeMode(const std::string& mode) {
  themeMode = mode;
  // The facility logs the switch itself.
  if (auto& s = themeSwitcher()) s(mode);
}

}  // namespace quelt
