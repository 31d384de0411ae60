#pragma once
// Widgets whose texts are keys of the text tables. Binding sets the text now
// and again at every change of language, for as long as the widget lives;
// binding the same part of a widget again replaces the earlier key.

#include <gtkmm.h>

#include <string>

#include "core/i18n/i18n.h"

namespace quelt {

void bindLabel(Gtk::Label& label, const std::string& key, const TextParams& params = {});
void bindButtonLabel(Gtk::Button& button, const std::string& key);
void bindTooltip(Gtk::Widget& widget, const std::string& key);
void bindPlaceholder(Gtk::Entry& entry, const std::string& key);
// The name screen readers announce (ATK).
void bindAccessibleName(Gtk::Widget& widget, const std::string& key);

// Sets the accessible name and role of a widget: every control is found by
// name in the accessibility tree.
void setAccessible(Gtk::Widget& widget, const std::string& name, AtkRole role);

}  // namespace quelt
