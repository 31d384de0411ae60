/*
 * Builds the cron expression of a timed job from plain numbers and day texts.
 */
#include "core/model/schedule_model.h"

#include <algorithm>
#include <set>

namespace quelt {

std::string ScheduleModel::buildScheduleCode(int hour, int minute, const std::vector<std::string>& days) {
  // An ordered set: "3", "1", "3" gives "1,3", and a repeated day cannot count towards the seven.
  std::set<int> chosen;
  for (const auto& d : days) {
    if (d.size() == 1 && d[0] >= '1' && d[0] <= '7') chosen.insert(d[0] - '0');
  }
  std::string dayField;
  if (chosen.size() == 7) {
    dayField = "*";
  } else {
    for (int d : chosen) {
      if (!dayField.empty()) dayField += ",";
      dayField += std::to_string(d);
    }
  }
  return std::to_string(minute) + " " + std::to_string(hour) + " * * " + dayField;
}

}  // namespace quelt
