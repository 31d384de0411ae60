#pragma once
// The colours that screens take from the theme instead of fixing them. In
// style sheets use the names ("@quelt_success"); in drawing code the values,
// which follow the theme in effect at each call.

#include <gdkmm/rgba.h>
#include <gtkmm/cssprovider.h>

#include <string>

#include "core/style/color_scheme.h"

namespace quelt {

class AppColors {
 public:
  // CSS names of every scheme role: see ColorScheme::namedColors(). The ones
  // the screens name most:
  static constexpr const char* kPrimary = "quelt_primary";
  static constexpr const char* kSecondary = "quelt_secondary";
  static constexpr const char* kTertiary = "quelt_tertiary";
  static constexpr const char* kError = "quelt_error";
  static constexpr const char* kSurface = "quelt_surface";
  static constexpr const char* kOnSurface = "quelt_on_surface";
  static constexpr const char* kSuccess = "quelt_success";
  static constexpr const char* kSurfaceVariant = "quelt_surface_variant";
  static constexpr const char* kSettingPageMainBackground = "quelt_setting_page_main_background";
  static constexpr const char* kNavigationVerticalDivider = "quelt_navigation_vertical_divider";

  // Green, lighter in the dark theme.
  static Rgba success();
  // The scheme has a surface variant of its own; it stands for the surface
  // when a scheme lacks one.
  static Rgba surfaceVariant();
  static Rgba settingPageMainBackgroundColor();
  static Rgba navigationVerticalDividerColor();

  static Gdk::RGBA toGdk(const Rgba& c);
};

// A style sheet that a screen module installs once on the default screen,
// above the theme's own sheet; it may use the theme's colour names, which
// follow every theme switch.
void installAppStyle(const std::string& css);

}  // namespace quelt
