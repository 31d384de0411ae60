// The colour-scheme generator, the theme facility and its system-following
// mode, under Xvfb on the private session bus of the GTK tests.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/main/start_up_fakes.h"
#include "core/service/config_service.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/widget/gtk_harness.h"
#include "support/fake_session_bus.h"

namespace quelt {
namespace {

// 4.5 to 1 is the least contrast WCAG level AA asks for normal text. Each fill is checked with the
// colour drawn on it, in both themes, so a changed seed that makes text hard to read fails here
// with both colours named.
TEST(ColorScheme, EveryFillHasAReadableOnColourInBothThemes) {
  for (const ColorScheme* s : {&AppTheme::lightTheme(), &AppTheme::darkTheme()}) {
    const std::pair<const Rgba*, const Rgba*> pairs[] = {
        {&s->primary, &s->onPrimary},       {&s->primaryContainer, &s->onPrimaryContainer},
        {&s->secondary, &s->onSecondary},   {&s->secondaryContainer, &s->onSecondaryContainer},
        {&s->tertiary, &s->onTertiary},     {&s->tertiaryContainer, &s->onTertiaryContainer},
        {&s->error, &s->onError},           {&s->errorContainer, &s->onErrorContainer},
        {&s->background, &s->onBackground}, {&s->surface, &s->onSurface},
        {&s->appBar, &s->onAppBar},         {&s->surfaceVariant, &s->onSurfaceVariant}};
    for (auto [fill, on] : pairs)
      EXPECT_GE(contrastRatio(*fill, *on), 4.5) << fill->css() << " / " << on->css() << (s->isDark() ? " dark" : " light");
  }
}

TEST(ColorScheme, SeedsStandAndSurfacesAreTintedTheBackgroundLeast) {
  const ColorScheme& light = AppTheme::lightTheme();
  const ColorScheme& dark = AppTheme::darkTheme();
  EXPECT_EQ(light.primary.toArgb(), 0xFFDDDCE9u);
  EXPECT_EQ(dark.secondaryContainer.toArgb(), 0xFF872100u);
  EXPECT_EQ(light.error.toArgb(), 0xFFB00020u);
  EXPECT_EQ(dark.appBar.toArgb(), 0xFF872100u);
  for (const ColorScheme* s : {&light, &dark}) {
    // The colour the surfaces are tinted away from: white in the light theme, a near-black in the
    // dark one.
    const Rgba base = Rgba::fromArgb(s->isDark() ? 0xFF121316 : 0xFFFFFFFF);
    // The distance is the sum of the channel differences, so 0.1 in red and 0.2 in blue give 0.3.
    // It must grow strictly from background to surface to surface variant, and even the background
    // must differ from the base.
    auto distance = [&](const Rgba& c) { return std::abs(c.r - base.r) + std::abs(c.g - base.g) + std::abs(c.b - base.b); };
    EXPECT_GT(distance(s->background), 0.0);
    EXPECT_LT(distance(s->background), distance(s->surface));
    EXPECT_LT(distance(s->surface), distance(s->surfaceVariant));
  }
  // The application's own colours.
  EXPECT_EQ(dark.success.toArgb(), 0xFF66BB6Au);
  EXPECT_EQ(light.success.toArgb(), 0xFF388E3Cu);
  // These two are not seeds of their own but another colour of the same scheme at half opacity, so
  // they follow when that colour changes.
  EXPECT_EQ(light.navigationVerticalDivider, light.tertiary.withAlpha(0.5));
  EXPECT_EQ(dark.settingPageMainBackground, dark.surfaceVariant.withAlpha(0.5));
}

TEST(ColorScheme, CssTextsOfColours) {
  // An opaque colour is written as hex, a translucent one as rgba.
  EXPECT_EQ(Rgba::fromArgb(0xFFB00020).css(), "#B00020");
  // The alpha goes through eight bits: 0.5 of 255 is 127.5, rounded to 128, and 128 / 255 is 0.502
  // to three places.
  EXPECT_EQ(Rgba::fromArgb(0xFF000000).withAlpha(0.5).css(), "rgba(0,0,0,0.502)");
  const std::string css = defineColorsCss(AppTheme::lightTheme());
  EXPECT_NE(css.find("@define-color quelt_success #388E3C;\n"), std::string::npos);
  EXPECT_NE(css.find("@define-color quelt_error #B00020;\n"), std::string::npos);
}

TEST(ThemeMode, NamesReadBack) {
  for (ThemeMode m : {ThemeMode::light, ThemeMode::dark, ThemeMode::system})
    EXPECT_EQ(parseThemeMode(themeModeName(m)), m);
  // Names are matched exactly, case included; anything unknown gives no mode instead of a default.
  EXPECT_EQ(parseThemeMode("Dark"), std::nullopt);
  EXPECT_EQ(parseThemeMode(""), std::nullopt);
}

// In the portal's setting 1 means prefer dark, 2 prefer light and 0 no preference. An unknown
// value such as 7 counts as no preference too, so that the theme name decides.
TEST(SystemColorSchemeRule, PortalValueThenThemeName) {
  EXPECT_EQ(SystemColorScheme::fromPortalValue(1), true);
  EXPECT_EQ(SystemColorScheme::fromPortalValue(2), false);
  EXPECT_EQ(SystemColorScheme::fromPortalValue(0), std::nullopt);
  EXPECT_EQ(SystemColorScheme::fromPortalValue(7), std::nullopt);
  // Both separators before "dark" are accepted, and its case does not matter.
  EXPECT_TRUE(SystemColorScheme::themeNameIsDark("Adwaita-dark"));
  EXPECT_TRUE(SystemColorScheme::themeNameIsDark("Adwaita:dark"));
  EXPECT_TRUE(SystemColorScheme::themeNameIsDark("Yaru-Dark"));
  EXPECT_FALSE(SystemColorScheme::themeNameIsDark("Adwaita"));
  EXPECT_FALSE(SystemColorScheme::themeNameIsDark(""));
}

// Initialises GTK before the fixture's widgets are made.
struct GtkReady {
  GtkReady() { test::ensureGtk(); }
};

class Theme : public testing::Test {
 protected:
  void SetUp() override {
    blockOn(HiCache::preInit());
    settings = Gtk::Settings::get_default();
    // The settings object is shared by the whole process, so the theme name is kept here and put
    // back in TearDown.
    oldThemeName = settings->property_gtk_theme_name().get_value();
    window.get_style_context()->add_class(AppTheme::kRootClass);
    window.add(label);
    window.show_all();
  }
  void TearDown() override {
    // The controller is reset first, so that one still following the system does not react to the
    // theme name being put back below.
    ThemeController::instance().resetForTesting();
    HiCache::getInstance().remove(ThemeController::kThemeModeKey);
    settings->property_gtk_theme_name() = oldThemeName;
    settings->property_gtk_application_prefer_dark_theme() = false;
  }
  // Looks the colour up as the label's style sees it, so it shows what the loaded CSS defines and
  // not merely what the scheme object holds.
  Gdk::RGBA named(const char* name) {
    Gdk::RGBA c;
    EXPECT_TRUE(label.get_style_context()->lookup_color(name, c)) << name;
    return c;
  }
  static bool same(const Gdk::RGBA& a, const Rgba& b) { return AppColors::toGdk(b) == a; }

  // Members are made in the order they are declared, so this must stay above the window and the
  // label, which need GTK running.
  GtkReady ready;
  Glib::RefPtr<Gtk::Settings> settings;
  Glib::ustring oldThemeName;
  Gtk::Window window;
  Gtk::Label label{"Aa"};
};

TEST_F(Theme, SwitchingSwapsTheNamedColoursAndTheDarkPreferenceAndKeepsTheMode) {
  auto& theme = ThemeController::instance();
  int changes = 0;
  sigc::connection conn = theme.signalChanged().connect([&] { ++changes; });
  theme.start(ThemeMode::light);
  EXPECT_TRUE(same(named(AppColors::kPrimary), AppTheme::lightTheme().primary));
  EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value());
  // Only setMode stores a mode. Were start to store it too, a default would look like the
  // operator's choice at the next start.
  EXPECT_EQ(ThemeController::savedMode(), std::nullopt) << "starting stores nothing";

  theme.setMode(ThemeMode::dark);
  EXPECT_TRUE(theme.isDark());
  EXPECT_TRUE(same(named(AppColors::kPrimary), AppTheme::darkTheme().primary));
  EXPECT_TRUE(same(named(AppColors::kSuccess), Rgba::fromArgb(0xFF66BB6A)));
  EXPECT_TRUE(settings->property_gtk_application_prefer_dark_theme().get_value());
  EXPECT_EQ(ThemeController::savedMode(), ThemeMode::dark);
  EXPECT_EQ(AppColors::success().toArgb(), 0xFF66BB6Au);

  theme.setMode(ThemeMode::dark);  // no change of the theme in effect: no signal
  theme.setMode(ThemeMode::light);
  EXPECT_TRUE(same(named(AppColors::kPrimary), AppTheme::lightTheme().primary));
  // Of the four calls only three count, as the second switch to dark changed nothing.
  EXPECT_EQ(changes, 3);  // start, dark, light
  // The handler refers to a local counter, while the controller lives on after the test.
  conn.disconnect();
}

TEST_F(Theme, TheConfigurationServiceReadsAndSwitchesTheModeThroughTheFacility) {
  // The service reaches the theme through these hooks, so they are installed before it is
  // initialised.
  ThemeController::installConfigHooks();
  ConfigService config;
  blockOn(config.init());
  EXPECT_EQ(config.themeMode, std::nullopt) << "never chosen";
  ThemeController::instance().start(ThemeMode::light);
  config.changeThemeMode("dark");
  EXPECT_TRUE(ThemeController::instance().isDark());
  // A second service shares no members with the first, so "dark" can only come from the stored
  // value.
  ConfigService next;  // the next start reads it back
  blockOn(next.init());
  EXPECT_EQ(next.themeMode, "dark");
}

TEST_F(Theme, SystemModeWithoutAPortalFollowsTheThemeName) {
  settings->property_gtk_theme_name() = "Adwaita-dark";
  ThemeController::instance().start(ThemeMode::system);
  EXPECT_TRUE(ThemeController::instance().isDark());
  // Resetting in between makes the second half a fresh start, so its result does not rest on the
  // controller noticing a changed theme name.
  ThemeController::instance().resetForTesting();
  settings->property_gtk_theme_name() = "Adwaita";
  ThemeController::instance().start(ThemeMode::system);
  EXPECT_FALSE(ThemeController::instance().isDark());
  // The portal's silence is final within the time-out; the theme name stands.
  test::waitUntil([] { return false; }, std::chrono::milliseconds(SystemColorScheme::kPortalTimeoutMs + 200));
  EXPECT_FALSE(ThemeController::instance().isDark());
}

TEST_F(Theme, SystemModeFollowsThePortalOverTheThemeNameAndItsChanges) {
  // The portal says dark while the theme name below says light, so a dark result can only come
  // from the portal.
  test::FakeDesktopPortal portal(1);
  settings->property_gtk_theme_name() = "Adwaita";
  auto& theme = ThemeController::instance();
  theme.start(ThemeMode::system);
  // The portal answers over the bus after start has returned, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return theme.isDark(); })) << "the portal's dark preference applies";
  EXPECT_EQ(portal.reads, 1);
  EXPECT_TRUE(same(named(AppColors::kPrimary), AppTheme::darkTheme().primary));

  portal.setColorScheme(2);
  ASSERT_TRUE(test::waitUntil([&] { return !theme.isDark(); }));
  // With the portal back at no preference, the dark theme name set next must take effect although
  // the controller is already running.
  portal.setColorScheme(0);  // no preference: the theme name decides
  settings->property_gtk_theme_name() = "Adwaita-dark";
  ASSERT_TRUE(test::waitUntil([&] { return theme.isDark(); }));

  // A mode chosen by the operator is not overruled by the portal.
  theme.setMode(ThemeMode::light);
  // A controller still following the portal would turn dark on this value. The wait after it gives
  // the signal time to arrive, as an immediate check would pass in either case.
  portal.setColorScheme(1);
  test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(theme.isDark());
}

TEST_F(Theme, TextScaleLeavesCssPixelSizesAlone) {
  ThemeController::instance().start(ThemeMode::light);
  auto size = [&] {
    // The size is read from the computed style through the C call, which fills in the GValue; it
    // has to be unset after use.
    GValue v = G_VALUE_INIT;
    gtk_style_context_get_property(label.get_style_context()->gobj(), "font-size", GTK_STATE_FLAG_NORMAL, &v);
    const double px = g_value_get_double(&v);
    g_value_unset(&v);
    return px;
  };
  const double before = size();
  EXPECT_DOUBLE_EQ(before, AppTheme::kBaseFontPx);
  const int oldDpi = settings->property_gtk_xft_dpi().get_value();
  // GTK counts this setting in 1024ths of a dot per inch, so this is 144 dpi, one and a half times
  // the usual 96. A size in points would grow with it; one in CSS pixels must not.
  settings->property_gtk_xft_dpi() = 96 * 1024 * 3 / 2;
  EXPECT_EQ(size(), before);
  // TearDown does not restore this setting, so the test puts it back itself.
  settings->property_gtk_xft_dpi() = oldDpi;
}

}  // namespace
}  // namespace quelt
