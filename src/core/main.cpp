#include "core/main.h"

#include "core/platform/errors.h"

#include <fmt/format.h>
#include <glibmm/exceptionhandler.h>

#include <cstdio>
#include <cstdlib>

#include "core/global.h"
#include "core/i18n/i18n.h"
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/routes/app_pages.h"
#include "core/platform/main_loop.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/platform/worker.h"
#include "core/service/config_service.h"
#include "core/shell/my_window_listener.h"
#include "core/shell/operator_notice_alerts.h"
#include "core/shell/root_view.h"
#include "core/shell/ui_binding.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {
namespace {

void onUiError() {
  std::string what;
  try {
    throw;
  } catch (const Glib::Exception& e) {
    what = e.what();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  logger().error(fmt::format("[ui-error] {}\n{}", what, stackTraceText()));
  // What the toolkit itself prints for an exception that escapes a handler.
  g_printerr("unhandled exception in signal handler: %s\n", what.c_str());
}

// A start-up that failed must not leave a blank window: the operator reads
// what went wrong, and app.log has the details.
void reportStartupFailure(const std::exception_ptr& e) {
  const std::string what = exceptionText(e);
  logger().error(fmt::format("[startup] start-up failed: {}\n{}", what, stackTraceText()));
  if (auto* view = RootView::current())
    view->showMessage(fmt::format("Orvane Quelt could not start: {}\nDetails are in app.log.", what));
}

}  // namespace

void installUiErrorHook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Glib::add_exception_handler(sigc::ptr_fun(&onUiError));
}

Task<void> main() {
  installLoggerAsPlatformReporter();
  installUiErrorHook();
  // The configuration service applies the saved language to the text tables
  // and reads the saved theme mode through the theme facility during
  // Global::init.
  I18n::install();
  ThemeController::installConfigHooks();

  std::exception_ptr failure;
  try {
    co_await Global::init();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportStartupFailure(failure);
    co_return;
  }

  auto& wm = FacilityRegistry::instance().find<WindowManager>("window manager");
  wm.setPreventClose(true);
  wm.addListener(std::make_shared<MyWindowListener>());
  logger().info("App started");
  runApp(std::make_shared<MyApp>());
}

void MyAppState::onFirstFrame() {
  if (_firstFrameStarted) return;
  _firstFrameStarted = true;
  logger().info("[startup-timing] first_frame");
  spawn(
      []() -> Task<void> {
        co_await Global::showMainWindowIfNeeded();
        runAfterNextFrame([] {
          logger().info("[startup-timing] second_frame_after_show");
          UiBinding::instance().scheduleFrame();
          // What start-up found wrong (an unreadable settings file, stored
          // passwords that do not open) is told once the window is up.
          showOperatorNotices();
        });
      }(),
      "first-frame");
}

MyApp::MyApp() : _state(std::make_shared<MyAppState>()) {
  std::weak_ptr<MyAppState> state = _state;
  runAfterNextFrame([state] {
    if (auto s = state.lock()) s->onFirstFrame();
  });
}

void runApp(std::shared_ptr<MyApp> app) {
  static std::shared_ptr<MyApp> running;  // the top-level view lives for the whole run
  running = std::move(app);
  // The saved mode, or following the system when none was ever chosen.
  ThemeMode mode = ThemeMode::system;
  if (auto config = Registry::instance().tryFind<ConfigService>(); config && config->themeMode)
    mode = parseThemeMode(*config->themeMode).value_or(ThemeMode::system);
  ThemeController::instance().start(mode);
  InitialBinding::dependencies();
  if (auto* view = RootView::current()) view->setContent(AppPages::build(MyApp::kInitialRoute));
  UiBinding::instance().scheduleFrame();
}

int shutdownCore(int status) {
  // Closing every registered object disposes the workers they own; the
  // threads are then joined here, off any callback, before the log's last
  // lines are flushed.
  try {
    Registry::instance().clear();
  } catch (const std::exception& e) {
    logger().error(fmt::format("[shutdown] closing failed: {}", e.what()));
  }
  WorkerReaper::joinAll();
  // The password key's loader and the settings store's thread end here too,
  // with the settings written, before the log closes.
  SecretStore::instance().shutdown();
  HiCache::shutdown();
  const std::size_t left = WorkerReaper::liveWorkers();
  if (left > 0) logger().warning(fmt::format("[shutdown] {} worker threads still running at exit", left));
  shutdownLog();
  if (left > 0) {
    // Static destructors must not run under a thread that still uses them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace quelt
