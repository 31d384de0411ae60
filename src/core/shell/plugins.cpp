// The native halves of the platform facilities. Start-up needs the screen
// information and the window manager; the others are registered in their
// place in the order and get their calls with the parts that use them.

#include <stdexcept>

#include "core/main.h"
#include "core/shell/gtk_facilities.h"
#include "core/shell/gtk_tray.h"
#include "core/shell/root_view.h"

namespace quelt {

void desktopDropPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<PendingFacility>("drag-and-drop of files from the desktop"));
}

void dynamicColorPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<PendingFacility>("dynamic system colours"));
}

void engineContextPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<ViewContext>(registrar.view()));
}

void screenInfoPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<GtkScreenInfo>());
}

void sqlitePluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  // SQLite is linked into the application itself; nothing to load here.
  registrar.registerFacility(std::make_shared<PendingFacility>("the SQLite native library"));
}

void clipboardMenuPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<PendingFacility>("clipboard, drag-and-drop and context menus"));
}

void trayPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<GtkTray>());
}

void urlLauncherPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  registrar.registerFacility(std::make_shared<PendingFacility>("opening a URL or folder"));
}

void windowManagerPluginRegisterWithRegistrar(const PluginRegistrar& registrar) {
  GtkWindow* window = registrar.window();
  if (!window) throw std::runtime_error("the window manager needs the view inside a window");
  registrar.registerFacility(std::make_shared<GtkWindowManager>(window));
}

}  // namespace quelt
