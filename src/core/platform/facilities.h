#pragma once
// The platform facilities that the host program hands to the application at
// start-up (screen information, the window manager, and the rest), each a
// small object registered under its name in a fixed order. The application
// finds them by type; tests register fakes in their place.
//
// The interfaces here know nothing of GTK: the ui layer implements them over
// the real window, headless tests implement them with fakes.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/task.h"

namespace quelt {

class Facility {
 public:
  virtual ~Facility() = default;
};

// A facility whose native half is registered but whose calls come with a later
// part of the application.
class PendingFacility final : public Facility {
 public:
  explicit PendingFacility(std::string kind) : _kind(std::move(kind)) {}
  const std::string& kind() const { return _kind; }

 private:
  std::string _kind;
};

class FacilityRegistry {
 public:
  static FacilityRegistry& instance();

  // Registers (or replaces) the facility of that name; a new name goes last.
  void put(const std::string& name, std::shared_ptr<Facility> facility);
  // The first registered facility of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> tryFind() const {
    for (const auto& e : _entries)
      if (auto p = std::dynamic_pointer_cast<T>(e.facility)) return p;
    return nullptr;
  }
  template <class T>
  T& find(const char* what) const {
    auto p = tryFind<T>();
    if (!p) throw std::runtime_error(std::string(what) + " facility is not registered");
    return *p;
  }
  std::shared_ptr<Facility> byName(const std::string& name) const;
  // Names in registration order.
  std::vector<std::string> names() const;
  void clear();

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Facility> facility;
  };
  std::vector<Entry> _entries;
};

// Sizes and positions are in logical pixels.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Display {
  Size size;                        // the whole display
  std::optional<Size> visibleSize;  // without panels and docks, when the display reports it
};

// Screen information.
class ScreenInfo : public Facility {
 public:
  virtual Task<Display> getPrimaryDisplay() = 0;
};

struct WindowOptions {
  std::string titleBarStyle = "normal";
  bool windowButtonVisibility = true;
  bool skipTaskbar = false;
};

// Events of the main window. Handlers run on the main loop.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual void onWindowResize() {}
  virtual void onWindowResized() {}
};

// The main window as the application drives it. Calls are made on the main
// loop and take effect at once; a failure throws.
class WindowManager : public Facility {
 public:
  virtual void ensureInitialized() = 0;
  // Applies the options (and leaves full screen, maximised and minimised
  // states) before calling done; neither hides nor shows the window.
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> done) = 0;
  // With close prevention on, a close request of the window system is not
  // carried out but handed to the listeners' onWindowClose.
  virtual void setPreventClose(bool prevent) = 0;
  virtual void addListener(std::shared_ptr<WindowListener> listener) = 0;
  virtual void removeListener(const WindowListener* listener) = 0;
  virtual void setMinimumSize(Size size) = 0;
  virtual void setSize(Size size) = 0;
  virtual void center() = 0;
  virtual bool isMinimized() = 0;
  virtual void restore() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Iconifies the window (it stays reachable from the task bar).
  virtual void minimize() = 0;
  virtual void focus() = 0;
  // Destroys the window; the program ends when its last window is gone.
  virtual void destroy() = 0;
};

// One entry of the tray icon's menu: a key and its label, or a separator.
struct TrayMenuItem {
  std::string key;
  std::string label;
  bool separator = false;
  bool enabled = true;
};

class TrayListener {
 public:
  virtual ~TrayListener() = default;
  virtual void onTrayMenuItemClick(const std::string& key) = 0;
};

// The system tray icon (a StatusNotifier item) and its menu.
class TrayManager : public Facility {
 public:
  // Whether the desktop shows tray icons at all: a StatusNotifier watcher
  // with a host is on the bus. Answers within a short time-out.
  virtual Task<bool> hostAvailable() = 0;
  // Shows the icon, creating it when there is none; false when it cannot.
  virtual bool setIcon(const std::string& path) = 0;
  virtual void setContextMenu(const std::vector<TrayMenuItem>& items) = 0;
  // Removes the icon and its menu.
  virtual void destroy() = 0;
  virtual bool hasIcon() const = 0;
  virtual void addListener(std::shared_ptr<TrayListener> listener) = 0;
  virtual void removeListener(const TrayListener* listener) = 0;
  // Runs when a shown icon stops being shown (its host went away).
  virtual void setOnIconLost(std::function<void()> lost) = 0;
};

}  // namespace quelt
