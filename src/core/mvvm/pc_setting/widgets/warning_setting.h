#pragma once
// The alert triggers tab: the triggers of the shown place, each with its
// attribute, its row text (temperatures in the unit of the General tab), an
// enable switch and a delete button; the place drop-down beside "新增".

#include <memory>
#include <vector>

#include "core/model/trigger_model.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class WarningSetting : public SettingTab {
 public:
  explicit WarningSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  SettingTable& table() { return _table; }
  PlaceDropdown& placeDropdown() { return _places; }
  SettingSwitch& enableSwitch(int row) { return *_rows[row].enable; }

 private:
  struct Row {
    Gtk::Label* attribute;
    Gtk::Label* text;
    SettingSwitch* enable;
  };
  SettingTable::Row buildRow(int index);

  PlaceDropdown _places;
  SettingTable _table;
  std::vector<TriggerModel> _shown;
  std::vector<Row> _rows;
};

}  // namespace quelt
