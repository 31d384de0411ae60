/*
 * Holds the trigger sheet's choices, which outlast a single opening, beside the operations on the
 * stored triggers. The sheet changes the choices through the change methods, doAddTrigger turns
 * them into a trigger, and _reset later puts the defaults back.
 */
#pragma once
// The alert triggers tab and its sheet.

#include <optional>
#include <string>
#include <vector>

#include "core/model/trigger_model.h"
#include "core/mvvm/pc_setting/controller/delayed_action.h"
#include "core/platform/task.h"
#include "core/utils/form/form_model.h"
#include "core/utils/hi_constant.h"

namespace quelt {

class PcSettingController;

class PcSettingTriggers {
 public:
  explicit PcSettingTriggers(PcSettingController& c);

  std::string triggerAttributeValue = "1";
  std::string triggerConditionValue = "4";
  // The chosen preset's name; empty means none was picked, and doAddTrigger then takes the first
  // preset.
  std::string triggerPoolValue;
  TextHolder triggerValueController;
  FormModel triggerFormKey;
  // Refers to the field that triggerFormKey.add returns in the constructor, so it must stay
  // declared after triggerValueController and triggerFormKey.
  FormField& triggerValueField;

  std::vector<TriggerModel> shownTriggers() const;
  // "2" under Fahrenheit, else "1".
  std::string unitCode() const;
  std::string rowText(const TriggerModel& trigger) const;

  HiConstant::OptionList availableTriggerConditionOptions() const;
  void changeTriggerValue(const std::optional<std::string>& attribute);
  void changeTriggerConditionValue(const std::optional<std::string>& condition);
  void changeTriggerPoolValue(const std::string& poolName);
  void _normalizeTriggerConditionValue();

  void openTriggerSheet();
  Task<void> doAddTrigger();
  void resetTriggerSheetPage();
  Task<void> doDelTrigger(TriggerModel trigger);
  void doEnableTrigger(const TriggerModel& trigger, bool enable);

  DelayedAction _reset;

 private:
  PcSettingController& _c;
};

}  // namespace quelt
