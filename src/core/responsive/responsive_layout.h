#pragma once
// Chooses between a compact and a desktop child by the width it is given:
// below 600 logical pixels the compact one, otherwise the desktop one. It
// asks for the smaller of the two minimum widths, so the window may become
// narrow enough for the switch. The decision is made on each allocation; the
// switch itself waits for an idle (never inside a size allocation), builds
// the new child and destroys the one it replaces, with whatever it owns.

#include <gtkmm.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <optional>

namespace quelt {

class ResponsiveLayout : public Gtk::Container {
 public:
  static constexpr int kCompactBelow = 600;
  // Builds a child; the layout takes it.
  using Builder = std::function<Gtk::Widget*()>;

  ResponsiveLayout(Builder compact, Builder desktop);
  ~ResponsiveLayout() override;

  // Which child the width calls for; a width that is no number is desktop.
  static bool isCompactWidth(double width) { return width < kCompactBelow; }

  bool isCompact() const { return _compact; }
  Gtk::Widget* child() const { return _child; }
  // After a switch, with the new state.
  sigc::signal<void(bool)>& signalSwitched() { return _switched; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void forall_vfunc(gboolean include_internals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;

 private:
  void show(bool compact);
  void switchNow();

  Builder _compactBuilder, _desktopBuilder;
  Gtk::Widget* _child = nullptr;
  bool _compact = false;
  // The last minimum width each child asked for while it lived.
  mutable std::optional<int> _compactMin, _desktopMin;
  std::optional<bool> _wanted;
  sigc::connection _idle;
  sigc::signal<void(bool)> _switched;
};

}  // namespace quelt
