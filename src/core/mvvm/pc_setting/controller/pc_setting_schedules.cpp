/*
 * Lists, adds, deletes and switches schedules through the places service. The sheet opens only
 * while automatic scanning is on and a machine record passes the age check; opening builds a fresh
 * form model, and closing destroys it. Saving turns that form into a schedule first and then
 * stores it. After each change to a schedule the temporary lists are read again before the region
 * is refreshed, because the tab prefers those copies to the current place's list.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_schedules.h"

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/platform/clock.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/log/logger.h"

namespace quelt {

std::vector<ScheduleModel> PcSettingSchedules::shownSchedules() const {
  // A temporary list that exists but is empty is still used, so the current place's schedules do
  // not show through.
  if (_c.tempScheduleList) return *_c.tempScheduleList;
  return PlaceService::to().currPlaceScheduleList();
}

std::string PcSettingSchedules::repeatText(const ScheduleModel& schedule) const {
  return scheduleRepeatText(schedule.repeat);
}

std::string PcSettingSchedules::ipSegmentText(const ScheduleModel& schedule) const {
  // The segments are those of the schedule's own place, whichever place is shown.
  return scheduleIpSegmentText(schedule,
                               PlaceService::to().getSegmentListByPlaceId(schedule.placeId.value_or("")));
}

Task<bool> PcSettingSchedules::isTimeDifferenceWithinRange() {
  auto keep = _c.keepAlive();
  const std::int64_t now = Clock::current().nowMs();
  // Minutes to milliseconds, widened to 64 bits before multiplying. A setting of 10 gives 600000,
  // so a record exactly 600000 ms old still passes and one of 600001 ms does not.
  const std::int64_t interval = std::int64_t{PlaceService::to().autoScanSelectedValue} * 60 * 1000;
  // The machine-record queries follow the current place, whatever the tab
  // shows.
  std::optional<MachineLogModel> oldest;
  std::string problem;
  try {
    auto read = DbService::to().machineDao->selectOneByTime();
    oldest = co_await std::move(read);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    logger().error("isTimeDifferenceWithinRange 查询出现异常 - " + problem);
    // A failed query counts as out of range, which keeps the sheet closed.
    co_return false;
  }
  if (!oldest) co_return false;
  // A record without a time passes, unlike no record at all; one stamped later than now fails on
  // the next line.
  if (!oldest->updateAt) co_return true;
  if (*oldest->updateAt > now) co_return false;
  co_return now - *oldest->updateAt <= interval;
}

Task<void> PcSettingSchedules::openScheduleSheet() {
  auto keep = _c.keepAlive();
  auto& service = PlaceService::to();
  if (!service.enableScanLoop.get()) {
    _c._alert("提示", "请确保已开启自动扫描功能");
    co_return;
  }
  if (!co_await isTimeDifferenceWithinRange()) {
    _c._alert("提示", "请重新扫描之后在尝试设置");
    co_return;
  }
  // Read after the wait above, so the form gets the place shown now rather than the one shown at
  // the click.
  const auto place = _c.shownPlace();
  scheduleForm = std::make_unique<ScheduleFormModel>(
      place, place ? service.getSegmentListByPlaceId(place->id.value_or("")) : std::vector<Segment>{});
  _c._openSheet(SettingSheet::schedule);
}

Task<void> PcSettingSchedules::saveSchedule() {
  auto keep = _c.keepAlive();
  if (!scheduleForm) co_return;
  if (!scheduleForm->scheduleFormKey.validate()) co_return;
  if (scheduleForm->selectedDays().empty()) {
    _c._alert("提示", "请选择星期");
    co_return;
  }
  // Built into a value of its own, since a successful save destroys the form.
  auto schedule = scheduleForm->build(_c.shownPlaceId());
  co_await scheduleCheckAndSave(std::move(schedule));
}

Task<void> PcSettingSchedules::scheduleCheckAndSave(ScheduleModel schedule) {
  auto keep = _c.keepAlive();
  logger().info("[PcSettingController] - scheduleCheckAndSave收到数据 model = =" + schedule.toString());
  // With no place shown, the schedule was built with an empty place id; it is turned away here
  // before anything is stored.
  if (!_c.hasShownPlace()) {
    _c._alertNoPlace();
    co_return;
  }
  _c._loadingShow();
  std::string problem;
  try {
    logger().info("添加调度器: " + schedule.toString());
    PlaceService::to().addSchedule(schedule);
    // Must come before the region update, or the tab would redraw from the old copy.
    _c._rereadTempLists();
    _c.regions.update({settingRegion::schedule});
    resetScheduleSheetPage();
    _c._loadingSuccess();
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error("scheduleCheckAndSave 添加调度器出现异常 - " + problem);
  co_await _c._loadingDismiss();
}

void PcSettingSchedules::resetScheduleSheetPage() {
  logger().info("重置Schedule Sheet页");
  _c._closeSheet(SettingSheet::schedule);
  // The form goes at once, with no delayed clearing as in the other sheets; the sheet is closed
  // before it.
  scheduleForm.reset();
}

void PcSettingSchedules::changeThreadDelay(double seconds) {
  PlaceService::to().changeThreadDelay(seconds);
  _c.regions.update({settingRegion::schedule});
}

// Taken by value, because the confirmation suspends and the lists are replaced before the end.
Task<void> PcSettingSchedules::doDelSchedule(ScheduleModel schedule) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("确认删除调度器吗");
  if (ok) {
    std::string problem;
    try {
      _c._loadingShow();
      logger().info("点击了删除调度器条目 " + schedule.toString());
      PlaceService::to().delSchedule(schedule.id.value_or(""));
      _c._rereadTempLists();
      _c.regions.update({settingRegion::schedule});
      _c._loadingSuccess();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("doDelSchedule - 删除调度器出现异常 " + problem);
  }
  co_await _c._loadingDismiss();
}

void PcSettingSchedules::doEnableSchedule(const ScheduleModel& schedule, bool enable) {
  // Without an id there is nothing to address, so the switch has no effect.
  if (!schedule.id) return;
  logger().info("点击了是否启用调度器的开关: " + *schedule.id + " value : [" + (enable ? "true" : "false") +
                "]");
  PlaceService::to().enableSchedule(*schedule.id, enable);
  // The argument may refer into a list replaced here, so it must not be used after this call.
  _c._rereadTempLists();
  _c.regions.update({settingRegion::schedule});
}

}  // namespace quelt
