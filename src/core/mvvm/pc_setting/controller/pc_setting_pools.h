#pragma once
// The pool presets tab and its sheet.

#include <optional>
#include <string>

#include "core/model/pool_model.h"
#include "core/mvvm/pc_setting/controller/setting_form.h"
#include "core/platform/task.h"

namespace quelt {

class PcSettingController;

class PcSettingPools {
 public:
  explicit PcSettingPools(PcSettingController& c);

  TextField nameController;
  TextField workerController;
  TextField pool1Controller;
  TextField pool2Controller;
  TextField pool3Controller;
  TextField passwordController;
  // The preset the sheet edits; none for a new one.
  std::optional<PoolModel> editingPool;

  // Sets the six fields from the preset (empty for a new one) and opens the
  // sheet.
  void openPoolSheet(std::optional<PoolModel> preset = std::nullopt);
  Task<void> addPool();
  Task<void> editPool(PoolModel preset);
  void copyPool(const PoolModel& preset);
  Task<void> delPool(PoolModel preset);
  void _cleanTextController();

  DelayedAction _reset;

 private:
  bool _validate();
  PoolModel _fromFields(std::string id, std::string name) const;
  PcSettingController& _c;
};

}  // namespace quelt
