#pragma once
// What "follow the system" means on a Linux desktop: the colour scheme the
// desktop portal reports (org.freedesktop.appearance color-scheme), else the
// GTK theme's name, else light. The portal is asked once over D-Bus with a
// short time-out and then watched for changes; the main loop never waits.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

class SystemColorScheme {
 public:
  static constexpr int kPortalTimeoutMs = 500;

  SystemColorScheme() = default;
  ~SystemColorScheme();
  SystemColorScheme(const SystemColorScheme&) = delete;
  SystemColorScheme& operator=(const SystemColorScheme&) = delete;

  // Asks the portal and watches it and the theme name; `changed` runs
  // whenever either changes what prefersDark() gives. Idempotent.
  void start(std::function<void()> changed);
  void stop();

  // The portal's preference: true dark, false light, none when it has none
  // or never answered.
  std::optional<bool> portalPrefersDark() const { return _portal; }
  bool prefersDark() const;

  // The portal's color-scheme value: 1 dark, 2 light, anything else none.
  static std::optional<bool> fromPortalValue(std::uint32_t value);
  // Theme names such as "Adwaita-dark", "Yaru-dark" or "Adwaita:dark".
  static bool themeNameIsDark(std::string_view name);
  // The GTK theme in use: GTK_THEME when set, else the gtk-theme-name setting.
  static std::string currentThemeName();

 private:
  static void onBus(GObject*, GAsyncResult*, gpointer self);
  static void onRead(GObject*, GAsyncResult*, gpointer self);
  static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               gpointer self);
  static void onThemeName(GObject*, GParamSpec*, gpointer self);
  void setPortal(std::optional<bool> value);
  // Tells the listener when prefersDark() no longer gives what it last gave.
  void recheck();

  std::function<void()> _changed;
  std::optional<bool> _portal;
  GCancellable* _cancel = nullptr;
  GDBusConnection* _bus = nullptr;
  guint _subscription = 0;
  gulong _themeNameHandler = 0;
  GtkSettings* _settings = nullptr;
  bool _last = false;
  bool _started = false;
};

}  // namespace quelt
