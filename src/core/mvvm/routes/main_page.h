#pragma once
// The page of "/main": the compact frame below 600 logical pixels of width,
// the desktop frame from 600 on.

#include <gtkmm.h>

#include <functional>

namespace quelt {

class ResponsiveLayout;

// The compact frame and the desktop frame; by default BottomNavigator and
// PcNavigatorPage.
ResponsiveLayout* mainPage(std::function<Gtk::Widget*()> compact = {}, std::function<Gtk::Widget*()> desktop = {});

}  // namespace quelt
