#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"

namespace quelt {

void SettingBinding::dependencies() {
  auto& registry = Registry::instance();
  registry.lazyPut<SettingViewModel>([] { return std::make_shared<SettingViewModel>(); });
  // The fleet controller asks for the scanning flag under this type; that
  // question creates the view model when nothing has yet.
  registry.lazyPut<CompactScanState>(
      []() -> std::shared_ptr<CompactScanState> { return Registry::instance().tryFind<SettingViewModel>(); });
}

}  // namespace quelt
