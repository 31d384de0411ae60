#include "core/shell/ui_binding.h"

#include <gtkmm/main.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

// Callbacks waiting for the window's next painted frame. They run from the
// main loop right after the paint (never inside it), all at once, in the order
// they were registered.
class FrameWaiters {
 public:
  explicit FrameWaiters(GtkWidget* window) : _window(window) {
    g_object_add_weak_pointer(G_OBJECT(_window), reinterpret_cast<gpointer*>(&_window));
  }

  void add(std::function<void()> fn) {
    if (!_window || !gtk_widget_get_mapped(_window)) {
      // A window that is not on screen paints no frames.
      postToMain(std::move(fn));
      return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(_window);
    if (!clock) {
      postToMain(std::move(fn));
      return;
    }
    connect(clock);
    _pending.push_back(std::move(fn));
    gtk_widget_queue_draw(_window);
    if (_guard == 0) {
      // A frame that never comes (the window unmapped meanwhile) must not
      // leave the callbacks waiting for ever.
      _guard = runAfter(std::chrono::milliseconds(1000), [this] {
        _guard = 0;
        release();
      });
    }
  }

 private:
  void connect(GdkFrameClock* clock) {
    if (clock == _clock) return;
    if (_clock) g_signal_handler_disconnect(_clock, _handler);
    _clock = clock;
    _handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                  static_cast<FrameWaiters*>(self)->release();
                                }),
                                this);
  }

  void release() {
    if (_pending.empty()) return;
    if (_guard) {
      cancelSource(_guard);
      _guard = 0;
    }
    auto ready = std::move(_pending);
    _pending.clear();
    postToMain([ready = std::move(ready)] {
      for (const auto& fn : ready) invokeGuarded("after-frame callback", fn);
    });
  }

  GtkWidget* _window;
  GdkFrameClock* _clock = nullptr;
  gulong _handler = 0;
  unsigned int _guard = 0;
  std::vector<std::function<void()>> _pending;
};

}  // namespace

UiBinding& UiBinding::instance() {
  static UiBinding b;
  return b;
}

void UiBinding::attachView(GtkWidget* view) {
  _view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&_view));
}

GtkWindow* UiBinding::window() const {
  if (!_view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(_view);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void UiBinding::ensureInitialized() {
  Gtk::Main::init_gtkmm_internals();
  if (_initialized) return;
  GtkWindow* w = window();
  if (!w) return;  // headless: the next turn of the loop stands for a frame
  _initialized = true;
  // Lives as long as the process: the scheduler may be called until the end.
  auto waiters = std::make_shared<FrameWaiters>(GTK_WIDGET(w));
  setFrameScheduler([waiters](std::function<void()> fn) { waiters->add(std::move(fn)); });
}

void UiBinding::scheduleFrame() {
  if (GtkWindow* w = window()) gtk_widget_queue_draw(GTK_WIDGET(w));
}

}  // namespace quelt
