#pragma once
// The tray icon over libayatana-appindicator (a StatusNotifier item on the
// session bus) with a Gtk::Menu as its context menu.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/facilities.h"

typedef struct _AppIndicator AppIndicator;

namespace quelt {

class GtkTray final : public TrayManager {
 public:
  static constexpr int kHostTimeoutMs = 1000;

  GtkTray();
  ~GtkTray() override;

  Task<bool> hostAvailable() override;
  bool setIcon(const std::string& path) override;
  void setContextMenu(const std::vector<TrayMenuItem>& items) override;
  void destroy() override;
  bool hasIcon() const override { return _indicator != nullptr; }
  void addListener(std::shared_ptr<TrayListener> listener) override;
  void removeListener(const TrayListener* listener) override;
  void setOnIconLost(std::function<void()> lost) override { _lost = std::move(lost); }

  // What the tests look at: the menu's labels ("" for a separator), the
  // listeners, and a click on an entry as the host would deliver it.
  std::vector<std::string> menuLabels() const;
  std::size_t listenerCount() const { return _listeners.size(); }
  void activate(const std::string& key);

 private:
  static void onConnectionChanged(AppIndicator*, gboolean connected, gpointer self);

  AppIndicator* _indicator = nullptr;
  std::unique_ptr<Gtk::Menu> _menu;
  std::vector<std::pair<std::string, Gtk::MenuItem*>> _items;
  std::vector<std::shared_ptr<TrayListener>> _listeners;
  std::function<void()> _lost;
  // A loss is reported once per icon: the first disconnect, whether or not
  // the host had confirmed the icon before it went.
  bool _lossReported = false;
};

}  // namespace quelt
