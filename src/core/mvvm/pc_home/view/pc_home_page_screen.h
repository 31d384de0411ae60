#pragma once
// The fleet page's side of its controller: what PcHomeController asks of the
// screen, over GTK. It holds the page weakly: once the page has gone, alerts
// and toasts do nothing and the view context counts as unmounted.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <unordered_map>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/shell/layer_stack.h"

namespace quelt {

class PcHomePage;

// The layer stack that holds the widget, else the window's.
LayerStack* layerStackOf(Gtk::Widget& widget);

class PcHomePageScreen final : public PcHomeScreen {
 public:
  explicit PcHomePageScreen(PcHomePage& page);

  void forgetPage() { _page = nullptr; }
  PcHomePage* page() const { return _page; }

  void showAlert(const std::string& title, const std::string& message) override;
  void showToast(const std::string& text) override;
  // One Pango layout per style, made once; the widths of the texts already
  // measured are kept, since a page repeats most of its texts.
  double measureText(const std::string& text, GridTextStyle style) override;
  bool viewContextMounted() const override;

  Task<bool> confirm(const ConfirmRequest& request) override;
  OpenedLayer<void> openSheet(const SheetRequest& request) override;
  bool closeSheet(LayerHandle handle) override;
  void showSnackBar(SnackBarRequest request) override;
  Task<std::optional<std::string>> showContextMenu(ScreenPoint at, std::vector<ContextMenuEntry> entries) override;
  bool isShiftPressed() const override;
  void setClipboardText(const std::string& text) override;
  Task<bool> openUri(const std::string& uri) override;
  Task<std::optional<std::string>> pickDirectory() override;
  Task<std::optional<std::string>> pickFile(std::vector<std::string> extensions) override;

  // The row menu while it is open (tests pick from it).
  Gtk::Menu* contextMenu() const { return _menu.get(); }

  // What opens a URI instead of the desktop's handler (tests, which must not
  // start a browser); nullptr restores the handler.
  using UriOpener = std::function<bool(const std::string& uri)>;
  static void setUriOpener(UriOpener opener);

 private:
  LayerStack* stack() const;
  PcHomePage* _page;
  Glib::RefPtr<Pango::Layout> _layouts[2];
  std::unordered_map<std::string, double> _widths[2];
  std::unique_ptr<Gtk::Menu> _menu;
};

}  // namespace quelt
