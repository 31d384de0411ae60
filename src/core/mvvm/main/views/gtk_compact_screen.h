#pragma once
// The compact view models' screen on the window's layer stack: alerts and
// confirmations through the modal host, the text dialog as a card of its
// own, the blocking spinner as a barrier layer, error toasts through the
// loading overlay, and the pages pushed over the compact frame.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/shell/layer_stack.h"

namespace quelt {

class GtkCompactScreen final : public CompactScreen, public std::enable_shared_from_this<GtkCompactScreen> {
 public:
  Completion<void> alert(std::string title, std::string message) override;
  Task<bool> confirm(std::string title, std::string message, bool destructive) override;
  Task<std::optional<std::string>> textDialog(std::string title, std::string message, Validator validator) override;
  void showSpinner() override;
  void closeSpinner() override;
  void toastError(std::string text) override;
  void pushDetail(const MachineLogModel& record) override;
  void pushPlaces() override;
  void pushSegments() override;

  // Tests: the open spinner layer (0 when none) and the last text dialog.
  LayerHandle spinnerLayer() const { return _spinner; }
  LayerHandle lastTextDialog() const { return _lastDialog; }

 private:
  LayerHandle _spinner = 0;
  int _spinnerDepth = 0;
  LayerHandle _lastDialog = 0;
};

// The text dialog's card on a stack; the layer closes with "ok" (its text
// then in *text) or "cancel".
LayerHandle showTextDialog(LayerStack& stack, const std::string& title, const std::string& message,
                           CompactScreen::Validator validator, std::shared_ptr<std::string> text);

}  // namespace quelt
