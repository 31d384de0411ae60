/*
 * Turns stored settings into the texts and options the tabs show, and brings older stored forms up
 * to date. The functions keep no state of their own; labels come from the HiConstant tables and
 * are looked up where the text is meant for display. Trigger conditions build on each other:
 * normalizeTriggerCondition asks triggerConditionsFor what is allowed, so the menu and the
 * correction cannot disagree.
 */
#include "core/mvvm/pc_setting/controller/setting_conversions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/model/record.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/utils/hi_utils.h"

namespace quelt {

ScanTypeMigration migrateScanMachineTypes(const std::optional<std::vector<std::string>>& stored, bool v2) {
  if (!stored) return {{"orvane"}, true, true};
  const auto& list = *stored;
  if (list == std::vector<std::string>{"1"}) return {{"orvane", "antminer"}, true, true};
  // A list without the old key "1" is already in the new form and kept as it is; only the flag is
  // written if it was not yet set. An empty list counts as a real choice only under v2, otherwise
  // it gets the default.
  if (std::find(list.begin(), list.end(), "1") == list.end()) {
    if (!list.empty() || v2) return {list, false, !v2};
    return {{"orvane"}, true, true};
  }
  std::vector<std::string> out;
  auto add = [&](const char* t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
  };
  // A list that mixes "1" with other entries is rebuilt: "1" becomes its family name, duplicates
  // merge, unknown entries drop out, and the default family is added at the end if it was not
  // there. The order of first appearance is kept.
  for (const auto& t : list) {
    if (t == "orvane") add("orvane");
    if (t == "antminer" || t == "1") add("antminer");
  }
  add("orvane");
  return {out, true, true};
}

std::string tempUnitLabel(int unit) { return unit == 1 ? " °C " : " °F "; }

std::string scanTimeoutLabel(int ms) {
  // Whole seconds carry no decimal; the rest is rounded to one place, so 1230 reads "1.2s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return fmt::format("{:.1f}s", ms / 1000.0);
}

std::string threadDelayLabel(double seconds) { return record::realToText(seconds) + "s"; }

std::string monitorProgressText(double progress) {
  // Must come before the clamp, which leaves NaN as it is, and casting NaN to an integer is
  // undefined. Infinity therefore gives "0%", while a finite 1.7 is clamped to "100%".
  if (!std::isfinite(progress)) progress = 0;
  return std::to_string(static_cast<long long>(std::trunc(std::clamp(progress, 0.0, 1.0) * 100))) + "%";
}

HiConstant::OptionList triggerConditionsFor(const std::string& attribute) {
  HiConstant::OptionList out;
  for (const auto& c : HiConstant::triggerConditionListTxt()) {
    if (attribute != "1" || c.key == "3" || c.key == "4") out.push_back(c);
  }
  return out;
}

std::string normalizeTriggerCondition(const std::string& attribute, const std::string& condition) {
  const auto allowed = triggerConditionsFor(attribute);
  if (std::any_of(allowed.begin(), allowed.end(), [&](const auto& c) { return c.key == condition; }))
    return condition;
  // Both fallbacks are keys the attribute allows, so the result can go straight into the
  // selection.
  return attribute == "1" ? "4" : "1";
}

std::string triggerRowText(const TriggerModel& trigger, const std::string& unitCode) {
  auto label = [](const HiConstant::OptionList& table, const std::optional<std::string>& key) {
    // A missing or unknown key yields an empty label; the blanks around it stay.
    auto v = key ? HiConstant::valueOf(table, *key) : std::nullopt;
    return v ? lookupText(*v) : std::string();
  };
  std::string text = label(HiConstant::triggerAttributeListTxt(), trigger.attribute) + " " +
                     label(HiConstant::triggerConditionListTxt(), trigger.triggerCondition) + " ";
  const std::string value = trigger.triggerValue.value_or("");
  // A pool value is a name, so it gets neither conversion nor unit.
  if (trigger.attribute == "1") return text + value;
  if (unitCode == "2") return text + HiUtils::celsiusToFahrenheit(value) + " °F";
  return text + value + " °C";
}

std::string scheduleRepeatText(const std::optional<std::vector<std::string>>& repeat) {
  if (!repeat) return "";
  // Counts entries without looking at them, so the list is expected to name no day twice. An empty
  // list falls through to an empty text.
  if (repeat->size() == 7) return lookupText("每天");
  std::string out;
  for (const auto& day : *repeat) {
    auto label = HiConstant::valueOf(HiConstant::SCHEDULE_WEEK_LIST(), day);
    if (!out.empty()) out += ", ";
    // A day missing from the table is shown by its raw key.
    out += label ? lookupText(*label) : day;
  }
  return out;
}

std::string scheduleIpSegmentText(const ScheduleModel& schedule, const std::vector<Segment>& placeSegments) {
  if (!schedule.ipSegment || schedule.ipSegment->empty()) return lookupText("全部");
  for (const auto& s : placeSegments) {
    // Both sides are optionals, but ipSegment is known to be set here, so a segment without text
    // never matches.
    if (s.segment == schedule.ipSegment) {
      if (s.desc && !s.desc->empty()) return *s.desc;
      // The first match decides even without a description; later segments with the same text are
      // not tried.
      break;
    }
  }
  return *schedule.ipSegment;
}

std::string copyPresetName(const std::string& name, const std::vector<std::string>& names,
                           const std::string& copyWord) {
  const std::string base = name + " " + copyWord;
  auto taken = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  std::string candidate = base;
  // Names are compared exactly. The loop ends because names is finite: with "A copy" and "A copy
  // 2" taken, the third try, "A copy 3", is free.
  for (int n = 2; taken(candidate); ++n) candidate = base + " " + std::to_string(n);
  return candidate;
}

}  // namespace quelt
