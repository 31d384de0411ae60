#pragma once
// A real window under the test display, a layer stack inside it, and input
// made the way the display server delivers it (events through GTK's own
// dispatch, so grabs and barriers apply as they would to a real click).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>

#include "core/main/start_up_fakes.h"
#include "core/platform/task.h"
#include "core/shell/layer_stack.h"

namespace quelt::test {

inline void runLoopFor(std::chrono::milliseconds ms) {
  blockOn([ms]() -> Task<void> { co_await sleepFor(ms); }());
}

// Turns the loop until the condition holds or the limit passes.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    runLoopFor(std::chrono::milliseconds(5));
  }
  return true;
}

// Turns the loop until every shown window has painted a frame begun after
// this call (false when one has not within the limit): the resizes and
// allocations queued before it have then run, however late a loaded machine
// gets to the frame.
bool awaitFrames(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Lets pending resizes, allocations and idles run.
inline void settle() {
  runLoopFor(std::chrono::milliseconds(30));
  awaitFrames();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Constructed first, so GTK is up before any widget member.
struct GtkUp {
  GtkUp() { ensureGtk(); }
};

class TestWindow : private GtkUp {
 public:
  explicit TestWindow(int width = 1024, int height = 720) {
    _window.set_default_size(width, height);
    _window.add(stack);
    _window.show_all();
    resize(width, height);
  }
  ~TestWindow() { _window.hide(); }

  void resize(int width, int height) {
    _window.resize(width, height);
    waitUntil([&] { return stack.get_allocated_width() == width && stack.get_allocated_height() == height; });
    settle();
  }

  Gtk::Window& window() { return _window; }
  LayerStack stack;

 private:
  Gtk::Window _window;
};

// Pointer input goes to the X server as events sent to the toplevel, so GDK
// finds the window under the point itself (grabs, input shapes and
// pass-through layers count as they would for a real mouse). Points are in
// the widget's coordinates.
void pointerPress(Gtk::Widget& widget, double x, double y);
void pointerMove(Gtk::Widget& widget, double x, double y);  // with the button held
void pointerRelease(Gtk::Widget& widget, double x, double y);

// A press and a release at a point of the widget.
inline void click(Gtk::Widget& widget, double x, double y) {
  pointerPress(widget, x, y);
  pointerRelease(widget, x, y);
}
inline void clickCentre(Gtk::Widget& widget) {
  click(widget, widget.get_allocated_width() / 2.0, widget.get_allocated_height() / 2.0);
}

inline GdkDevice* keyboardDevice() {
  return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}

// Makes the window the active one, as the window manager does when the
// operator clicks it: GTK moves the focus by Tab only in the active window.
inline void activate(Gtk::Window& window) {
  GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
  ev->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->focus_change.send_event = TRUE;
  ev->focus_change.in = TRUE;
  gdk_event_set_device(ev, keyboardDevice());
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// A key press and release delivered to the widget's toplevel, as the display
// server delivers keys.
inline void pressKey(Gtk::Widget& widget, guint keyval, guint state = 0) {
  GdkWindow* window = widget.get_toplevel()->get_window()->gobj();
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0)
    code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(window));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.state = state;
    ev->key.hardware_keycode = code;
    gdk_event_set_device(ev, keyboardDevice());
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

}  // namespace quelt::test
