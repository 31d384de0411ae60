#pragma once
// The pool presets tab and its sheet.

#include <optional>
#include <string>

#include "core/model/pool_model.h"
#include "core/mvvm/pc_setting/controller/delayed_action.h"
#include "core/platform/task.h"
#include "core/utils/form/form_model.h"

namespace quelt {

class PcSettingController;

class PcSettingPools {
 public:
  explicit PcSettingPools(PcSettingController& c);

  TextHolder nameController;
  TextHolder workerController;
  TextHolder pool1Controller;
  TextHolder pool2Controller;
  TextHolder pool3Controller;
  TextHolder passwordController;
  FormModel poolFormKey;
  FormField& nameField;
  FormField& pool1Field;
  FormField& pool2Field;
  FormField& pool3Field;
  FormField& workerField;
  FormField& passwordField;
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
  PoolModel _fromFields(std::string id, std::string name) const;
  PcSettingController& _c;
};

}  // namespace quelt
