/*
 * Lists, adds, deletes and switches alert triggers, and holds what the user has picked in the
 * trigger sheet. Attribute "1" is the pool and takes a preset's name as its value; other
 * attributes take a number from the text field. Temperatures are stored in Celsius whatever unit
 * is displayed, so doAddTrigger converts on the way in and rowText on the way out. After each
 * change to the stored triggers the temporary lists are re-read before the warning region is
 * refreshed.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_triggers.h"

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/service/place_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

PcSettingTriggers::PcSettingTriggers(PcSettingController& c)
    : triggerValueField(
          triggerFormKey.add(triggerValueController, {rule(requiredCheck), rule(finiteNumberCheck)})),
      _c(c) {}

std::vector<TriggerModel> PcSettingTriggers::shownTriggers() const {
  // A set temporary list is used even when empty; the service's current place counts only when
  // none is set.
  if (_c.tempTriggerList) return *_c.tempTriggerList;
  return PlaceService::to().currPlaceTriggerList();
}

std::string PcSettingTriggers::unitCode() const { return _c.getTempUnit() == "°F" ? "2" : "1"; }

std::string PcSettingTriggers::rowText(const TriggerModel& trigger) const {
  return triggerRowText(trigger, unitCode());
}

HiConstant::OptionList PcSettingTriggers::availableTriggerConditionOptions() const {
  return triggerConditionsFor(triggerAttributeValue);
}

// The attribute decides which conditions are allowed, so the condition is corrected before the
// sheet is redrawn. Moving from a temperature with condition "2" to the pool turns it into "4";
// moving back keeps "4", which temperatures allow too. An absent choice changes nothing.
void PcSettingTriggers::changeTriggerValue(const std::optional<std::string>& attribute) {
  if (!attribute) return;
  triggerAttributeValue = *attribute;
  _normalizeTriggerConditionValue();
  _c.regions.update({settingRegion::triggerSheet});
}

// The key is stored without a check against the attribute, so it is expected to come from
// availableTriggerConditionOptions.
void PcSettingTriggers::changeTriggerConditionValue(const std::optional<std::string>& condition) {
  if (!condition) return;
  triggerConditionValue = *condition;
  _c.regions.update({settingRegion::triggerSheet});
}

void PcSettingTriggers::changeTriggerPoolValue(const std::string& poolName) {
  triggerPoolValue = poolName;
  _c.regions.update({settingRegion::triggerSheet});
}

void PcSettingTriggers::_normalizeTriggerConditionValue() {
  triggerConditionValue = normalizeTriggerCondition(triggerAttributeValue, triggerConditionValue);
}

void PcSettingTriggers::openTriggerSheet() {
  // The choices stay from one opening to the next; only a reset still
  // pending from the last closing is brought forward.
  _reset.settle();
  _c._openSheet(SettingSheet::trigger);
}

Task<void> PcSettingTriggers::doAddTrigger() {
  auto keep = _c.keepAlive();
  if (!_c.hasShownPlace()) {
    _c._alertNoPlace();
    co_return;
  }
  const bool pool = triggerAttributeValue == "1";
  // The pool does not use the number field, so an empty or invalid number there must not block the
  // save.
  if (!pool && !triggerFormKey.validate()) co_return;
  _c._loadingShow();
  std::string problem;
  try {
    TriggerModel t;
    t.id = HiUtils::uuidV4Hex();
    t.placeId = _c.shownPlaceId();
    t.triggerCondition = triggerConditionValue;
    t.attribute = triggerAttributeValue;
    std::string value;
    if (pool) {
      value = triggerPoolValue;
      // An untouched pool choice is empty and means the first preset; with no presets the value
      // stays empty.
      if (value.empty()) {
        const auto& presets = PlaceService::to().poolList.get();
        value = presets.empty() ? "" : presets.front().name.value_or("");
      }
    } else {
      value = triggerValueController.text();
      // The typed number is read in the displayed unit: 176 under Fahrenheit is stored as its
      // Celsius equivalent, 80. Skipping this would make triggerRowText convert a Fahrenheit
      // number a second time.
      if (_c.getTempUnit() == "°F") {
        const std::string typed = value;
        value = HiUtils::fahrenheitToCelsius(typed);
        logger().info("[doAddTrigger]华氏度转换摄氏度，原值为:" + typed + ",转换后的值为:" + value);
        // The field accepts finite numbers only, so this cannot come out
        // empty; should it, nothing is stored rather than an empty value.
        if (value.empty()) throw std::invalid_argument("the temperature " + typed + " is not a number");
      }
    }
    t.triggerValue = value;
    t.enable = true;
    logger().info("添加触发器: " + t.toString());
    PlaceService::to().addTrigger(t);
    _c._rereadTempLists();
    _c.regions.update({settingRegion::warning});
    // Reached only once the trigger is stored; after an exception the sheet stays open with its
    // input.
    resetTriggerSheetPage();
    _c._loadingSuccess(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error("doAddTrigger 添加触发器出现异常 - " + problem);
  // Runs on success and failure alike, as the overlay was shown before the try block and blocks
  // input until dismissed.
  co_await _c._loadingDismiss();
}

void PcSettingTriggers::resetTriggerSheetPage() {
  logger().info("重置Trigger Sheet页");
  _reset.start(PcSettingController::kFieldResetDelay, [this] {
    logger().info("重置Trigger Sheet页 延迟 - 重置 输入框 控制器内容");
    // The same defaults as the member initialisers in the class; change both together. "4" has to
    // remain a condition allowed for attribute "1".
    triggerAttributeValue = "1";
    triggerConditionValue = "4";
    triggerPoolValue.clear();
    triggerValueController.clear();
    triggerFormKey.reset();
    _c.regions.update({settingRegion::triggerSheet});
  });
  _c._closeSheet(SettingSheet::trigger);
}

// The trigger is a copy, since it is read after the confirmation has suspended the coroutine. A
// cancel changes nothing and goes on to the final dismiss.
Task<void> PcSettingTriggers::doDelTrigger(TriggerModel trigger) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("确认删除触发器吗");
  if (ok) {
    std::string problem;
    try {
      _c._loadingShow();
      logger().info("点击了删除触发器条目 " + trigger.toString());
      PlaceService::to().delTrigger(trigger.id.value_or(""));
      _c._rereadTempLists();
      _c.regions.update({settingRegion::warning});
      _c._loadingSuccess();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("doDelTrigger - 删除触发器出现异常 " + problem);
  }
  co_await _c._loadingDismiss();
}

void PcSettingTriggers::doEnableTrigger(const TriggerModel& trigger, bool enable) {
  // The service finds the trigger by its id, so one without an id cannot be switched.
  if (!trigger.id) return;
  logger().info("点击了是否启用触发器的开关: " + *trigger.id + " value : [" + (enable ? "true" : "false") +
                "]");
  PlaceService::to().enableTrigger(*trigger.id, enable);
  _c._rereadTempLists();
  _c.regions.update({settingRegion::warning});
}

}  // namespace quelt
