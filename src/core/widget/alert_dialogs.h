#pragma once
// Alerts and confirmations: cards in the window's layer stack, shown as
// centred dialogs whatever the window's width. The host that controllers
// reach through ModalHost (core/platform/modal_host.h) opens them on the root
// view's stack.

#include "core/platform/modal_host.h"
#include "core/shell/layer_stack.h"

namespace quelt {

// The layer closes with "ok" (its button, or Escape).
LayerHandle showAlert(LayerStack& stack, const AlertRequest& request);
// The layer closes with "ok" or "cancel" (Cancel, or Escape).
LayerHandle showConfirm(LayerStack& stack, const ConfirmRequest& request);

class GtkModalHost final : public ModalHost {
 public:
  OpenedLayer<void> alert(const AlertRequest& request) override;
  OpenedLayer<bool> confirm(const ConfirmRequest& request) override;
  bool close(LayerHandle handle) override;
};

}  // namespace quelt
