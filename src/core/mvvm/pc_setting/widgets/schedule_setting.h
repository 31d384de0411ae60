#pragma once
// The sleep and wake schedules tab: the schedules of the shown place with
// their action, time, count, segment and week days, an enable switch and a
// delete button; "新增" opens the form only while the automatic scan is on
// and the current place was scanned within its interval.

#include <memory>
#include <vector>

#include "core/model/schedule_model.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class ScheduleSetting : public SettingTab {
 public:
  explicit ScheduleSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  SettingTable& table() { return _table; }
  PlaceDropdown& placeDropdown() { return _places; }
  SettingSwitch& enableSwitch(int row) { return *_rows[row].enable; }

 private:
  struct Row {
    Gtk::Label *action, *time, *count, *segment, *repeat;
    SettingSwitch* enable;
  };
  SettingTable::Row buildRow(int index);

  PlaceDropdown _places;
  SettingTable _table;
  std::vector<ScheduleModel> _shown;
  std::vector<Row> _rows;
};

}  // namespace quelt
