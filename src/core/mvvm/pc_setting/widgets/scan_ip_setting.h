#pragma once
// The IP segments tab: the segments of the shown place (the temporary place,
// else the current one) with their descriptions, enable switches, edit and
// delete buttons; the place drop-down beside "新增".

#include <memory>
#include <vector>

#include "core/model/segment.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class ScanIPSetting : public SettingTab {
 public:
  explicit ScanIPSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  SettingTable& table() { return _table; }
  PlaceDropdown& placeDropdown() { return _places; }
  SettingSwitch& enableSwitch(int row) { return *_rows[row].enable; }

 private:
  struct Row {
    Gtk::Label* range;
    Gtk::Label* desc;
    SettingSwitch* enable;
  };
  SettingTable::Row buildRow(int index);
  // The segment text of the row now, none past the list.
  std::optional<std::string> segmentAt(int index) const;

  PlaceDropdown _places;
  SettingTable _table;
  std::vector<Segment> _shown;
  std::vector<Row> _rows;
};

}  // namespace quelt
