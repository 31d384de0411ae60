#pragma once
// The one loading overlay of the window, as pages and controllers drive it:
// a spinner while long work runs, then a short success or error toast.
// This front keeps the overlay's state and timing; the ui layer draws it
// (LoadingOverlay) and installs itself as the view. Nothing here includes
// gtkmm, so controllers call it directly.
//
// The usual sequence is show, the work, success or error, then dismiss.
// show blocks the pointer and the keys at once; dismiss gives them back once
// the overlay has faded out. A toast shown without a show lets input through.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/task.h"

namespace quelt {

struct LoadingStyle {
  int indicatorSize = 35;   // the ring spinner and the toast icons
  int lineWidth = 2;        // of the ring
  int radius = 10;          // corners of the box
  std::chrono::milliseconds toastDuration{2000};
  std::uint32_t textColor = 0xFFFFFFFF;       // ARGB
  std::uint32_t indicatorColor = 0xFFFFFFFF;
  std::uint32_t backgroundColor = 0xB3000000;  // black at 70 %
  bool dismissOnTap = false;
};

enum class LoadingContent { none, spinner, success, error };

// What the overlay shows now.
struct LoadingFrame {
  LoadingContent content = LoadingContent::none;
  std::string text;
  bool blocksInput = false;
};

// The drawing side. Every call comes from the main loop.
class LoadingView {
 public:
  virtual ~LoadingView() = default;
  virtual void applyStyle(const LoadingStyle& style) = 0;
  // Shows the frame in place of whatever is shown (stops a fade-out).
  virtual void present(const LoadingFrame& frame) = 0;
  // Takes or gives back the pointer and the keys, at once.
  virtual void setInputBlocked(bool blocked) = 0;
  // Fades out; `hidden` runs once when nothing shows any more (at once when
  // nothing is shown, also when a present() cuts the fade short).
  virtual void hide(std::function<void()> hidden) = 0;
};

// Delays of the overlay. The loop's timers by default; tests drive a fake.
class LoadingTimers {
 public:
  virtual ~LoadingTimers() = default;
  virtual std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(std::uint64_t id) = 0;
};

class Loading {
 public:
  // Sets the style; called once, at start-up.
  Loading();

  // Blocks input at once; after the delay the spinner with "Loading...",
  // with no time limit.
  static void show(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // After the delay, the done icon with "Success" for the toast time. Input
  // stays as it is.
  static void success(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // At the next turn of the loop, the cross icon with the message for the
  // toast time.
  static void error(const std::string& message);
  // After the delay (counted from the call), fades the overlay out;
  // completes once it is gone and input passes again.
  static Task<void> dismiss(std::chrono::milliseconds delay = std::chrono::milliseconds(2000));

  static constexpr const char* kLoadingText = "Loading...";
  static constexpr const char* kSuccessText = "Success";

  // What is shown, and whether input is blocked now.
  static const LoadingFrame& frame();
  static bool inputBlocked();
  static const LoadingStyle& style();

  // The ui installs its overlay; nullptr leaves the state without a drawing.
  static void setView(LoadingView* view);
  // Replaces the view only when `current` is the one installed (a view that
  // goes away takes only itself off).
  static void setViewIfCurrent(LoadingView* current, LoadingView* view);
  // nullptr restores the loop's timers.
  static void setTimers(std::shared_ptr<LoadingTimers> timers);
  // Tests: back to the start-up state (hidden, input passing, loop timers).
  static void resetForTesting();
};

}  // namespace quelt
