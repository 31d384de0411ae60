#pragma once
// The named routes: each a page builder and the binding that registers what
// the page needs. Nothing navigates by name yet; the frames build their
// pages through this table. Pages of screens still to come are placeholders.

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace quelt {

struct AppRoute {
  std::string name;
  std::function<Gtk::Widget*()> page;   // the caller takes the widget
  std::function<void()> binding;        // empty: none
};

class AppPages {
 public:
  static constexpr const char* kInitial = "/main";
  static const std::vector<AppRoute>& routes();
  static const AppRoute* find(const std::string& name);
  // Runs the route's binding, then builds its page; nullptr for an unknown name.
  static Gtk::Widget* build(const std::string& name);
};

// A page that only names itself, for a screen that is built later.
Gtk::Widget* placeholderPage(const std::string& name, const std::string& titleKey);

}  // namespace quelt
