#pragma once
// Pushing a page above the current one: it slides in from the right (300 ms)
// and covers the window until it is popped, when it slides out again. A
// pushed page is a layer of the window's stack, closed by its handle.

#include <gtkmm.h>

#include "core/shell/layer_stack.h"

namespace quelt {

struct NavigatorUtil {
  static constexpr int kSlideMs = 300;
  // Onto the root view's stack; 0 when there is none (headless).
  static LayerHandle push(Gtk::Widget* page);
  static LayerHandle push(LayerStack& stack, Gtk::Widget* page);
  // Pops the pushed page that holds the widget (its back button, say);
  // false when the widget is in no pushed page.
  static bool pop(const Gtk::Widget& insidePage);
  // The slide of a pushed page: 0 just pushed, 1 in place; -1 for no page.
  static double slideProgress(LayerStack& stack, LayerHandle handle);
};

}  // namespace quelt
