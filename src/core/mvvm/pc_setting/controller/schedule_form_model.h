#pragma once
// The form of the schedule sheet, made anew for every opening and dropped
// when the sheet closes: the place it adds to, the action, the segment, the
// week days, the time of day and the machine count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/place.h"
#include "core/model/schedule_model.h"
#include "core/model/segment.h"
#include "core/utils/form/form_model.h"

namespace quelt {

class ScheduleFormModel {
 public:
  struct Day {
    std::string key;    // "1" Monday .. "7" Sunday
    std::string label;  // text-table key
    bool selected = true;
  };
  struct SegmentChoice {
    std::string value;  // the segment text; "" for every segment
    std::string label;  // shown as it is, except the key "全部IP段"
  };

  // The place named at the top and its segments, as they are when the sheet
  // opens.
  ScheduleFormModel(std::optional<Place> place, std::vector<Segment> segments);

  std::optional<Place> place;
  std::string selectedAction = "1";
  std::string selectedIpSegment;
  std::vector<Day> weekList;
  std::string timeText = "00:00";
  int selectedHour = 0;
  int selectedMinute = 0;
  TextHolder countController;
  FormModel scheduleFormKey;
  FormField& countField;

  // "全部IP段" first, then each enabled segment (a missing flag counts as
  // off), labelled by its description or else its text.
  std::vector<SegmentChoice> segmentChoices() const;

  void setAction(const std::string& key);
  void setIpSegment(const std::string& segment) { selectedIpSegment = segment; }
  void setDaySelected(const std::string& key, bool selected);
  // A time picked in the picker (24-hour); cancelling calls nothing.
  void setTime(int hour, int minute);

  std::vector<std::string> selectedDays() const;
  std::string _buildScheduleCode(const std::vector<std::string>& days) const {
    return ScheduleModel::buildScheduleCode(selectedHour, selectedMinute, days);
  }
  // The floor of the count text; call only once the count validated.
  std::int64_t count() const;
  // The new schedule of the given place (id new, switched on).
  ScheduleModel build(const std::string& placeId) const;

 private:
  std::vector<Segment> _segments;
};

}  // namespace quelt
