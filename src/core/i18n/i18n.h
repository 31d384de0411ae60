#pragma once
// The current interface language and the lookup of a text by its key:
// the table of the current language, else the English one, else the key
// itself; then the "@name" placeholders are filled in. A change of language
// is one signal: bound widgets look their texts up again and every refresh
// region repaints, so controllers hand the screens their texts anew.

#include <sigc++/sigc++.h>

#include <optional>
#include <string>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"  // TextParams, setTextLookup

namespace quelt {

class I18n {
 public:
  static constexpr const char* kFallbackLanguage = "en";

  static I18n& instance();

  // Installs the lookup behind the controllers' lookupText and the
  // configuration service's language switcher; done before start-up reads
  // the saved language.
  static void install();

  // A bare language code ("en", "zh", or a device language); none until
  // start-up sets one.
  const std::optional<std::string>& language() const { return _language; }
  // Emits languageChanged when the code differs from the current one.
  void setLanguage(const std::string& code);

  std::string lookup(const std::string& key, const TextParams& params = {}) const;

  sigc::signal<void()>& signalLanguageChanged() { return _changed; }

  // Tests: no language, as before start-up.
  void resetForTesting() { _language.reset(); }

 private:
  I18n() = default;
  std::optional<std::string> _language;
  sigc::signal<void()> _changed;
};

// The text of a key in the current language.
inline std::string tr(const std::string& key, const TextParams& params = {}) {
  return I18n::instance().lookup(key, params);
}

}  // namespace quelt
