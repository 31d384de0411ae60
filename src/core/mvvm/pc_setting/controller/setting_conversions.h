#pragma once
// Pure conversions of the settings page: stored values into what the tabs
// show, and the few rules that turn one stored form into another.

#include <optional>
#include <string>
#include <vector>

#include "core/model/schedule_model.h"
#include "core/model/segment.h"
#include "core/model/trigger_model.h"
#include "core/utils/hi_constant.h"

namespace quelt {

// The scan machine families as read from "scanMachineTypeKey" and
// "scanMachineTypeV2Key", and what to write back.
struct ScanTypeMigration {
  std::vector<std::string> types;
  bool writeList = false;  // the types go back under "scanMachineTypeKey"
  bool writeV2 = false;    // true goes under "scanMachineTypeV2Key"
};
ScanTypeMigration migrateScanMachineTypes(const std::optional<std::vector<std::string>>& stored, bool v2);

// " °C " for 1, " °F " for anything else.
std::string tempUnitLabel(int unit);
// A connect time-out option: "1.5s", "2s".
std::string scanTimeoutLabel(int milliseconds);
// A thread-delay option: "0.2s", "1.0s".
std::string threadDelayLabel(double seconds);
// The monitor-log progress as a whole percentage, the fraction cut: 0.456
// gives "45%".
std::string monitorProgressText(double progress);

// The conditions an alert attribute allows, in table order: "3" and "4" for
// the pool, all four for the temperatures.
HiConstant::OptionList triggerConditionsFor(const std::string& attribute);
// The condition kept when the attribute changes: an allowed one stays, any
// other becomes "4" for the pool and "1" for a temperature.
std::string normalizeTriggerCondition(const std::string& attribute, const std::string& condition);
// A trigger's row text, looked up: "Pool Not equal MainPool", "Ambient
// Temperature Greater than 80 °C", and under the unit code "2" the stored
// Celsius value in Fahrenheit ("176.00 °F").
std::string triggerRowText(const TriggerModel& trigger, const std::string& unitCode);

// A schedule's repeat column: "每天" for all seven days, else the looked-up
// day labels in stored order joined by ", ".
std::string scheduleRepeatText(const std::optional<std::vector<std::string>>& repeat);
// A schedule's segment column: "全部" for every segment; else the first
// segment of its place with that text: its description, or the text.
std::string scheduleIpSegmentText(const ScheduleModel& schedule, const std::vector<Segment>& placeSegments);

// The name of a copy: the name, a blank and the copy word; while that is
// taken, followed by a blank and 2, 3, ...
std::string copyPresetName(const std::string& name, const std::vector<std::string>& names,
                           const std::string& copyWord);

}  // namespace quelt
