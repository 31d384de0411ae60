#pragma once
// Stand-ins for desktop services on the test's private session bus (the GTK
// tests run under dbus-run-session): each owns its well-known name on a
// connection of its own, as a separate process would, and answers on the
// main loop.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelt::test {

class FakeBusService {
 public:
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;
  virtual ~FakeBusService();

  // Gives up the name and closes the connection (the service goes away).
  void vanish();
  bool present() const { return _conn != nullptr; }
  GDBusConnection* connection() const { return _conn; }

 protected:
  FakeBusService(const std::string& busName, const std::string& path, const std::string& introspection);
  virtual GVariant* call(const std::string& method, GVariant* params) = 0;  // nullptr: unknown method
  virtual GVariant* property(const std::string& /*name*/) { return nullptr; }
  void emit(const std::string& interface, const std::string& signal, GVariant* params);

 private:
  static void onCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                     GDBusMethodInvocation*, gpointer);
  static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                 gpointer);
  std::string _path;
  GDBusConnection* _conn = nullptr;
  GDBusNodeInfo* _node = nullptr;
  guint _registration = 0;
};

// org.freedesktop.portal.Desktop with the Settings interface's colour scheme.
class FakeDesktopPortal final : public FakeBusService {
 public:
  explicit FakeDesktopPortal(std::uint32_t colorScheme);
  // Changes the value and announces it as the portal does.
  void setColorScheme(std::uint32_t value);
  int reads = 0;

 private:
  GVariant* call(const std::string& method, GVariant* params) override;
  std::uint32_t _value;
};

// org.kde.StatusNotifierWatcher with a host registered, recording the items
// that register with it.
class FakeStatusNotifierWatcher final : public FakeBusService {
 public:
  FakeStatusNotifierWatcher();
  std::vector<std::string> registeredItems;

 private:
  GVariant* call(const std::string& method, GVariant* params) override;
  GVariant* property(const std::string& name) override;
};

}  // namespace quelt::test
