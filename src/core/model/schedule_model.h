#pragma once
// A timed sleep or wake job of a place; all places' schedules are stored as
// one JSON list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct ScheduleModel {
  std::optional<std::string> id;  // also the key of the schedule's timed job
  std::optional<std::string> placeId;
  std::optional<std::string> action;  // "1" sleep, "2" wake
  std::optional<std::string> time;    // "HH:mm", shown only
  std::optional<std::vector<std::string>> repeat;  // "1" Monday to "7" Sunday
  std::optional<std::int64_t> count;
  std::optional<std::string> ipSegment;  // none: every segment of the place
  std::optional<bool> enable;
  std::optional<std::string> scheduleCode;  // five-field cron expression

  static constexpr const char* kTypeName = "ScheduleModel";
  static constexpr auto fields() {
    using record::field;
    using S = ScheduleModel;
    return std::make_tuple(field("id", &S::id), field("placeId", &S::placeId), field("action", &S::action),
                           field("time", &S::time), field("repeat", &S::repeat), field("count", &S::count),
                           field("ipSegment", &S::ipSegment), field("enable", &S::enable),
                           field("scheduleCode", &S::scheduleCode));
  }
  template <class J>
  static ScheduleModel fromJson(const J& map) {
    return record::readFields<ScheduleModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const ScheduleModel&) const = default;

  // The cron fields of a time of day and chosen week days ("1" Monday to "7"
  // Sunday): minute and hour without leading zeros, "*" when all seven days
  // are chosen, else the chosen days ascending joined by ",". For 07:05 on
  // Monday and Wednesday: "5 7 * * 1,3".
  static std::string buildScheduleCode(int hour, int minute, const std::vector<std::string>& days);
};

}  // namespace quelt
