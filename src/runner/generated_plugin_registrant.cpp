/*
 * Walks through a fixed list of plugins and gives the registration function of each one a
 * registrar obtained from the registry under the plugin's name.
 */
#include "generated_plugin_registrant.h"

namespace {

// The registrar is passed by reference and this function's hold on it ends with the call, so a
// registration function must not count on that reference afterwards.
void registerOne(quelt::PluginRegistry* registry, const char* name,
                 void (*registerWith)(const quelt::PluginRegistrar&)) {
  auto registrar = registry->registrarForPlugin(name);
  registerWith(*registrar);
  // The registrar is released here.
}

}  // namespace

void register_plugins(quelt::PluginRegistry* registry) {
  registerOne(registry, "DesktopDropPlugin", quelt::desktopDropPluginRegisterWithRegistrar);
  registerOne(registry, "DynamicColorPlugin", quelt::dynamicColorPluginRegisterWithRegistrar);
  registerOne(registry, "EngineContextPlugin", quelt::engineContextPluginRegisterWithRegistrar);
  registerOne(registry, "ScreenInfoPlugin", quelt::screenInfoPluginRegisterWithRegistrar);
  registerOne(registry, "SqlitePlugin", quelt::sqlitePluginRegisterWithRegistrar);
  registerOne(registry, "ClipboardMenuPlugin", quelt::clipboardMenuPluginRegisterWithRegistrar);
  registerOne(registry, "TrayPlugin", quelt::trayPluginRegisterWithRegistrar);
  registerOne(registry, "UrlLauncherPlugin", quelt::urlLauncherPluginRegisterWithRegistrar);
  registerOne(registry, "WindowManagerPlugin", quelt::windowManagerPluginRegisterWithRegistrar);
}
