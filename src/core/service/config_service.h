#pragma once
// The long-lived configuration service: applies the saved interface
// language at start-up and holds the saved theme mode.

#include <functional>
#include <optional>
#include <string>

#include "core/platform/task.h"

namespace quelt {

class ConfigService {
 public:
  // Reaches the interface's text tables; the ui layer installs the real one.
  using LanguageSwitcher = std::function<void(const std::string& code)>;
  // The theme facility's saved mode ("light", "dark", "system"), none when
  // nothing was ever saved; the ui layer installs the real one.
  using ThemeModeReader = std::function<Task<std::optional<std::string>>()>;

  static ConfigService& to();

  // Switches the theme facility to "light", "dark" or "system"; the facility
  // keeps the mode between runs in a form of its own. The ui layer installs
  // the real one.
  using ThemeModeSwitcher = std::function<void(const std::string& mode)>;
  // The language code of the device's locale ("zh", "de", ...). The default
  // reads the process locale; tests install their own.
  using DeviceLanguageReader = std::function<std::string()>;

  static void setLanguageSwitcher(LanguageSwitcher s);
  static void setThemeModeReader(ThemeModeReader r);
  static void setThemeModeSwitcher(ThemeModeSwitcher s);
  static void setDeviceLanguageReader(DeviceLanguageReader r);
  // The language part of a locale name: "zh_CN.UTF-8" gives "zh"; "C",
  // "POSIX" and "" give "en".
  static std::string languageOfLocale(const std::string& locale);

  // Reads the package information, applies the saved language ("en" when
  // none or empty) and waits for the saved theme mode.
  Task<void> init();
  // Stores the code under "i18n_key_", switches the interface to it and logs it.
  void onLocaleUpdate(const std::string& code);
  // The "system" choice: the interface follows the device's language, and
  // the stored choice is removed, so the next start is in English.
  void useDeviceLanguage();
  // Switches the theme facility and remembers the mode ("light", "dark",
  // "system").
  void changeThemeMode(const std::string& mode);

  std::optional<std::string> themeMode;
  // The language the interface was last switched to.
  const std::string& currentLanguage() const { return _language; }

 private:
  void switchLanguage(const std::string& code);
  std::string _language = "en";
};

}  // namespace quelt
