#pragma once
// The compact IP-segment page of the current place, pushed over the frame:
// one row per segment (a check box that takes it into the scan or out, the
// segment as a button that counts its stored targets, a delete button that
// asks first), and the add action in the title bar.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/setting/controllers/compact_setting_actions.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"

namespace quelt {

class CompactAppBar;

class ScanNetworkConfigPage : public Gtk::Box {
 public:
  ScanNetworkConfigPage();
  ~ScanNetworkConfigPage() override;

  struct Row {
    Gtk::CheckButton* enable = nullptr;
    Gtk::Button* text = nullptr;
    Gtk::Button* remove = nullptr;
    std::string segment;
  };
  const std::vector<Row>& rows() const { return _rows; }
  Gtk::Button& addButton() { return *_add; }
  Gtk::Label& header() { return _header; }

 private:
  void rebuild();

  ControllerScope<SettingViewModel> _vm;
  std::shared_ptr<CompactSettingActions> _actions;
  std::unique_ptr<CompactAppBar> _bar;
  Gtk::Button* _add = nullptr;
  Gtk::Label _header;
  Gtk::ScrolledWindow _scroller;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL};
  std::vector<Row> _rows;
  std::vector<sigc::connection> _links;
};

}  // namespace quelt
