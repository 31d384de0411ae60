#pragma once
// Fakes of the start-up facilities, and GTK set-up for the tests that build
// real widgets.

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/facilities.h"

namespace quelt::test {

inline void ensureGtk() {
  static const bool ok = [] {
    // Test input is sent to the window as core X events, which GDK reads
    // only when it is not listening through XInput2.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 0);
    return gtk_init_check(nullptr, nullptr);
  }();
  if (!ok) throw std::runtime_error("no display for GTK tests");
  Gtk::Main::init_gtkmm_internals();
}

// Records every call in order; `failOn` names a call that throws.
class FakeWindowManager : public WindowManager {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> failOn;
  std::vector<std::shared_ptr<WindowListener>> listeners;
  bool preventClose = false;
  bool minimized = false;
  Size minimumSize, size;

  void ensureInitialized() override { call("ensureInitialized"); }
  void waitUntilReadyToShow(const WindowOptions& o, std::function<void()> done) override {
    call("waitUntilReadyToShow:" + o.titleBarStyle + (o.skipTaskbar ? ":skip" : ":taskbar"));
    done();
  }
  void setPreventClose(bool p) override {
    call(p ? "setPreventClose:on" : "setPreventClose:off");
    preventClose = p;
  }
  void addListener(std::shared_ptr<WindowListener> l) override {
    call("addListener");
    listeners.push_back(std::move(l));
  }
  void removeListener(const WindowListener*) override { call("removeListener"); }
  void setMinimumSize(Size s) override {
    call("setMinimumSize");
    minimumSize = s;
  }
  void setSize(Size s) override {
    call("setSize");
    size = s;
  }
  void center() override { call("center"); }
  bool isMinimized() override {
    call("isMinimized");
    return minimized;
  }
  void restore() override { call("restore"); }
  void show() override { call("show"); }
  void hide() override { call("hide"); }
  void minimize() override { call("minimize"); }
  void focus() override { call("focus"); }
  void destroy() override { call("destroy"); }

 private:
  void call(const std::string& name) {
    calls.push_back(name);
    for (auto& f : failOn)
      if (name.rfind(f, 0) == 0) throw std::runtime_error(name + " failed");
  }
};

class FakeScreenInfo : public ScreenInfo {
 public:
  std::optional<Display> display;  // none: the query fails
  int queries = 0;
  Task<Display> getPrimaryDisplay() override {
    ++queries;
    if (!display) throw std::runtime_error("no screen");
    co_return *display;
  }
};

}  // namespace quelt::test
