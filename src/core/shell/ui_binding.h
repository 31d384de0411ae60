#pragma once
// The user-interface binding: gtkmm on the window that the host program made,
// and the frames of that window. "After the next frame" means after the
// window's frame clock has painted; without a window (headless tests) it means
// the next turn of the main loop.

#include <gtk/gtk.h>

namespace quelt {

class UiBinding {
 public:
  static UiBinding& instance();

  // Called when the host creates the root view inside its window.
  void attachView(GtkWidget* view);
  GtkWidget* view() const { return _view; }
  // The top-level window of the view, or nullptr.
  GtkWindow* window() const;

  // Makes gtkmm usable and routes after-frame callbacks through the frame
  // clock of the window. Idempotent.
  void ensureInitialized();
  // Asks for a new frame of the window soon (nothing without a window).
  void scheduleFrame();

 private:
  GtkWidget* _view = nullptr;
  bool _initialized = false;
};

}  // namespace quelt
