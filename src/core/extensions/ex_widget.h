#pragma once
// Short layout operations the pages build with. Each takes a widget (the
// caller's, which the result now holds) and gives the widget to place.
// Operations that only place or size a widget set it on the widget itself;
// the ones that paint wrap it in a box.

#include <gtkmm.h>

#include <optional>
#include <vector>

#include "core/extensions/layout_boxes.h"

namespace quelt {

struct ExWidget {
  static Gtk::Widget* align(Gtk::Widget* child, Gtk::Align horizontal, Gtk::Align vertical);
  static Gtk::Widget* alignLeft(Gtk::Widget* child);    // centred vertically at the left
  static Gtk::Widget* alignRight(Gtk::Widget* child);   // centred vertically at the right
  static Gtk::Widget* alignCenter(Gtk::Widget* child);
  // The width (height) fixed: minimum = maximum.
  static SizedBox* width(Gtk::Widget* child, int value);
  static SizedBox* height(Gtk::Widget* child, int value);
  // The height fixed; the width too when given, otherwise free.
  static SizedBox* tight(Gtk::Widget* child, int height, std::optional<int> width = std::nullopt);
  // Left corners `all` (0 when none); the right ones their own value when
  // given, else `all`, else 0.
  static DecoratedBox* clipRRect(Gtk::Widget* child, std::optional<double> all = std::nullopt,
                                 std::optional<double> topRight = std::nullopt,
                                 std::optional<double> bottomRight = std::nullopt);
  static DecoratedBox* decorated(Gtk::Widget* child, std::optional<Gdk::RGBA> color = std::nullopt,
                                 std::optional<BoxBorder> border = std::nullopt,
                                 std::optional<double> borderRadius = std::nullopt);
  // Expanded along the main axis of its row or column, with that flex factor.
  static Gtk::Widget* expanded(Gtk::Widget* child, int flex = 1);
  // `value` on the left and on the right, none above and below.
  static Gtk::Widget* padding(Gtk::Widget* child, int value);
  static DecoratedBox* backgroundColor(Gtk::Widget* child, Gdk::RGBA color);
};

struct ExListWidget {
  static FlexLine* toRow(const std::vector<Gtk::Widget*>& children,
                         MainAxisAlignment main = MainAxisAlignment::start,
                         CrossAxisAlignment cross = CrossAxisAlignment::center, MainAxisSize size = MainAxisSize::max);
  // Takes the full height.
  static FlexLine* toColumn(const std::vector<Gtk::Widget*>& children,
                            MainAxisAlignment main = MainAxisAlignment::start,
                            CrossAxisAlignment cross = CrossAxisAlignment::center);
};

struct IntFix {
  static Gtk::Widget* paddingHeight(int n);  // an empty box n px high
  static Gtk::Widget* paddingWidth(int n);   // an empty box n px wide
};

}  // namespace quelt
