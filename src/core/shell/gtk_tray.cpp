#include "core/shell/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

constexpr const char* kIndicatorId = "com.example.quelt_app";
constexpr const char* kTitle = "Orvane Quelt";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

GtkTray::GtkTray() = default;

GtkTray::~GtkTray() { destroy(); }

Task<bool> GtkTray::hostAvailable() {
  Completion<bool> answer;
  auto* pending = new Completion<bool>(answer);
  // Without a watcher, or a watcher without a host, an icon would be shown
  // nowhere. Asked without starting anything, within the time-out.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<Completion<bool>*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          done->complete(false);
          delete done;
          return;
        }
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostTimeoutMs, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Completion<bool>> done(static_cast<Completion<bool>*>(data));
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
              bool host = false;
              if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
                if (value) g_variant_unref(value);
                g_variant_unref(reply);
              }
              done->complete(host);
            },
            data);
        g_object_unref(bus);
      },
      pending);
  co_return co_await answer;
}

bool GtkTray::setIcon(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  const fs::path file(path);
  if (!_indicator) {
    _indicator = app_indicator_new(kIndicatorId, file.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!_indicator) return false;
    g_signal_connect(_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&GtkTray::onConnectionChanged),
                     this);
    app_indicator_set_title(_indicator, kTitle);
  }
  // The host looks the icon up by name in the folder given.
  app_indicator_set_icon_theme_path(_indicator, file.parent_path().c_str());
  app_indicator_set_icon_full(_indicator, file.stem().c_str(), kTitle);
  app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void GtkTray::setContextMenu(const std::vector<TrayMenuItem>& items) {
  auto menu = std::make_unique<Gtk::Menu>();
  std::vector<std::pair<std::string, Gtk::MenuItem*>> entries;
  for (const auto& item : items) {
    Gtk::MenuItem* entry = item.separator ? Gtk::manage(new Gtk::SeparatorMenuItem())
                                          : Gtk::manage(new Gtk::MenuItem(item.label));
    entry->set_sensitive(item.enabled && !item.separator);
    if (!item.separator) {
      const std::string key = item.key;
      entry->signal_activate().connect([this, key] {
        // After the menu has closed: a listener may remove the icon and its menu.
        postToMain([this, key] { activate(key); });
      });
    }
    menu->append(*entry);
    entries.emplace_back(item.separator ? std::string() : item.key, entry);
  }
  menu->show_all();
  if (_indicator) app_indicator_set_menu(_indicator, GTK_MENU(menu->gobj()));
  _menu = std::move(menu);
  _items = std::move(entries);
}

void GtkTray::destroy() {
  if (_indicator) {
    g_signal_handlers_disconnect_by_data(_indicator, this);
    app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(_indicator);
    _indicator = nullptr;
  }
  _lossReported = false;
  _items.clear();
  _menu.reset();
}

void GtkTray::addListener(std::shared_ptr<TrayListener> listener) {
  if (listener) _listeners.push_back(std::move(listener));
}

void GtkTray::removeListener(const TrayListener* listener) {
  std::erase_if(_listeners, [listener](const auto& l) { return l.get() == listener; });
}

std::vector<std::string> GtkTray::menuLabels() const {
  std::vector<std::string> labels;
  for (const auto& [key, item] : _items) labels.push_back(key.empty() ? std::string() : std::string(item->get_label()));
  return labels;
}

void GtkTray::activate(const std::string& key) {
  auto listeners = _listeners;  // a listener removes itself on restore
  for (auto& l : listeners) invokeGuarded("tray listener", [&] { l->onTrayMenuItemClick(key); });
}

void GtkTray::onConnectionChanged(AppIndicator*, gboolean connected, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  if (connected) {
    tray->_lossReported = false;
    return;
  }
  // Also a watcher that goes between taking the icon and the indicator's
  // hearing back: the icon was never shown, and a hidden window would be out
  // of reach all the same.
  if (tray->_lossReported) return;
  tray->_lossReported = true;
  if (tray->_lost) {
    // Later: the indicator is still at work inside this signal, and the
    // handler may drop it.
    auto lost = tray->_lost;
    postToMain([lost] { invokeGuarded("tray icon lost", lost); });
  }
}

}  // namespace quelt
