#include "core/widget/widget_style.h"

#include <gtkmm.h>

namespace quelt {
namespace {

// Sizes are CSS px, which the desktop's text-scale setting leaves alone.
// The @define-color lines are fallbacks for the theme's names, so the
// widgets are drawn right before a theme is installed (and in tests).
constexpr const char* kCss = R"css(
@define-color quelt_error #B00020;
@define-color quelt_primary #DDDCE9;
@define-color quelt_surface #FFFFFF;
@define-color quelt_on_surface #1B1B1F;
@define-color quelt_surface_variant #E3E1EC;

.layer-dim { background-color: rgba(0, 0, 0, 0.54); }
)css";

}  // namespace

void ensureWidgetStyle() {
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kCss);
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
}

}  // namespace quelt
