#pragma once
// The entry points of the application library.
//
// The host program (src/runner) calls only what the first half declares: it
// makes a project with the entry arguments, creates the root view inside its
// window, registers the platform facilities through the view's plugin registry
// in its fixed order, and at the very end hands its exit status to
// shutdownCore. The second half is the application's own entry.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/facilities.h"
#include "core/platform/task.h"

namespace quelt {

// ---------------------------------------------------------------------------
// Host side

// What the host hands to the application before it starts.
class CoreProject {
 public:
  static std::shared_ptr<CoreProject> create();
  // The command line without the program name.
  void setEntryArguments(std::vector<std::string> arguments);
  const std::vector<std::string>& entryArguments() const { return _entryArguments; }

 private:
  CoreProject() = default;
  std::vector<std::string> _entryArguments;
};

// The handle through which one plugin registers its facility.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string name, GtkWidget* view) : _name(std::move(name)), _view(view) {}
  const std::string& name() const { return _name; }
  GtkWidget* view() const { return _view; }
  // The window that holds the view.
  GtkWindow* window() const;
  // Registers the facility under the plugin's name.
  void registerFacility(std::shared_ptr<Facility> facility) const;

 private:
  std::string _name;
  GtkWidget* _view;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(GtkWidget* view) : _view(view) {}
  std::unique_ptr<PluginRegistrar> registrarForPlugin(const std::string& name) const {
    return std::make_unique<PluginRegistrar>(name, _view);
  }

 private:
  GtkWidget* _view;
};

// Creates the root view that runs the application. The application's entry
// starts at the next turn of the main loop, after the host has registered
// the facilities and focused the view.
GtkWidget* rootViewNew(std::shared_ptr<CoreProject> project);
PluginRegistry& rootViewGetPluginRegistry(GtkWidget* view);

// The native halves of the platform facilities, in the order the host
// registers them.
void desktopDropPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void dynamicColorPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void engineContextPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void screenInfoPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void sqlitePluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void clipboardMenuPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void trayPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void urlLauncherPluginRegisterWithRegistrar(const PluginRegistrar& registrar);
void windowManagerPluginRegisterWithRegistrar(const PluginRegistrar& registrar);

// Ends the application after the host's run: closes every registered object
// (which disposes its workers), joins the worker threads and flushes the log.
// Gives the status to exit with.
int shutdownCore(int status);

// ---------------------------------------------------------------------------
// The application entry

// Error hook, start-up, close prevention, window listener, "App started",
// then the top-level view. A failed start-up is logged and shown in the
// window.
Task<void> main();

// Logs every error that the user-interface layer reports (exceptions that
// escape signal handlers), then prints it as the toolkit would.
void installUiErrorHook();

// The top-level view's state: runs the first-frame sequence once, however
// many frames call it.
class MyAppState {
 public:
  void onFirstFrame();
  bool firstFrameStarted() const { return _firstFrameStarted; }

 private:
  bool _firstFrameStarted = false;
};

// The top-level view. Creating it creates its state, which registers the
// first-frame callback.
class MyApp {
 public:
  static constexpr const char* kInitialRoute = "/main";
  MyApp();
  MyAppState& state() { return *_state; }

 private:
  std::shared_ptr<MyAppState> _state;
};

// Builds the view of the initial route in the root view and keeps the app
// for the rest of the run.
void runApp(std::shared_ptr<MyApp> app);

}  // namespace quelt
