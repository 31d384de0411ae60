/*
 * Keeps the look of the shared widgets in one compiled-in CSS string and hands it to GTK for the
 * whole default screen. The rules find their widgets by style class, so a class name in the sheet
 * has to stay the same as the one the widget code adds. Most colours are reached through named
 * colours, which GTK looks up across the screen's providers, so a provider of higher priority can
 * recolour the widgets without touching the rules. A widget's constructor calls
 * ensureWidgetStyle(), as TextWidget does, and once the sheet is installed further calls return at
 * once.
 */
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
@define-color quelt_background #FFFFFF;
@define-color quelt_secondary_container #FFFFFF;

.layer-dim { background-color: rgba(0, 0, 0, 0.54); }

.modal-sheet-card { background-color: @quelt_surface; }
.modal-sheet-card.dialog { border-radius: 16px; }
.modal-sheet-card.bottom-sheet { border-radius: 16px 16px 0 0; }
.alert-card { padding: 24px 24px 12px 24px; }
.alert-title { font-size: 20px; font-weight: 700; }
.alert-message { font-size: 15px; }
.alert-action.destructive { color: @quelt_error; }

.text-form-outline {
  border: 1px solid @quelt_on_surface; border-radius: 4px; min-height: 40px;
}
.text-form-outline.focused { box-shadow: inset 0 0 0 1px @quelt_on_surface; }
.text-form-outline.error { border-color: @quelt_error; }
.text-form-outline entry, .text-form-outline entry:focus {
  border: none; background: transparent; box-shadow: none; outline: none; min-height: 38px; padding: 0;
}
.text-form-outline textview, .text-form-outline textview text { background: transparent; }
.text-form-label { color: alpha(@quelt_on_surface, 0.7); }
.text-form-message { color: @quelt_error; }
.text-form-eye { min-width: 24px; min-height: 24px; padding: 4px; margin-right: 4px; }
.text-form-eye image { color: @quelt_surface_variant; }

.modal-sheet-title { font-size: 24px; font-weight: 700; }
.circular-elevated-button {
  min-width: 40px; min-height: 40px; padding: 0; border-radius: 20px; border: none; box-shadow: none;
  background-image: none; background-color: #EDEDEE; color: black; transition: all 200ms ease-out;
}
.circular-elevated-button:hover { background-color: shade(#EDEDEE, 0.95); }
.circular-elevated-button:active { background-color: shade(#EDEDEE, 0.88); }
.circular-elevated-button image { color: black; }

.segmented-buttons .segment { min-height: 36px; border-radius: 0; }
.segmented-buttons .segment-first { border-radius: 20px 0 0 20px; }
.segmented-buttons .segment-last { border-radius: 0 20px 20px 0; }
.segmented-buttons .segment:hover { background-image: none; background-color: alpha(@quelt_on_surface, 0.16); }

.check-box-widget, .check-box-widget:checked, .check-box-widget:hover {
  min-width: 20px; min-height: 20px; padding: 0; border-radius: 10px;
  background: transparent; border: none; box-shadow: none;
}
.icon-widget.icon-primary { color: @quelt_primary; }

.route-page { background-color: @quelt_background; }

.filter-chip, .filter-chip:checked {
  border: none; border-radius: 8px; padding: 4px 10px; background-image: none;
  box-shadow: 0 1px 3px alpha(black, 0.3);
}
.filter-chip:checked { background-color: @quelt_secondary_container; }
.filter-chip:active { box-shadow: 0 2px 6px alpha(black, 0.35); }
.search-bar { border-radius: 24px; padding: 4px 8px; box-shadow: 0 1px 2px alpha(black, 0.25); }
.search-bar.hover { box-shadow: 0 2px 6px alpha(black, 0.3); }
.icon-button-widget, .icon-button-widget:hover { background: transparent; border: none; box-shadow: none; }

.modal-sheet-handle {
  min-width: 32px; min-height: 4px; border-radius: 2px; margin: 12px 0 4px 0;
  background-color: alpha(@quelt_on_surface, 0.4);
}
)css";

}  // namespace

void ensureWidgetStyle() {
  // One flag for the whole process, changed without a lock, so calls belong on the thread that
  // runs GTK.
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  // Without a display there is no default screen. The flag is still false here, so a widget built
  // later, once a display is open, tries again.
  if (!screen) return;
  installed = true;
  // This is a local reference; the screen takes its own when the provider is added, so the sheet
  // outlives the call.
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kCss);
  // Where two providers set the same property, the higher priority wins. GTK's value for
  // applications is 600, so the sheet gets 599: above the desktop theme at 200, but below a
  // provider added at 600, whichever of the two was added first.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
}

}  // namespace quelt
