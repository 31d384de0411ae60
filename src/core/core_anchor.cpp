// The entry points of the application library. Referencing them here makes
// the linker take them, and the layers they reach, out of the layer archives
// into the shared library.
#include "core/main.h"

extern "C" {
[[gnu::used]] const void* const quelt_core_entry_points[] = {
    reinterpret_cast<const void*>(&quelt::rootViewNew),
    reinterpret_cast<const void*>(&quelt::rootViewGetPluginRegistry),
    reinterpret_cast<const void*>(&quelt::desktopDropPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::dynamicColorPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::engineContextPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::screenInfoPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::sqlitePluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::clipboardMenuPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::trayPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::urlLauncherPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::windowManagerPluginRegisterWithRegistrar),
    reinterpret_cast<const void*>(&quelt::shutdownCore),
};
}
