/*
 * Holds the two fixed themes and the controller that puts one of them on the screen. A mode
 * arrives through start() or setMode(), and apply() resolves it to dark or light, swaps the style
 * provider and emits the change signal. In system mode the desktop watcher calls apply() again
 * whenever its answer flips. Schemes and providers are built at first use and then kept, so a
 * later switch only exchanges providers.
 */
#include "core/style/app_theme.h"

#include <fmt/format.h>

#include "core/service/config_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

SeedPalette seeds(Brightness b, std::uint32_t primary, std::uint32_t primaryContainer, std::uint32_t secondary,
                  std::uint32_t secondaryContainer, std::uint32_t tertiary, std::uint32_t tertiaryContainer,
                  std::uint32_t appBar, std::uint32_t error) {
  // Positional initialisation: the order here must match the field order of SeedPalette, or
  // colours land in the wrong roles without a compile error.
  return {b,
          Rgba::fromArgb(primary),
          Rgba::fromArgb(primaryContainer),
          Rgba::fromArgb(secondary),
          Rgba::fromArgb(secondaryContainer),
          Rgba::fromArgb(tertiary),
          Rgba::fromArgb(tertiaryContainer),
          Rgba::fromArgb(appBar),
          Rgba::fromArgb(error)};
}

}  // namespace

std::string_view themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return "light";
    case ThemeMode::dark:
      return "dark";
    case ThemeMode::system:
      break;
  }
  // Placed after the switch so that a value matching no enumerator also returns a name.
  return "system";
}

std::optional<ThemeMode> parseThemeMode(std::string_view text) {
  // Compares against themeModeName(), so stored names and parsed names cannot drift apart. The
  // match is exact: "dark" gives a mode, "Dark" gives none.
  for (ThemeMode m : {ThemeMode::light, ThemeMode::dark, ThemeMode::system})
    if (text == themeModeName(m)) return m;
  return std::nullopt;
}

const SeedPalette& AppTheme::lightSeeds() {
  static const SeedPalette s = seeds(Brightness::light, 0xFFDDDCE9, 0xFFEDEDED, 0xFF000000, 0xFFFFFFFF, 0xFF333333,
                                     0xFFDDDCE9, 0xFFFFFFFF, 0xFFB00020);
  return s;
}

const SeedPalette& AppTheme::darkSeeds() {
  static const SeedPalette s = seeds(Brightness::dark, 0xFF9FC9FF, 0xFF00325B, 0xFFFFB59D, 0xFF872100, 0xFF86D2E1,
                                     0xFF004E59, 0xFF872100, 0xFFCF6679);
  return s;
}

const ColorScheme& AppTheme::lightTheme() {
  static const ColorScheme c = generateColorScheme(lightSeeds());
  return c;
}

const ColorScheme& AppTheme::darkTheme() {
  static const ColorScheme c = generateColorScheme(darkSeeds());
  return c;
}

std::string AppTheme::css(const ColorScheme& scheme) {
  // Sizes are CSS px, never pt: GTK scales pt with the desktop's text-scale
  // setting, and the application's texts keep their designed size.
  return defineColorsCss(scheme) + fmt::format(R"css(
.{0} {{
  background-color: @quelt_background;
  color: @quelt_on_background;
  font-family: {1};
  font-size: {2}px;
}}
.{0} tooltip, tooltip.{0} {{
  font-size: {2}px;
}}
)css",
                                                kRootClass, kFontFamilies, kBaseFontPx);
}

ThemeController& ThemeController::instance() {
  static ThemeController c;
  return c;
}

std::optional<ThemeMode> ThemeController::savedMode() {
  auto text = HiCache::getInstance().get<std::string>(kThemeModeKey);
  if (!text) return std::nullopt;
  // Stored text that is no known mode gives none, just as if nothing had been saved.
  return parseThemeMode(*text);
}

void ThemeController::installConfigHooks() {
  ConfigService::setThemeModeReader([]() -> Task<std::optional<std::string>> {
    auto mode = savedMode();
    if (!mode) co_return std::nullopt;
    co_return std::string(themeModeName(*mode));
  });
  ConfigService::setThemeModeSwitcher([](const std::string& text) {
    // Unknown text is ignored: the current mode stays and nothing is stored.
    if (auto mode = parseThemeMode(text)) instance().setMode(*mode);
  });
}

void ThemeController::start(ThemeMode mode) {
  _started = true;
  _mode = mode;
  // The watcher is not stopped by a later switch to light or dark. Its callback then runs apply()
  // with the fixed mode, which finds the same result and emits nothing. Starting it again only
  // replaces the callback.
  if (mode == ThemeMode::system) _system.start([this] { apply(); });
  apply();
}

void ThemeController::setMode(ThemeMode mode) {
  // This write is what sets setMode() apart from start(), which leaves the stored choice alone.
  HiCache::getInstance().setString(kThemeModeKey, std::string(themeModeName(mode)));
  _started = true;
  _mode = mode;
  if (mode == ThemeMode::system) _system.start([this] { apply(); });
  apply();
}

Glib::RefPtr<Gtk::CssProvider> ThemeController::provider(bool dark) {
  // A reference to the cached slot, so the provider created below is kept in the member. apply()
  // relies on getting the same object each time when it compares it with _active.
  auto& p = dark ? _darkProvider : _light;
  if (!p) {
    p = Gtk::CssProvider::create();
    p->load_from_data(AppTheme::css(dark ? AppTheme::darkTheme() : AppTheme::lightTheme()));
  }
  return p;
}

void ThemeController::apply() {
  bool dark = false;
  switch (_mode) {
    case ThemeMode::light:
      break;
    case ThemeMode::dark:
      dark = true;
      break;
    case ThemeMode::system:
      dark = _system.prefersDark();
      break;
  }
  // Must be computed before _dark is overwritten. The first application counts as a change even
  // when the result is light, which equals the initial value of _dark.
  const bool changed = !_applied || dark != _dark;
  _dark = dark;
  _applied = true;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;  // headless: the scheme alone
  auto next = provider(dark);
  if (next != _active) {
    // Adding the new one before removing the old one restyles the widgets
    // once against complete colours instead of once without any.
    Gtk::StyleContext::add_provider_for_screen(screen, next, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (_active) Gtk::StyleContext::remove_provider_for_screen(screen, _active);
    _active = next;
  }
  if (auto settings = Gtk::Settings::get_default())
    settings->property_gtk_application_prefer_dark_theme() = dark;
  if (changed) _changed.emit();
}

void ThemeController::resetForTesting() {
  _system.stop();
  if (_active) {
    if (auto screen = Gdk::Screen::get_default()) Gtk::StyleContext::remove_provider_for_screen(screen, _active);
  }
  // The light and dark providers stay cached, since their sheets depend on fixed seeds. Clearing
  // _active makes the next apply() add one to the screen again.
  _active.reset();
  _started = false;
  _applied = false;
  _dark = false;
  _mode = ThemeMode::system;
}

}  // namespace quelt
