#include "core/service/config_service.h"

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
}  // namespace

ConfigService& ConfigService::to() { return Registry::instance().find<ConfigService>(); }
void ConfigService::setLanguageSwitcher(LanguageSwitcher s) { switcher() = std::move(s); }
void ConfigService::setThemeModeReader(ThemeModeReader r) { themeReader() = std::move(r); }

void ConfigService::switchLanguage(const std::string& code) {
  _language = code;
  if (auto& s = switcher()) s(code);
}

Task<void> ConfigService::init() {
  // The package information (name and version) is compiled in; nothing of it
  // is kept here.
  auto saved = HiCache::getInstance().get<std::string>(HiCache::kI18nKey);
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

}  // namespace quelt
