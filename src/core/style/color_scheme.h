#pragma once
// The colour-scheme generator: from a handful of seed colours it derives every
// colour role the screens use (on-colours, surfaces tinted with the primary,
// outlines, dividers), and names each role as a CSS colour. Plain values, no
// GTK: the theme facility turns a scheme into a style provider.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

// A colour with straight alpha, each channel 0..1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;

  static Rgba fromArgb(std::uint32_t argb);
  std::uint32_t toArgb() const;
  Rgba withAlpha(double alpha) const { return {r, g, b, alpha}; }
  // Relative luminance (sRGB), 0 for black, 1 for white.
  double luminance() const;
  // "#RRGGBB" when opaque, else "rgba(r,g,b,a)": what GTK CSS reads.
  std::string css() const;
  bool operator==(const Rgba& o) const { return toArgb() == o.toArgb(); }
};

// Contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const Rgba& a, const Rgba& b);
// a and b mixed: 0 gives a, 1 gives b (alpha mixes too).
Rgba mix(const Rgba& a, const Rgba& b, double t);

enum class Brightness { light, dark };

// The seed table of one theme.
struct SeedPalette {
  Brightness brightness = Brightness::light;
  Rgba primary, primaryContainer, secondary, secondaryContainer, tertiary, tertiaryContainer, appBar, error;
};

// The full scheme. Field names follow the colour roles; their CSS names are
// listed by namedColors().
struct ColorScheme {
  Brightness brightness = Brightness::light;
  Rgba primary, onPrimary, primaryContainer, onPrimaryContainer;
  Rgba secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Rgba tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Rgba error, onError, errorContainer, onErrorContainer;
  Rgba background, onBackground;
  Rgba surface, onSurface, surfaceVariant, onSurfaceVariant;
  Rgba inverseSurface, onInverseSurface, inversePrimary;
  Rgba outline, outlineVariant, divider, shadow, scrim;
  Rgba appBar, onAppBar;
  // The application's own colours (AppColors).
  Rgba success, settingPageMainBackground, navigationVerticalDivider;

  bool isDark() const { return brightness == Brightness::dark; }
  // Every role with its CSS colour name ("quelt_primary", ...), in a fixed order.
  std::vector<std::pair<std::string, Rgba>> namedColors() const;
};

ColorScheme generateColorScheme(const SeedPalette& seeds);

// "@define-color" lines for every named colour of the scheme.
std::string defineColorsCss(const ColorScheme& scheme);

}  // namespace quelt
