#pragma once
// What the view models of the compact screens ask of the screen: alerts, a
// confirmation, a text dialog, the blocking spinner, a short error toast,
// and pushing the pages that open over the compact frame. The ui layer
// implements it; the tests fake it. Texts arrive as they are to be shown
// (already looked up).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/model/machine_log_model.h"
#include "core/platform/task.h"

namespace quelt {

class CompactScreen {
 public:
  // Gives the message to show under the field, none when the text passes.
  using Validator = std::function<std::optional<std::string>(const std::string& text)>;

  virtual ~CompactScreen() = default;

  // An alert with one OK button; completes when it closes. An empty title
  // means the alert has none, an empty message that it has no message.
  virtual Completion<void> alert(std::string title, std::string message) = 0;
  // OK / Cancel; true for OK.
  virtual Task<bool> confirm(std::string title, std::string message, bool destructive) = 0;
  // A dialog with one single-line field. It closes with OK only when the
  // validator (if any) accepts the text; none when it is cancelled.
  virtual Task<std::optional<std::string>> textDialog(std::string title, std::string message,
                                                      Validator validator) = 0;
  // The spinner over a barrier that the operator cannot dismiss; the caller
  // closes it. Each show is matched by one close.
  virtual void showSpinner() = 0;
  virtual void closeSpinner() = 0;
  virtual void toastError(std::string text) = 0;

  // Pages pushed over the compact frame, closed by their back buttons.
  virtual void pushDetail(const MachineLogModel& record) = 0;
  virtual void pushPlaces() = 0;
  virtual void pushSegments() = 0;
};

// Without a screen: alerts close at once, nothing is confirmed or entered,
// nothing is pushed.
class NullCompactScreen final : public CompactScreen {
 public:
  Completion<void> alert(std::string, std::string) override {
    Completion<void> done;
    done.complete();
    return done;
  }
  Task<bool> confirm(std::string, std::string, bool) override { co_return false; }
  Task<std::optional<std::string>> textDialog(std::string, std::string, Validator) override {
    co_return std::nullopt;
  }
  void showSpinner() override {}
  void closeSpinner() override {}
  void toastError(std::string) override {}
  void pushDetail(const MachineLogModel&) override {}
  void pushPlaces() override {}
  void pushSegments() override {}
};

// The screen a view model talks to: the one attached by its view, else the
// null screen.
class CompactScreenSlot {
 public:
  void attach(std::shared_ptr<CompactScreen> screen) { _screen = std::move(screen); }
  void detach(const CompactScreen* screen) {
    if (_screen.get() == screen) _screen.reset();
  }
  CompactScreen& get() {
    static NullCompactScreen none;
    return _screen ? *_screen : none;
  }
  std::shared_ptr<CompactScreen> shared() const { return _screen; }

 private:
  std::shared_ptr<CompactScreen> _screen;
};

}  // namespace quelt
