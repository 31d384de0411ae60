#pragma once
// What the settings controller needs of the settings page: alerts, the delete
// confirmation, the modal sheets and the loading overlay. The ui layer
// implements it; the controller tests fake it. Texts arrive looked up.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/platform/task.h"

namespace quelt {

// The settings page's modal sheets.
enum class SettingSheet { place, segment, pool, loginCredentials, trigger, schedule };

// Names one opening of a sheet; 0 names none.
using SheetHandle = std::uint64_t;

class PcSettingScreen {
 public:
  virtual ~PcSettingScreen() = default;

  // A modal alert with one OK button; the controller does not wait for it.
  virtual void showAlert(const std::string& title, const std::string& message) = 0;
  // The confirmation of a delete, with "取消" and "确定" (in the error
  // colour): true only for "确定"; closing it any other way is a cancel.
  virtual Task<bool> confirm(std::string title, std::string content) = 0;

  // Opens the sheet as a modal page above the settings page. The sheet reads
  // its fields from the controller.
  virtual SheetHandle openSheet(SettingSheet sheet, bool editMode) = 0;
  // Closes that opening when it is still open; a sheet closed meanwhile (by
  // a tap outside it) is left alone, and nothing else is popped.
  virtual void closeSheet(SheetHandle handle) = 0;

  // The loading overlay: show blocks input at once; success shows the
  // success toast after the delay; dismiss hides the overlay after its
  // delay and completes then.
  virtual void loadingShow() = 0;
  virtual void loadingSuccess(std::chrono::milliseconds delay) = 0;
  virtual Task<void> loadingDismiss(std::chrono::milliseconds delay) = 0;
};

}  // namespace quelt
