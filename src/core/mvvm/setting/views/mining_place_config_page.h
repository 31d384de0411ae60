#pragma once
// The compact places page, pushed over the frame: one radio row per place
// (choosing one makes it current), the add action in the title bar, and a
// delete button per row that asks first.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/setting/controllers/compact_setting_actions.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"

namespace quelt {

class CompactAppBar;

class MiningPlaceConfigPage : public Gtk::Box {
 public:
  MiningPlaceConfigPage();
  ~MiningPlaceConfigPage() override;

  struct Row {
    Gtk::RadioButton* radio = nullptr;
    Gtk::Button* remove = nullptr;
    std::string placeId;
  };
  const std::vector<Row>& rows() const { return _rows; }
  Gtk::Button& addButton() { return *_add; }

 private:
  void rebuild();
  void refreshRadios();

  ControllerScope<SettingViewModel> _vm;
  std::shared_ptr<CompactSettingActions> _actions;
  std::unique_ptr<CompactAppBar> _bar;
  Gtk::Button* _add = nullptr;
  Gtk::ScrolledWindow _scroller;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL};
  Gtk::RadioButton _none;  // selected while no place is current
  std::vector<Row> _rows;
  bool _syncing = false;
  std::vector<sigc::connection> _links;
};

}  // namespace quelt
