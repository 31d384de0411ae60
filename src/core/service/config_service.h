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

  static void setLanguageSwitcher(LanguageSwitcher s);
  static void setThemeModeReader(ThemeModeReader r);

  // Reads the package information, applies the saved language ("en" when
  // none or empty) and waits for the saved theme mode.
  Task<void> init();
  // Stores the code under "i18n_key_", switches the interface to it and logs it.
  void onLocaleUpdate(const std::string& code);

  std::optional<std::string> themeMode;
  // The language the interface was last switched to.
  const std::string& currentLanguage() const { return _language; }

 private:
  void switchLanguage(const std::string& code);
  std::string _language = "en";
};

}  // namespace quelt
