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

.modal-sheet-card { background-color: @quelt_surface; }
.modal-sheet-card.dialog { border-radius: 16px; }
.modal-sheet-card.bottom-sheet { border-radius: 16px 16px 0 0; }
.alert-card { padding: 24px 24px 12px 24px; }
.alert-title { font-size: 20px; font-weight: 700; }
.alert-message { font-size: 15px; }
.alert-action.destructive { color: @quelt_error; }

.modal-sheet-handle {
  min-width: 32px; min-height: 4px; border-radius: 2px; margin: 12px 0 4px 0;
  background-color: alpha(@quelt_on_surface, 0.4);
}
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
