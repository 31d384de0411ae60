#pragma once
// Alerts and confirmations as a controller asks for them. The ui layer shows
// them as cards on the window's layer stack; headless tests install a fake.
// Every layer is opened and closed by its handle, so a controller closes the
// alert it opened and never whatever happens to be on top. Nothing here
// includes gtkmm.

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/task.h"

namespace quelt {

// Names one open layer of the window. 0 names none.
using LayerHandle = std::uint64_t;

// A layer and what it ends with. The result completes when the layer closes,
// however it closes (its buttons, Escape, or close() by handle).
template <class T>
struct OpenedLayer {
  LayerHandle handle = 0;
  Completion<T> result;
};

struct AlertRequest {
  std::string title;    // empty: the alert has no title
  std::string message;
  std::string okText;   // the one button; texts are shown as given
};

struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string okText;
  std::string cancelText;
  // The OK button in the theme's error colour (deleting, stopping).
  bool destructive = false;
};

class ModalHost {
 public:
  virtual ~ModalHost() = default;
  virtual OpenedLayer<void> alert(const AlertRequest& request) = 0;
  // True for OK; false for Cancel, Escape or a close by handle.
  virtual OpenedLayer<bool> confirm(const ConfirmRequest& request) = 0;
  // Closes that layer; false when it is no longer open.
  virtual bool close(LayerHandle handle) = 0;
};

// The host in use. Until the ui installs one (and in headless tests without
// a fake), alerts complete at once and confirmations answer false: nothing
// can be confirmed without a screen.
ModalHost& modalHost();
void setModalHost(std::shared_ptr<ModalHost> host);  // nullptr restores the headless host

}  // namespace quelt
