/*
 * Reads the primary monitor's geometry and drives one GtkWindow, turning its GTK signals into
 * WindowListener calls. Operations on the window go through window(), which throws once GTK has
 * destroyed it. Window-state events are cached in _state, which isMinimized and
 * waitUntilReadyToShow read back. setSize remembers what it asked for, so a center call right
 * after it places the window by that size. GTK is called directly throughout, so this belongs on
 * the thread that runs the GTK main loop.
 */
#include "core/shell/gtk_facilities.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

// Throws when there is no display or no monitor, so callers need no null check. GDK owns the
// returned monitor; callers must not unref it.
GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) throw std::runtime_error("no display");
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // X servers without a designated primary output (Xvfb) report none; the
  // first monitor stands in for it.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) throw std::runtime_error("no monitor");
  return m;
}

}  // namespace

Task<Display> GtkScreenInfo::getPrimaryDisplay() {
  GdkMonitor* m = primaryMonitor();
  GdkRectangle full{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(m, &full);
  gdk_monitor_get_workarea(m, &work);
  Display d;
  d.size = {double(full.width), double(full.height)};
  // An empty work area leaves visibleSize untouched rather than setting it to 0 by 0. A 1920x1080
  // monitor with a 40-pixel panel on top gives a visibleSize of 1920x1040.
  if (work.width > 0 && work.height > 0) d.visibleSize = Size{double(work.width), double(work.height)};
  co_return d;
}

// ---------------------------------------------------------------------------

GtkWindowManager::GtkWindowManager(GtkWindow* window) : _window(window) {
  // GTK sets _window to null when the window is destroyed, which is how window() and the
  // destructor notice.
  g_object_add_weak_pointer(G_OBJECT(_window), reinterpret_cast<gpointer*>(&_window));
  GtkWidget* w = GTK_WIDGET(window);
  gtk_widget_add_events(w, GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
  _handlers.push_back(g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this));
  _handlers.push_back(g_signal_connect(w, "focus-in-event", G_CALLBACK(onFocusIn), this));
  _handlers.push_back(g_signal_connect(w, "focus-out-event", G_CALLBACK(onFocusOut), this));
  _handlers.push_back(g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), this));
  _handlers.push_back(g_signal_connect(w, "window-state-event", G_CALLBACK(onState), this));
}

GtkWindowManager::~GtkWindowManager() {
  // A destroyed window has taken its handlers with it. A living one must lose them here, since
  // they carry this object's address as their data.
  if (_window) {
    for (auto h : _handlers) g_signal_handler_disconnect(_window, h);
    g_object_remove_weak_pointer(G_OBJECT(_window), reinterpret_cast<gpointer*>(&_window));
  }
}

GtkWindow& GtkWindowManager::window() {
  if (!_window) throw std::runtime_error("the main window is gone");
  return *_window;
}

template <class F>
void GtkWindowManager::notify(F&& f) {
  // The copied shared_ptrs also keep a listener alive that is removed during the round; it still
  // gets this event.
  auto listeners = _listeners;  // a handler may add or remove listeners
  for (auto& l : listeners) invokeGuarded("window listener", [&] { f(*l); });
}

gboolean GtkWindowManager::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* wm = static_cast<GtkWindowManager*>(self);
  if (!wm->_preventClose) return FALSE;  // the window system closes the window
  wm->notify([](WindowListener& l) { l.onWindowClose(); });
  // TRUE stops GTK's default handling, so the window stays open and the listeners decide, for
  // example by calling destroy().
  return TRUE;
}

gboolean GtkWindowManager::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowManager*>(self)->notify([](WindowListener& l) { l.onWindowFocus(); });
  return FALSE;
}

gboolean GtkWindowManager::onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowManager*>(self)->notify([](WindowListener& l) { l.onWindowBlur(); });
  return FALSE;
}

gboolean GtkWindowManager::onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* wm = static_cast<GtkWindowManager*>(self);
  // Plain moves raise configure-event too, so an unchanged size is ignored. The first event merely
  // records the size: -1 to 800x600 is silent, then 800x600 to 900x600 calls onWindowResize.
  if (e->width != wm->_lastWidth || e->height != wm->_lastHeight) {
    bool first = wm->_lastWidth < 0;
    wm->_lastWidth = e->width;
    wm->_lastHeight = e->height;
    if (!first) wm->notify([](WindowListener& l) { l.onWindowResize(); });
  }
  return FALSE;
}

gboolean GtkWindowManager::onState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  static_cast<GtkWindowManager*>(self)->_state = e->new_window_state;
  return FALSE;
}

void GtkWindowManager::ensureInitialized() { (void)window(); }

// Nothing is waited for: done runs before this returns, and showing the window is left to the
// caller.
void GtkWindowManager::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> done) {
  GtkWindow& w = window();
  // "normal" keeps the system title bar with its buttons; "hidden" would drop it.
  gtk_window_set_decorated(&w, options.titleBarStyle != "hidden");
  gtk_window_set_deletable(&w, options.windowButtonVisibility);
  gtk_window_set_skip_taskbar_hint(&w, options.skipTaskbar);
  if (_state & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(&w);
  if (gtk_window_is_maximized(&w)) gtk_window_unmaximize(&w);
  if (_state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(&w);
  if (done) done();
}

void GtkWindowManager::setPreventClose(bool prevent) { _preventClose = prevent; }

void GtkWindowManager::addListener(std::shared_ptr<WindowListener> listener) {
  if (listener) _listeners.push_back(std::move(listener));
}

void GtkWindowManager::removeListener(const WindowListener* listener) {
  std::erase_if(_listeners, [listener](const auto& l) { return l.get() == listener; });
}

void GtkWindowManager::setMinimumSize(Size size) {
  GdkGeometry g{};
  g.min_width = static_cast<int>(size.width);
  g.min_height = static_cast<int>(size.height);
  gtk_window_set_geometry_hints(&window(), nullptr, &g, GDK_HINT_MIN_SIZE);
}

void GtkWindowManager::setSize(Size size) {
  // gtk_window_resize needs positive sizes: 0 becomes 1, and 800.9 is cut to 800.
  int w = std::max(1, static_cast<int>(size.width));
  int h = std::max(1, static_cast<int>(size.height));
  gtk_window_resize(&window(), w, h);
  _requestedSize = Size{double(w), double(h)};
}

void GtkWindowManager::center() {
  GtkWindow& w = window();
  GdkRectangle area{};
  GdkMonitor* m = primaryMonitor();
  gdk_monitor_get_workarea(m, &area);
  if (area.width <= 0 || area.height <= 0) gdk_monitor_get_geometry(m, &area);
  int width = 0;
  int height = 0;
  // The size just asked for, since the window system may not have applied it yet.
  if (_requestedSize) {
    width = static_cast<int>(_requestedSize->width);
    height = static_cast<int>(_requestedSize->height);
  } else {
    gtk_window_get_size(&w, &width, &height);
  }
  // The area's origin is added because the work area need not start at 0,0. An 800x600 window in a
  // 1920x1040 area at 0,40 goes to 560,260.
  gtk_window_move(&w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

bool GtkWindowManager::isMinimized() {
  (void)window();
  return (_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkWindowManager::restore() { gtk_window_deiconify(&window()); }

void GtkWindowManager::show() { gtk_widget_show(GTK_WIDGET(&window())); }

void GtkWindowManager::hide() { gtk_widget_hide(GTK_WIDGET(&window())); }

void GtkWindowManager::minimize() {
  GtkWindow& w = window();
  gtk_widget_show(GTK_WIDGET(&w));
  gtk_window_iconify(&w);
}

void GtkWindowManager::focus() { gtk_window_present(&window()); }

void GtkWindowManager::destroy() {
  GtkWindow* w = &window();
  // Deferred: the request may come from inside one of the window's own
  // handlers (a close request), which must return before the window goes.
  g_object_ref(w);
  // The reference taken above keeps w valid until this call has run, even if the window is
  // destroyed before then.
  postToMain([w] {
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(w);
  });
}

}  // namespace quelt
