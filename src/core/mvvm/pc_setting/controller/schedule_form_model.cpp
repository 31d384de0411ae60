/*
 * Collects the schedule sheet's choices and turns them into a new ScheduleModel. The setters guard
 * the action and the time, the form rules guard the count, and build reads all of them together.
 * Validation is left to the caller, so scheduleFormKey has to be validated before build.
 */
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"

#include <fmt/format.h>

#include <cmath>

#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/utils/hi_constant.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

ScheduleFormModel::ScheduleFormModel(std::optional<Place> p, std::vector<Segment> segments)
    : place(std::move(p)),
      countField(scheduleFormKey.add(countController,
                                     {rule(requiredCheck), rule(numberCheck), rule(machineCountCheck)})),
      _segments(std::move(segments)) {
  // Every day starts selected, so an untouched form repeats daily.
  for (const auto& d : HiConstant::SCHEDULE_WEEK_LIST()) weekList.push_back({d.key, d.value, true});
}

std::vector<ScheduleFormModel::SegmentChoice> ScheduleFormModel::segmentChoices() const {
  std::vector<SegmentChoice> out{{"", "全部IP段"}};
  for (const auto& s : _segments) {
    // A segment without text is left out as well: its value would have nothing to select by.
    if (!s.enable.value_or(false) || !s.segment) continue;
    out.push_back({*s.segment, s.desc && !s.desc->empty() ? *s.desc : *s.segment});
  }
  return out;
}

void ScheduleFormModel::setAction(const std::string& key) {
  if (key.empty()) return;
  selectedAction = key;
  logger().info("切换Action = " + key);
}

void ScheduleFormModel::setDaySelected(const std::string& key, bool selected) {
  for (auto& d : weekList)
    if (d.key == key) d.selected = selected;
}

void ScheduleFormModel::setTime(int hour, int minute) {
  // An out-of-range time leaves the previous one whole, so hour, minute and timeText keep
  // agreeing. 7 and 5 give "07:05".
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return;
  selectedHour = hour;
  selectedMinute = minute;
  timeText = fmt::format("{:02}:{:02}", hour, minute);
}

std::vector<std::string> ScheduleFormModel::selectedDays() const {
  std::vector<std::string> out;
  for (const auto& d : weekList)
    if (d.selected) out.push_back(d.key);
  return out;
}

std::int64_t ScheduleFormModel::count() const {
  auto v = parseDecimalText(countController.text());
  // "12.7" counts as 12; text that is no number gives 0.
  return v ? static_cast<std::int64_t>(std::floor(*v)) : 0;
}

ScheduleModel ScheduleFormModel::build(const std::string& placeId) const {
  const auto days = selectedDays();
  ScheduleModel m;
  m.id = HiUtils::uuidV4Hex();
  m.placeId = placeId;
  m.action = selectedAction;
  m.time = fmt::format("{:02}:{:02}", selectedHour, selectedMinute);
  m.repeat = days;
  m.count = count();
  // Every segment is expressed by leaving ipSegment unset, not by storing an empty text.
  if (!selectedIpSegment.empty()) m.ipSegment = selectedIpSegment;
  m.enable = true;
  // Built from the same days as repeat and the same hour and minute as time, so the code and the
  // readable fields describe one moment.
  m.scheduleCode = _buildScheduleCode(days);
  return m;
}

}  // namespace quelt
