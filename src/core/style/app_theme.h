#pragma once
// The two themes and the theme facility that switches between them at run
// time. Each theme is one GtkCssProvider: the scheme's colours as
// "@define-color" names (see AppColors) and the application's base style.
// Switching swaps the provider on the screen and sets
// gtk-application-prefer-dark-theme, so GTK's own widgets follow.

#include <gtkmm.h>
#include <sigc++/sigc++.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/style/color_scheme.h"
#include "core/style/system_color_scheme.h"

namespace quelt {

enum class ThemeMode { light, dark, system };
// "light", "dark", "system": the form the facility stores.
std::string_view themeModeName(ThemeMode mode);
std::optional<ThemeMode> parseThemeMode(std::string_view text);

class AppTheme {
 public:
  static const SeedPalette& lightSeeds();
  static const SeedPalette& darkSeeds();
  static const ColorScheme& lightTheme();
  static const ColorScheme& darkTheme();
  // The family, then its fallback list, then the desktop's sans-serif.
  static constexpr const char* kFontFamilies = "\"Zuzo\", \"MiSans\", sans-serif";
  // Base text size in CSS px: the desktop's text-scale setting leaves it alone.
  static constexpr int kBaseFontPx = 14;
  // The style class of the application's root widget; the base style is
  // scoped to it.
  static constexpr const char* kRootClass = "quelt-root";
  // The whole style sheet of a theme.
  static std::string css(const ColorScheme& scheme);
};

class ThemeController {
 public:
  // The settings-store key under which the mode is kept, as themeModeName().
  static constexpr const char* kThemeModeKey = "themeModeKey";

  static ThemeController& instance();

  // The mode kept from an earlier run, none when never chosen.
  static std::optional<ThemeMode> savedMode();
  // Makes the saved mode readable by the configuration service at start-up,
  // and its theme switch (the General settings tab's) reach this facility.
  static void installConfigHooks();

  // Applies the mode to the default screen; following the system starts
  // asking the desktop. Nothing is stored.
  void start(ThemeMode mode);
  // Switches at run time and keeps the mode for the next run.
  void setMode(ThemeMode mode);

  bool started() const { return _started; }
  ThemeMode mode() const { return _mode; }
  // The theme in effect (system mode resolved).
  bool isDark() const { return _dark; }
  const ColorScheme& scheme() const { return _dark ? AppTheme::darkTheme() : AppTheme::lightTheme(); }
  // After the theme in effect changed.
  sigc::signal<void()>& signalChanged() { return _changed; }

  SystemColorScheme& system() { return _system; }

  // Tests: takes the provider off the screen and forgets the mode.
  void resetForTesting();

 private:
  ThemeController() = default;
  void apply();
  Glib::RefPtr<Gtk::CssProvider> provider(bool dark);

  bool _started = false;
  ThemeMode _mode = ThemeMode::system;
  bool _dark = false;
  bool _applied = false;
  Glib::RefPtr<Gtk::CssProvider> _light, _darkProvider, _active;
  SystemColorScheme _system;
  sigc::signal<void()> _changed;
};

}  // namespace quelt
