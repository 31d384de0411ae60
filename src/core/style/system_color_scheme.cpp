/*
 * Finds out whether the desktop prefers dark and reports when that answer flips. The settings
 * portal on the session bus has the first say; while it has given no preference, the GTK theme
 * name decides. start() takes a first answer from what is known at once, then connects to the bus
 * asynchronously, subscribes to changes and reads the current value. Each source ends in
 * recheck(), which calls the callback only on a real difference. stop() cancels pending calls,
 * whose callbacks must then leave the object alone.
 */
#include "core/style/system_color_scheme.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quelt {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Portals wrap the value in one or two variants, depending on their age.
std::optional<std::uint32_t> unwrapUint(GVariant* v) {
  // Takes its own reference so that each pass can release cur in the same way, whether it is the
  // caller's value or an inner one.
  GVariant* cur = g_variant_ref(v);
  // Four passes fit the deepest expected reply: the tuple, two nested variants, then the number.
  // Deeper nesting gives no value.
  for (int depth = 0; depth < 4; ++depth) {
    if (g_variant_is_of_type(cur, G_VARIANT_TYPE_UINT32)) {
      std::uint32_t value = g_variant_get_uint32(cur);
      g_variant_unref(cur);
      return value;
    }
    GVariant* inner = nullptr;
    if (g_variant_is_of_type(cur, G_VARIANT_TYPE_VARIANT)) {
      inner = g_variant_get_variant(cur);
    } else if (g_variant_is_container(cur) && g_variant_n_children(cur) == 1) {
      inner = g_variant_get_child_value(cur, 0);
    }
    g_variant_unref(cur);
    if (!inner) return std::nullopt;
    cur = inner;
  }
  g_variant_unref(cur);
  return std::nullopt;
}

}  // namespace

SystemColorScheme::~SystemColorScheme() { stop(); }

// Any value other than 1 or 2, such as 0, means no preference, which sends prefersDark() to the
// theme name.
std::optional<bool> SystemColorScheme::fromPortalValue(std::uint32_t value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

bool SystemColorScheme::themeNameIsDark(std::string_view name) {
  std::string lower(name);
  // Lower-casing lets "Adwaita-dark" and "Adwaita-Dark" both match. The unsigned char parameter
  // matters, since tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("dark") != std::string::npos;
}

std::string SystemColorScheme::currentThemeName() {
  // GTK lets this variable override the theme setting, so it is read first; an empty one is
  // skipped.
  if (const char* env = std::getenv("GTK_THEME"); env && *env) return env;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

bool SystemColorScheme::prefersDark() const {
  if (_portal) return *_portal;
  return themeNameIsDark(currentThemeName());
}

void SystemColorScheme::start(std::function<void()> changed) {
  // Stored before the guard, so a second start() replaces the callback without subscribing twice.
  _changed = std::move(changed);
  if (_started) return;
  _started = true;
  // The baseline for recheck(). The portal has not answered yet, so its first reply triggers the
  // callback only if it disagrees with the theme name.
  _last = prefersDark();
  _settings = gtk_settings_get_default();
  if (_settings) {
    // Nulls _settings if the object dies first, so stop() does not disconnect from freed memory.
    g_object_add_weak_pointer(G_OBJECT(_settings), reinterpret_cast<gpointer*>(&_settings));
    _themeNameHandler =
        g_signal_connect(_settings, "notify::gtk-theme-name", G_CALLBACK(&SystemColorScheme::onThemeName), this);
  }
  _cancel = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, _cancel, &SystemColorScheme::onBus, this);
}

void SystemColorScheme::stop() {
  // Cancelling makes a pending bus or read call finish with an error, and that is how onBus and
  // onRead know not to use self.
  if (_cancel) {
    g_cancellable_cancel(_cancel);
    g_clear_object(&_cancel);
  }
  // Needs the connection, so it comes before _bus is released.
  if (_bus && _subscription) g_dbus_connection_signal_unsubscribe(_bus, _subscription);
  _subscription = 0;
  g_clear_object(&_bus);
  if (_settings) {
    g_signal_handler_disconnect(_settings, _themeNameHandler);
    g_object_remove_weak_pointer(G_OBJECT(_settings), reinterpret_cast<gpointer*>(&_settings));
    _settings = nullptr;
  }
  _themeNameHandler = 0;
  // Drops the portal's answer; prefersDark() goes by the theme name until a new start() hears from
  // the portal.
  _portal.reset();
  _started = false;
}

void SystemColorScheme::onBus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled (self may be gone) or no session bus: the theme name decides.
    g_clear_error(&error);
    return;
  }
  // Reached only with a connection, so the object has not been stopped and self is valid.
  auto* s = static_cast<SystemColorScheme*>(self);
  // The finish call returned a reference that now belongs to the object; stop() releases it.
  s->_bus = bus;
  // Subscribing before the read means a change made while the read is under way still arrives.
  // kNamespace filters on the first signal argument.
  s->_subscription = g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                                        kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &SystemColorScheme::onSettingChanged, s, nullptr);
  // No auto-start: a desktop without a running portal must not make us wait
  // for one to be launched.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kPortalTimeoutMs, s->_cancel, &SystemColorScheme::onRead, s);
}

void SystemColorScheme::onRead(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Checked before self is touched, as a cancelled call may outlive the object. Other failures,
    // such as no portal running, clear the preference.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) static_cast<SystemColorScheme*>(self)->setPortal(std::nullopt);
    return;
  }
  auto value = unwrapUint(reply);
  g_variant_unref(reply);
  static_cast<SystemColorScheme*>(self)->setPortal(value ? fromPortalValue(*value) : std::nullopt);
}

void SystemColorScheme::onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                         GVariant* params, gpointer self) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from params, while value is a new reference that has to be
  // released below, also when the key does not match.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (ns && key && std::string_view(ns) == kNamespace && std::string_view(key) == kKey) {
    auto v = unwrapUint(value);
    static_cast<SystemColorScheme*>(self)->setPortal(v ? fromPortalValue(*v) : std::nullopt);
  }
  if (value) g_variant_unref(value);
}

void SystemColorScheme::onThemeName(GObject*, GParamSpec*, gpointer self) {
  static_cast<SystemColorScheme*>(self)->recheck();
}

void SystemColorScheme::setPortal(std::optional<bool> value) {
  _portal = value;
  recheck();
}

void SystemColorScheme::recheck() {
  const bool now = prefersDark();
  // Swallows changes that leave the answer alone, such as moving between two light themes or a
  // theme change while the portal decides.
  if (now == _last) return;
  // Updated before the callback, so a nested recheck() compares with the new answer.
  _last = now;
  if (_changed) _changed();
}

}  // namespace quelt
