#pragma once
// The sleep and wake schedules tab and its sheet. The sheet's form is made
// anew at every opening; the command thread delay chosen in it is global.

#include <memory>
#include <string>
#include <vector>

#include "core/model/schedule_model.h"
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"
#include "core/platform/task.h"

namespace quelt {

class PcSettingController;

class PcSettingSchedules {
 public:
  explicit PcSettingSchedules(PcSettingController& c) : _c(c) {}

  // The form of the open sheet; none while it is closed.
  std::unique_ptr<ScheduleFormModel> scheduleForm;

  std::vector<ScheduleModel> shownSchedules() const;
  std::string repeatText(const ScheduleModel& schedule) const;
  std::string ipSegmentText(const ScheduleModel& schedule) const;

  // True when the current place (also while a temporary place is shown)
  // counts as scanned within the automatic-scan interval.
  Task<bool> isTimeDifferenceWithinRange();
  // "新增": the two gates, then the sheet with a new form.
  Task<void> openScheduleSheet();
  // The sheet's save button.
  Task<void> saveSchedule();
  Task<void> scheduleCheckAndSave(ScheduleModel schedule);
  void resetScheduleSheetPage();
  void changeThreadDelay(double seconds);
  Task<void> doDelSchedule(ScheduleModel schedule);
  void doEnableSchedule(const ScheduleModel& schedule, bool enable);

 private:
  PcSettingController& _c;
};

}  // namespace quelt
