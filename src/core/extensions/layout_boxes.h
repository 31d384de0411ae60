#pragma once
// The containers behind the layout extensions: a box of a fixed size, a box
// that paints a decoration (colour, border, rounded corners) and may clip
// its child to it, and a row or column that shares its room by flex factors.

#include <gtkmm.h>

#include <optional>
#include <vector>

namespace quelt {

// A container of one child (the base of the two boxes below).
class SingleChildBox : public Gtk::Container {
 public:
  SingleChildBox();
  ~SingleChildBox() override;
  Gtk::Widget* child() const { return _child; }

 protected:
  GType child_type_vfunc() const override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

  Gtk::Widget* _child = nullptr;
};

// Exactly the given width and/or height (minimum = natural); an axis without
// a value follows the child.
class SizedBox : public SingleChildBox {
 public:
  SizedBox(std::optional<int> width, std::optional<int> height);
  std::optional<int> fixedWidth() const { return _width; }
  std::optional<int> fixedHeight() const { return _height; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  std::optional<int> _width, _height;
};

struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  bool operator==(const CornerRadii&) const = default;
};

struct BoxBorder {
  Gdk::RGBA color;
  double width = 1;
};

class DecoratedBox : public SingleChildBox {
 public:
  DecoratedBox() = default;
  std::optional<Gdk::RGBA> color;
  std::optional<BoxBorder> border;
  CornerRadii radii;
  bool clip = false;  // the child is drawn inside the rounded shape only

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

enum class MainAxisAlignment { start, end, center, spaceBetween, spaceAround, spaceEvenly };
enum class CrossAxisAlignment { start, end, center, stretch };
enum class MainAxisSize { min, max };

// A row or column. Children with a flex factor (ExWidget::expanded) share
// the room left by the others in proportion to it; without any, the free
// room goes where the main-axis alignment says.
class FlexLine : public Gtk::Container {
 public:
  FlexLine(Gtk::Orientation orientation, MainAxisAlignment main, CrossAxisAlignment cross, MainAxisSize size);
  ~FlexLine() override;
  void append(Gtk::Widget& child);
  const std::vector<Gtk::Widget*>& children() const { return _children; }
  // The flex factor of a child, 0 when it has none.
  static int flexOf(const Gtk::Widget& w);
  static void setFlex(Gtk::Widget& w, int flex);

 protected:
  GType child_type_vfunc() const override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void measureMain(int& minimum, int& natural) const;
  void measureCross(int& minimum, int& natural) const;
  bool horizontal() const { return _orientation == Gtk::ORIENTATION_HORIZONTAL; }

  Gtk::Orientation _orientation;
  MainAxisAlignment _main;
  CrossAxisAlignment _cross;
  MainAxisSize _size;
  std::vector<Gtk::Widget*> _children;
};

}  // namespace quelt
