#include "core/platform/modal_host.h"

namespace quelt {
namespace {

class HeadlessModalHost final : public ModalHost {
 public:
  OpenedLayer<void> alert(const AlertRequest&) override {
    OpenedLayer<void> opened;
    opened.result.complete();
    return opened;
  }
  OpenedLayer<bool> confirm(const ConfirmRequest&) override {
    OpenedLayer<bool> opened;
    opened.result.complete(false);
    return opened;
  }
  bool close(LayerHandle) override { return false; }
};

std::shared_ptr<ModalHost>& installed() {
  static std::shared_ptr<ModalHost> host = std::make_shared<HeadlessModalHost>();
  return host;
}

}  // namespace

ModalHost& modalHost() { return *installed(); }

// References obtained earlier from modalHost() do not keep the replaced host alive.
void setModalHost(std::shared_ptr<ModalHost> host) {
  installed() = host ? std::move(host) : std::make_shared<HeadlessModalHost>();
}

}  // namespace quelt
