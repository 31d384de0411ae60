/*
 * Turns a seed palette into a full colour scheme by mixing, and writes the scheme out as CSS
 * colour definitions. Seeds are copied first, then each fill gets a text colour picked by
 * contrast, then surfaces are tinted, and outlines and dividers are derived from those surfaces.
 * Later steps read earlier results, so the order inside generateColorScheme matters. Channels are
 * doubles throughout and are rounded to bytes only on output or comparison.
 */
#include "core/style/color_scheme.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quelt {
namespace {

double channel(std::uint32_t argb, int shift) { return ((argb >> shift) & 0xFF) / 255.0; }
// Clamps before scaling, so an out-of-range channel cannot spill into its neighbour when toArgb()
// packs the bytes. Rounds to nearest: 0.5 becomes 127.5 and then 128.
std::uint32_t byte(double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Undoes the sRGB transfer curve, because luminance has to be summed from linear light. The curve
// is a straight line near black and a power above it.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

const Rgba kBlack = Rgba::fromArgb(0xFF000000);
const Rgba kWhite = Rgba::fromArgb(0xFFFFFFFF);

// The text colour that reads best on a fill: a near-black or a near-white,
// each leaning slightly towards the fill's own hue so the pair looks related.
Rgba onColor(const Rgba& fill) {
  const Rgba dark = mix(Rgba::fromArgb(0xFF000000), fill, 0.06);
  const Rgba light = mix(kWhite, fill, 0.06);
  // On a white fill the light candidate is white itself, ratio 1, while the dark one reaches about
  // 19, so dark wins. A tie also goes to dark.
  return contrastRatio(fill, dark) >= contrastRatio(fill, light) ? dark : light;
}

}  // namespace

Rgba Rgba::fromArgb(std::uint32_t argb) {
  return {channel(argb, 16), channel(argb, 8), channel(argb, 0), channel(argb, 24)};
}

std::uint32_t Rgba::toArgb() const { return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b); }

double Rgba::luminance() const { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); }

std::string Rgba::css() const {
  // Tests the rounded byte, so an alpha of 0.999 already counts as opaque.
  if (byte(a) == 255) return fmt::format("#{:02X}{:02X}{:02X}", byte(r), byte(g), byte(b));
  // Alpha goes through the byte too: 0.12 becomes 31, and 31 / 255 prints as 0.122.
  return fmt::format("rgba({},{},{},{:.3g})", byte(r), byte(g), byte(b), byte(a) / 255.0);
}

double contrastRatio(const Rgba& a, const Rgba& b) {
  // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21. Alpha
  // plays no part.
  double la = a.luminance() + 0.05, lb = b.luminance() + 0.05;
  return la > lb ? la / lb : lb / la;
}

Rgba mix(const Rgba& a, const Rgba& b, double t) {
  // t is not clamped; values outside 0..1 extrapolate beyond the two colours.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

ColorScheme generateColorScheme(const SeedPalette& s) {
  ColorScheme c;
  c.brightness = s.brightness;
  const bool dark = s.brightness == Brightness::dark;

  c.primary = s.primary;
  c.primaryContainer = s.primaryContainer;
  c.secondary = s.secondary;
  c.secondaryContainer = s.secondaryContainer;
  c.tertiary = s.tertiary;
  c.tertiaryContainer = s.tertiaryContainer;
  c.error = s.error;
  c.appBar = s.appBar;
  // The dark theme keeps 45% of the error colour: 0xFFCF6679 becomes #5D2E36. This must precede
  // the loop, which reads errorContainer as a fill.
  c.errorContainer = dark ? mix(s.error, kBlack, 0.55) : mix(s.error, kWhite, 0.82);
  // Pairs of pointers into c, so the loop writes straight into the scheme. Background and surface
  // are absent because they are not computed yet.
  for (auto [fill, on] : {std::pair{&c.primary, &c.onPrimary}, {&c.primaryContainer, &c.onPrimaryContainer},
                          {&c.secondary, &c.onSecondary}, {&c.secondaryContainer, &c.onSecondaryContainer},
                          {&c.tertiary, &c.onTertiary}, {&c.tertiaryContainer, &c.onTertiaryContainer},
                          {&c.error, &c.onError}, {&c.errorContainer, &c.onErrorContainer},
                          {&c.appBar, &c.onAppBar}})
    *on = onColor(*fill);

  // Surfaces carry a light tint of the primary; the page background the least.
  const Rgba base = dark ? Rgba::fromArgb(0xFF121316) : kWhite;
  // A pale light-theme primary would hardly show on white, so it is darkened by 12% before it
  // serves as tint.
  const Rgba tint = dark ? s.primary : mix(s.primary, kBlack, 0.12);
  c.background = mix(base, tint, dark ? 0.03 : 0.02);
  c.surface = mix(base, tint, dark ? 0.06 : 0.04);
  // Worked for the light seeds: primary #DDDCE9 darkens to about #C2C2CD, and 42% of that over
  // white gives #E6E5EA.
  c.surfaceVariant = mix(base, tint, dark ? 0.14 : 0.42);
  c.onBackground = onColor(c.background);
  c.onSurface = onColor(c.surface);
  c.onSurfaceVariant = mix(c.onSurface, c.surfaceVariant, 0.25);
  c.inverseSurface = mix(c.onSurface, tint, 0.05);
  c.onInverseSurface = onColor(c.inverseSurface);
  c.inversePrimary = dark ? mix(s.primary, kBlack, 0.55) : mix(s.primary, kWhite, 0.35);
  // Both outlines start at the text colour and move towards the surface, so the higher share makes
  // outlineVariant the fainter one.
  c.outline = mix(c.onSurface, c.surface, 0.55);
  c.outlineVariant = mix(c.onSurface, c.surface, 0.8);
  // Translucent instead of mixed, so the line adapts to whatever it is drawn over.
  c.divider = c.onSurface.withAlpha(0.12);
  c.shadow = kBlack;
  c.scrim = kBlack.withAlpha(0.54);

  c.success = Rgba::fromArgb(dark ? 0xFF66BB6A : 0xFF388E3C);
  c.settingPageMainBackground = c.surfaceVariant.withAlpha(0.5);
  c.navigationVerticalDivider = c.tertiary.withAlpha(0.5);
  return c;
}

std::vector<std::pair<std::string, Rgba>> ColorScheme::namedColors() const {
  // Style sheets refer to these strings, so a renamed entry breaks its "@" references, and a new
  // role needs an entry here before CSS can use it.
  return {
      {"quelt_primary", primary},
      {"quelt_on_primary", onPrimary},
      {"quelt_primary_container", primaryContainer},
      {"quelt_on_primary_container", onPrimaryContainer},
      {"quelt_secondary", secondary},
      {"quelt_on_secondary", onSecondary},
      {"quelt_secondary_container", secondaryContainer},
      {"quelt_on_secondary_container", onSecondaryContainer},
      {"quelt_tertiary", tertiary},
      {"quelt_on_tertiary", onTertiary},
      {"quelt_tertiary_container", tertiaryContainer},
      {"quelt_on_tertiary_container", onTertiaryContainer},
      {"quelt_error", error},
      {"quelt_on_error", onError},
      {"quelt_error_container", errorContainer},
      {"quelt_on_error_container", onErrorContainer},
      {"quelt_background", background},
      {"quelt_on_background", onBackground},
      {"quelt_surface", surface},
      {"quelt_on_surface", onSurface},
      {"quelt_surface_variant", surfaceVariant},
      {"quelt_on_surface_variant", onSurfaceVariant},
      {"quelt_inverse_surface", inverseSurface},
      {"quelt_on_inverse_surface", onInverseSurface},
      {"quelt_inverse_primary", inversePrimary},
      {"quelt_outline", outline},
      {"quelt_outline_variant", outlineVariant},
      {"quelt_divider", divider},
      {"quelt_shadow", shadow},
      {"quelt_scrim", scrim},
      {"quelt_app_bar", appBar},
      {"quelt_on_app_bar", onAppBar},
      {"quelt_success", success},
      {"quelt_setting_page_main_background", settingPageMainBackground},
      {"quelt_navigation_vertical_divider", navigationVerticalDivider},
  };
}

std::string defineColorsCss(const ColorScheme& scheme) {
  std::string css;
  // One line per role, for example "@define-color quelt_shadow #000000;".
  for (const auto& [name, color] : scheme.namedColors()) css += fmt::format("@define-color {} {};\n", name, color.css());
  return css;
}

}  // namespace quelt
