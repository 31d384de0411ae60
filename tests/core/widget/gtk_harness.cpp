#include "core/widget/gtk_harness.h"

#include <algorithm>
#include <memory>
#include <vector>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include <gdk/gdkx.h>

namespace quelt::test {
namespace {

void sendPointer(Gtk::Widget& widget, int type, double x, double y, unsigned int state) {
  Gtk::Widget* top = widget.get_toplevel();
  int tx = 0, ty = 0;
  widget.translate_coordinates(*top, static_cast<int>(x), static_cast<int>(y), tx, ty);
  GdkWindow* gdkTop = top->get_window()->gobj();
  ::Display* dpy = GDK_WINDOW_XDISPLAY(gdkTop);
  ::Window xwin = GDK_WINDOW_XID(gdkTop);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdkTop, &ox, &oy);
  // GDK routes pointer events only into the toplevel it believes the pointer
  // is in. Other tests' windows on the same display may lie on top of ours
  // under the real pointer, so every event is preceded by an entry.
  XEvent enter{};
  XCrossingEvent& c = enter.xcrossing;
  c.type = EnterNotify;
  c.display = dpy;
  c.window = xwin;
  c.root = DefaultRootWindow(dpy);
  c.time = CurrentTime;
  c.x = tx;
  c.y = ty;
  c.x_root = ox + tx;
  c.y_root = oy + ty;
  c.mode = NotifyNormal;
  c.detail = NotifyAncestor;
  c.same_screen = True;
  c.focus = True;
  c.state = state;
  XSendEvent(dpy, xwin, False, 0, &enter);

  XEvent ev{};
  if (type == MotionNotify) {
    XMotionEvent& m = ev.xmotion;
    m.type = MotionNotify;
    m.display = dpy;
    m.window = xwin;
    m.root = DefaultRootWindow(dpy);
    m.time = CurrentTime;
    m.x = tx;
    m.y = ty;
    m.x_root = ox + tx;
    m.y_root = oy + ty;
    m.state = state;
    m.same_screen = True;
    XSendEvent(dpy, xwin, False, 0, &ev);
  } else {
    XButtonEvent& b = ev.xbutton;
    b.type = type;
    b.display = dpy;
    b.window = xwin;
    b.root = DefaultRootWindow(dpy);
    b.time = CurrentTime;
    b.x = tx;
    b.y = ty;
    b.x_root = ox + tx;
    b.y_root = oy + ty;
    b.state = state;
    b.button = Button1;
    b.same_screen = True;
    XSendEvent(dpy, xwin, False, 0, &ev);
  }
  // An empty mask sends the event to the client that made the window, us,
  // whoever else listens on the display. It comes back through the server;
  // GDK then reads and dispatches it.
  XSync(dpy, False);
  for (int i = 0; i < 4; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    runLoopFor(std::chrono::milliseconds(2));
  }
}

}  // namespace

bool awaitFrames(std::chrono::milliseconds limit) {
  struct Watch {
    GdkFrameClock* clock;
    gulong handler;
    bool painted;
  };
  std::vector<std::unique_ptr<Watch>> watches;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GdkFrameClock* clock = gtk_widget_get_mapped(w) ? gtk_widget_get_frame_clock(w) : nullptr;
    if (!clock) continue;
    if (std::any_of(watches.begin(), watches.end(), [&](const auto& x) { return x->clock == clock; })) continue;
    auto watch = std::make_unique<Watch>(Watch{GDK_FRAME_CLOCK(g_object_ref(clock)), 0, false});
    watch->handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](Watch* x) { x->painted = true; }), watch.get());
    // A frame is asked for even when nothing changed, so the wait always ends.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    watches.push_back(std::move(watch));
  }
  g_list_free(toplevels);
  const bool all = waitUntil(
      [&] { return std::all_of(watches.begin(), watches.end(), [](const auto& x) { return x->painted; }); }, limit);
  for (auto& x : watches) {
    g_signal_handler_disconnect(x->clock, x->handler);
    g_object_unref(x->clock);
  }
  return all;
}

void pointerPress(Gtk::Widget& widget, double x, double y) { sendPointer(widget, ButtonPress, x, y, 0); }
void pointerMove(Gtk::Widget& widget, double x, double y) { sendPointer(widget, MotionNotify, x, y, Button1Mask); }
void pointerRelease(Gtk::Widget& widget, double x, double y) {
  sendPointer(widget, ButtonRelease, x, y, Button1Mask);
}

}  // namespace quelt::test
