/*
 * Forwards the controller's requests to the modal host, the current layer stack and the loading
 * overlay, adding translated button texts to the dialogs. Opening a sheet needs both a live
 * controller, which is held weakly, and a current layer stack.
 */
#include "core/mvvm/pc_setting/view/pc_setting_page_screen.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/platform/modal_host.h"
#include "core/shell/layer_stack.h"
#include "core/utils/loading/loading.h"
#include "core/utils/log/logger.h"
#include "core/widget/modal_sheet.h"

namespace quelt {

void PcSettingPageScreen::showAlert(const std::string& title, const std::string& message) {
  modalHost().alert({title, message, tr("确定")});
}

Task<bool> PcSettingPageScreen::confirm(std::string title, std::string content) {
  auto opened = modalHost().confirm({title, content, tr("确定"), tr("取消"), true});
  co_return co_await opened.result;
}

SheetHandle PcSettingPageScreen::openSheet(SettingSheet sheet, bool editMode) {
  auto controller = _controller.lock();
  LayerStack* stack = LayerStack::current();
  // Without either one, nothing opens and the caller gets handle 0.
  if (!controller || !stack) {
    logger().info("设置页不在窗口中, 未打开表单");
    return 0;
  }
  // settingSheetSpec() runs before the sheet has a handle, so it gets a shared cell that holds 0
  // until showModalSheet() returns and the result is stored.
  auto self = std::make_shared<LayerHandle>(0);
  *self = showModalSheet(*stack, settingSheetSpec(*stack, controller, sheet, editMode, self));
  return *self;
}

void PcSettingPageScreen::closeSheet(SheetHandle handle) {
  if (LayerStack* stack = LayerStack::current()) stack->close(handle);
}

void PcSettingPageScreen::loadingShow() { Loading::show(); }

void PcSettingPageScreen::loadingSuccess(std::chrono::milliseconds delay) { Loading::success(delay); }

Task<void> PcSettingPageScreen::loadingDismiss(std::chrono::milliseconds delay) {
  co_await Loading::dismiss(delay);
}

}  // namespace quelt
