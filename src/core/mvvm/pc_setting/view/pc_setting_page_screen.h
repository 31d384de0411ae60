#pragma once
// The settings page's side of its controller's screen: alerts and delete
// confirmations as cards on the window's layer stack, the sheets as modal
// pages there, and the window's loading overlay.

#include <memory>

#include "core/mvvm/pc_setting/controller/pc_setting_screen.h"

namespace quelt {

class PcSettingController;

class PcSettingPageScreen final : public PcSettingScreen {
 public:
  explicit PcSettingPageScreen(std::weak_ptr<PcSettingController> controller)
      : _controller(std::move(controller)) {}

  void showAlert(const std::string& title, const std::string& message) override;
  Task<bool> confirm(std::string title, std::string content) override;
  SheetHandle openSheet(SettingSheet sheet, bool editMode) override;
  void closeSheet(SheetHandle handle) override;
  void loadingShow() override;
  void loadingSuccess(std::chrono::milliseconds delay) override;
  Task<void> loadingDismiss(std::chrono::milliseconds delay) override;

 private:
  std::weak_ptr<PcSettingController> _controller;
};

}  // namespace quelt
