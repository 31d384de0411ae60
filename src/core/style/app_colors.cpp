/*
 * Reads theme colours from the scheme in effect at the call, so a stored result keeps the old
 * colour after a theme switch. Also puts screen style sheets on the default screen, keyed by their
 * full text.
 */
#include "core/style/app_colors.h"

#include <gtkmm.h>

#include <set>

#include "core/style/app_theme.h"

namespace quelt {

Rgba AppColors::success() { return ThemeController::instance().scheme().success; }
Rgba AppColors::surfaceVariant() { return ThemeController::instance().scheme().surfaceVariant; }
Rgba AppColors::settingPageMainBackgroundColor() {
  return ThemeController::instance().scheme().settingPageMainBackground;
}
Rgba AppColors::navigationVerticalDividerColor() {
  return ThemeController::instance().scheme().navigationVerticalDivider;
}

Gdk::RGBA AppColors::toGdk(const Rgba& c) {
  Gdk::RGBA g;
  g.set_rgba(c.r, c.g, c.b, c.a);
  return g;
}

void installAppStyle(const std::string& css) {
  static std::set<std::string> installed;
  auto screen = Gdk::Screen::get_default();
  // The screen is tested first: without one the sheet is not recorded, and a later call can still
  // install it.
  if (!screen || !installed.insert(css).second) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // One step above the theme, so module rules win over the base style.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace quelt
