/*
 * Builds the page layout out of small steps that take a widget and return the one to place.
 * Alignment, expansion and padding change the widget itself, whereas sizing, colouring and
 * clipping put it into a new box. New boxes and the children put into them are passed to
 * Gtk::manage, so their parent container owns them. The row and column builders show their
 * children, which also makes boxes returned by the other helpers visible once placed.
 */
#include "core/extensions/ex_widget.h"

namespace quelt {
namespace {

template <class Box>
Box* wrap(Box* box, Gtk::Widget* child) {
  auto* managed = Gtk::manage(box);
  // A null child is allowed and leaves the box empty. The child is shown here, but the box itself
  // is not.
  if (child) {
    managed->add(*Gtk::manage(child));
    child->show();
  }
  return managed;
}

}  // namespace

Gtk::Widget* ExWidget::align(Gtk::Widget* child, Gtk::Align horizontal, Gtk::Align vertical) {
  child->set_halign(horizontal);
  child->set_valign(vertical);
  return child;
}
Gtk::Widget* ExWidget::alignLeft(Gtk::Widget* child) { return align(child, Gtk::ALIGN_START, Gtk::ALIGN_CENTER); }
Gtk::Widget* ExWidget::alignRight(Gtk::Widget* child) { return align(child, Gtk::ALIGN_END, Gtk::ALIGN_CENTER); }
Gtk::Widget* ExWidget::alignCenter(Gtk::Widget* child) { return align(child, Gtk::ALIGN_CENTER, Gtk::ALIGN_CENTER); }

SizedBox* ExWidget::width(Gtk::Widget* child, int value) { return wrap(new SizedBox(value, std::nullopt), child); }
SizedBox* ExWidget::height(Gtk::Widget* child, int value) { return wrap(new SizedBox(std::nullopt, value), child); }
SizedBox* ExWidget::tight(Gtk::Widget* child, int height, std::optional<int> width) {
  return wrap(new SizedBox(width, height), child);
}

DecoratedBox* ExWidget::clipRRect(Gtk::Widget* child, std::optional<double> all, std::optional<double> topRight,
                                  std::optional<double> bottomRight) {
  auto* box = wrap(new DecoratedBox(), child);
  const double left = all.value_or(0);
  // The left corners share one value. With all = 8 and topRight = 0 the radii are 8, 0, 8, 8,
  // because an explicit 0 counts as given while a missing value falls back to the left one.
  box->radii = {left, topRight ? *topRight : left, bottomRight ? *bottomRight : left, left};
  // Without this flag the radii shape only the background and border, as in decorated(), and the
  // child would still paint over the corners.
  box->clip = true;
  return box;
}

DecoratedBox* ExWidget::decorated(Gtk::Widget* child, std::optional<Gdk::RGBA> color, std::optional<BoxBorder> border,
                                  std::optional<double> borderRadius) {
  auto* box = wrap(new DecoratedBox(), child);
  box->color = color;
  box->border = border;
  const double r = borderRadius.value_or(0);
  box->radii = {r, r, r, r};
  return box;
}

Gtk::Widget* ExWidget::expanded(Gtk::Widget* child, int flex) {
  // The factor is stored on the widget and read by FlexLine at allocation, so it has an effect
  // only on a direct child of such a line. Wrapping the widget in a box afterwards would hide the
  // factor from the line.
  FlexLine::setFlex(*child, flex);
  child->set_hexpand(true);
  child->set_vexpand(true);
  return child;
}

Gtk::Widget* ExWidget::padding(Gtk::Widget* child, int value) {
  // Sets the margins rather than adding to them, so a second call replaces the first.
  child->set_margin_start(value);
  child->set_margin_end(value);
  return child;
}

DecoratedBox* ExWidget::backgroundColor(Gtk::Widget* child, Gdk::RGBA color) {
  auto* box = wrap(new DecoratedBox(), child);
  box->color = color;
  return box;
}

FlexLine* ExListWidget::toRow(const std::vector<Gtk::Widget*>& children, MainAxisAlignment main,
                              CrossAxisAlignment cross, MainAxisSize size) {
  auto* row = Gtk::manage(new FlexLine(Gtk::ORIENTATION_HORIZONTAL, main, cross, size));
  for (Gtk::Widget* c : children) {
    // The order of the vector is the order on screen, and its pointers must not be null.
    row->append(*Gtk::manage(c));
    c->show();
  }
  return row;
}

FlexLine* ExListWidget::toColumn(const std::vector<Gtk::Widget*>& children, MainAxisAlignment main,
                                 CrossAxisAlignment cross) {
  auto* column = Gtk::manage(new FlexLine(Gtk::ORIENTATION_VERTICAL, main, cross, MainAxisSize::max));
  for (Gtk::Widget* c : children) {
    column->append(*Gtk::manage(c));
    c->show();
  }
  return column;
}

Gtk::Widget* IntFix::paddingHeight(int n) {
  // A SizedBox reports its fixed side even without a child, so the gap is n high and asks for no
  // width.
  auto* gap = Gtk::manage(new SizedBox(std::nullopt, n));
  gap->get_style_context()->add_class("gap");
  return gap;
}

Gtk::Widget* IntFix::paddingWidth(int n) {
  auto* gap = Gtk::manage(new SizedBox(n, std::nullopt));
  gap->get_style_context()->add_class("gap");
  return gap;
}

}  // namespace quelt
