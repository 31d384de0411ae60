/*
 * Declares a reader of the primary monitor, which keeps no state, and a manager bound to one
 * existing GtkWindow. The static handlers are GTK signal callbacks that get the manager back
 * through self, then update its cached state or pass the event to the listeners. The manager must
 * therefore stay at one address while they are connected.
 */
#pragma once
// The facilities that start-up needs, over GTK: screen information from
// GdkMonitor and the window manager over the host's main window.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/platform/facilities.h"

namespace quelt {

class GtkScreenInfo final : public ScreenInfo {
 public:
  Task<Display> getPrimaryDisplay() override;
};

class GtkWindowManager final : public WindowManager {
 public:
  explicit GtkWindowManager(GtkWindow* window);
  ~GtkWindowManager() override;

  void ensureInitialized() override;
  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> done) override;
  void setPreventClose(bool prevent) override;
  void addListener(std::shared_ptr<WindowListener> listener) override;
  void removeListener(const WindowListener* listener) override;
  void setMinimumSize(Size size) override;
  void setSize(Size size) override;
  void center() override;
  bool isMinimized() override;
  void restore() override;
  void show() override;
  void hide() override;
  void minimize() override;
  void focus() override;
  void destroy() override;

  bool preventClose() const { return _preventClose; }

 private:
  GtkWindow& window();  // throws when the window is gone
  template <class F>
  void notify(F&& f);

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean onState(GtkWidget*, GdkEventWindowState*, gpointer self);

  // Not owned; registered as a weak pointer, so it turns null when the window is destroyed.
  GtkWindow* _window;
  bool _preventClose = false;
  GdkWindowState _state = GdkWindowState(0);
  // -1 until the first configure-event has arrived.
  int _lastWidth = -1;
  int _lastHeight = -1;
  // Empty until the first setSize; after that center uses it instead of asking the window.
  std::optional<Size> _requestedSize;
  std::vector<std::shared_ptr<WindowListener>> _listeners;
  std::vector<gulong> _handlers;
};

}  // namespace quelt
