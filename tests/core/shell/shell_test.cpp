// The GTK halves of start-up on a real window (under Xvfb).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>

#include "core/main.h"
#include "core/main/start_up_fakes.h"
#include "core/platform/registry.h"
#include "core/platform/worker.h"
#include "core/shell/gtk_facilities.h"
#include "core/shell/root_view.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Keeps the main loop turning for the given time, so that queued events are handled. The closure
// that holds ms lives until blockOn returns, so the coroutine can read it throughout.
void runLoopFor(std::chrono::milliseconds ms) {
  blockOn([ms]() -> Task<void> { co_await sleepFor(ms); }());
}

// The registry is shared by the whole process. It is emptied before and after each test, and the
// failed start-up below depends on finding no window manager in it.
class Shell : public testing::Test {
 protected:
  void SetUp() override {
    test::ensureGtk();
    FacilityRegistry::instance().clear();
  }
  void TearDown() override { FacilityRegistry::instance().clear(); }
};

struct CloseCounter : WindowListener {
  int closes = 0;
  void onWindowClose() override { ++closes; }
};

TEST_F(Shell, CloseRequestsGoToTheListenersOnlyWhileCloseIsPrevented) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GObject sets this variable to null when the window goes, which is how the checks below tell a
  // destroyed window from a living one.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  gtk_widget_show(window);
  GtkWindowManager wm(GTK_WINDOW(window));
  auto listener = std::make_shared<CloseCounter>();
  wm.addListener(listener);

  wm.setPreventClose(true);
  // gtk_window_close only queues the request, so nothing happens until the loop runs.
  gtk_window_close(GTK_WINDOW(window));
  runLoopFor(20ms);
  EXPECT_EQ(listener->closes, 1);
  ASSERT_NE(window, nullptr) << "a prevented close must not destroy the window";

  wm.setPreventClose(false);
  gtk_window_close(GTK_WINDOW(window));
  runLoopFor(20ms);
  // The count stays at 1: with prevention off the window is destroyed without asking the
  // listeners.
  EXPECT_EQ(listener->closes, 1);
  EXPECT_EQ(window, nullptr);
  EXPECT_THROW(wm.show(), std::runtime_error);  // the window is gone: calls fail, they do not crash
}

TEST_F(Shell, ScreenInformationDescribesThePrimaryMonitor) {
  GtkScreenInfo screen;
  Display d = blockOn(screen.getPrimaryDisplay());
  GdkRectangle geometry{};
  // Taking monitor 0 as the primary one holds on a display with a single monitor.
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &geometry);
  EXPECT_EQ(d.size, (Size{double(geometry.width), double(geometry.height)}));
  ASSERT_TRUE(d.visibleSize.has_value());
  // The visible size may be smaller than the monitor, as panels can take part of it, but never
  // wider.
  EXPECT_LE(d.visibleSize->width, d.size.width);
}

TEST_F(Shell, AFailedStartUpIsLoggedAndShownInTheWindow) {
  // No window manager registered: the start-up fails at its second step.
  test::LogCapture log;
  Gtk::Window window;
  auto* view = Glib::wrap(rootViewNew(CoreProject::create()));
  window.add(*view);
  window.show_all();
  runLoopFor(50ms);  // the entry starts from the loop

  auto failures = log.startingWith("[startup] start-up failed: window manager facility is not registered");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(log.contains("App started"));

  // The wrapper made from the C widget is the RootView itself, so the cast gives access to its
  // layers. A failed start leaves a label as the base page.
  auto* root = dynamic_cast<RootView*>(view);
  ASSERT_NE(root, nullptr);
  auto* label = dynamic_cast<Gtk::Label*>(root->layers().basePage());
  ASSERT_NE(label, nullptr);
  std::string text = label->get_text();
  EXPECT_NE(text.find("could not start: window manager facility is not registered"), std::string::npos) << text;
}

TEST_F(Shell, AnExceptionEscapingAHandlerIsLoggedByTheErrorHook) {
  // The hook has to be in place before the idle handler throws: glibmm catches what escapes a
  // handler, since it cannot unwind through the C main loop, and passes it to the handlers
  // installed.
  installUiErrorHook();
  test::LogCapture log;
  bool ran = false;
  Glib::signal_idle().connect_once([&ran] {
    // Set before the throw, so the loop below ends although the handler never finishes.
    ran = true;
    throw std::runtime_error("handler broke");
  });
  // An idle yields to every timer; on a loaded machine a short fixed wait can
  // end before it ever runs.
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  auto lines = log.startingWith("[ui-error] handler broke\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(log.entries().front().first, LogLevel::error);
}

// Owns a worker that runs until it is stopped, as a page controller would.
struct WorkerOwner : Lifecycle {
  std::shared_ptr<WorkerHandle> worker;
  void onClose() override { worker->dispose(); }
};

TEST_F(Shell, ShutdownEndsRunningWorkersAndFlushesTheLog) {
  auto owner = std::make_shared<WorkerOwner>();
  // Atomic because the worker sets it while the test thread sleeps and polls it.
  std::atomic<bool> started{false};
  owner->worker = WorkerHandle::start(
      "BusyWorker",
      [&started](WorkerContext& ctx) -> asio::awaitable<void> {
        started = true;
        asio::steady_timer timer(ctx.io());
        // This loop never returns by itself, so the worker can only end by being stopped; each
        // wait is a point where that can take effect.
        for (;;) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      [](const Message&) {});
  Registry::instance().put<WorkerOwner>(owner);
  // Waits at most 200 times 5 ms, about a second. Without a running worker the check for none left
  // after the shutdown would prove nothing.
  for (int i = 0; i < 200 && !started; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(started);

  logger().info("last line before quitting");
  // The test still holds the owner, and with it the worker's handle, so the worker must be ended
  // by the shutdown and not by a last reference going away.
  EXPECT_EQ(shutdownCore(0), 0);
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
  // The file is read straight after the shutdown, so the line must have reached it by then and not
  // still be waiting in a buffer.
  std::ifstream in("app.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[i] last line before quitting\n"), std::string::npos);
}

}  // namespace
}  // namespace quelt
