#include "core/responsive/responsive_layout.h"

#include <algorithm>

namespace quelt {

ResponsiveLayout::ResponsiveLayout(Builder compact, Builder desktop)
    : _compactBuilder(std::move(compact)), _desktopBuilder(std::move(desktop)) {
  set_has_window(false);
  set_name("ResponsiveLayout");
  // Before the first allocation there is no width: the desktop child.
  show(false);
}

ResponsiveLayout::~ResponsiveLayout() {
  _idle.disconnect();
  if (_child) {
    Gtk::Widget* child = _child;
    _child = nullptr;
    child->unparent();
  }
}

void ResponsiveLayout::show(bool compact) {
  if (_child) {
    Gtk::Widget* old = _child;
    _child = nullptr;
    old->unparent();  // the last reference: the child and what it owns go
  }
  _compact = compact;
  Gtk::Widget* child = (compact ? _compactBuilder : _desktopBuilder)();
  if (!child) return;
  Gtk::manage(child);
  _child = child;
  child->set_parent(*this);
  child->show_all();
  queue_resize();
}

Gtk::SizeRequestMode ResponsiveLayout::get_request_mode_vfunc() const {
  return _child ? _child->get_request_mode() : Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void ResponsiveLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!_child) return;
  _child->get_preferred_width(minimum, natural);
  (_compact ? _compactMin : _desktopMin) = minimum;
  // The other child's minimum counts too: the window must be able to shrink
  // to where the compact child takes over.
  if (auto other = _compact ? _desktopMin : _compactMin) minimum = std::min(minimum, *other);
}

void ResponsiveLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (_child) _child->get_preferred_height(minimum, natural);
}

void ResponsiveLayout::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (_child) _child->get_preferred_height_for_width(width, minimum, natural);
}

void ResponsiveLayout::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!_child) return;
  _child->get_preferred_width_for_height(height, minimum, natural);
  if (auto other = _compact ? _desktopMin : _compactMin) minimum = std::min(minimum, *other);
}

void ResponsiveLayout::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (_child && _child->get_visible()) {
    // GTK warns when a child gets less than it asked for; below its minimum
    // the child is about to be replaced anyway.
    int min = 0, nat = 0;
    _child->get_preferred_width(min, nat);
    Gtk::Allocation a = allocation;
    a.set_width(std::max(a.get_width(), min));
    int hmin = 0, hnat = 0;
    _child->get_preferred_height_for_width(a.get_width(), hmin, hnat);
    a.set_height(std::max(a.get_height(), hmin));
    _child->size_allocate(a);
  }
  const bool compact = isCompactWidth(allocation.get_width());
  _wanted = compact;
  if (compact == _compact) {
    _idle.disconnect();
    return;
  }
  // Never while GTK is laying out: rebuilding here would reenter it.
  if (!_idle.connected())
    _idle = Glib::signal_idle().connect([this] {
      switchNow();
      return false;
    });
}

void ResponsiveLayout::switchNow() {
  if (!_wanted || *_wanted == _compact) return;
  show(*_wanted);
  _switched.emit(_compact);
}

void ResponsiveLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  if (_child) callback(_child->gobj(), data);
}

void ResponsiveLayout::on_add(Gtk::Widget*) {}  // children come from the builders only

void ResponsiveLayout::on_remove(Gtk::Widget* widget) {
  if (widget != _child) return;
  _child = nullptr;
  widget->unparent();
  queue_resize();
}

GType ResponsiveLayout::child_type_vfunc() const { return G_TYPE_NONE; }

}  // namespace quelt
