#pragma once
// Pieces every command sheet of the fleet page shares: the title row (an
// empty 40-wide box, the title between, the round close button that runs the
// sheet's close action), the sheets' style sheet, and the theme colours the
// drawing code reads.

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quelt {

// The title is a key of the text tables; it follows the language.
Gtk::Box* fleetSheetHeader(const std::string& titleKey, std::function<void()> onClose);

// Installs the fleet sheets' style classes once.
void installFleetSheetStyle();

// A named theme colour ("quelt_primary") as the widget's style sees it now;
// `fallback` when the theme has none by that name.
Gdk::RGBA themeColor(Gtk::Widget& widget, const std::string& name, const std::string& fallback = "#6750A4");

// Margins in one call: left, top, right, bottom.
void setMargins(Gtk::Widget& widget, int left, int top, int right, int bottom);

}  // namespace quelt
