#pragma once
// The Places tab: every place with its description, the current-place mark
// (a tap on a row or its mark makes that place current) and a delete button.

#include <memory>
#include <vector>

#include "core/model/place.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class PlaceSetting : public SettingTab {
 public:
  explicit PlaceSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  SettingTable& table() { return _table; }
  // The row's current-place mark.
  Gtk::Button& mark(int row) { return *_rows[row].mark; }

 private:
  struct Row {
    Gtk::Label* name;
    Gtk::Label* desc;
    Gtk::Button* mark;
    int current = -1;  // what the mark shows: 1 current, 0 not, -1 not yet drawn
  };
  SettingTable::Row buildRow(int index);
  void makeCurrent(int index);

  SettingTable _table;
  std::vector<Place> _shown;
  std::vector<Row> _rows;
};

}  // namespace quelt
