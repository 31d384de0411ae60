#pragma once
// The switch-mode sheet: the work mode of the selected Orvane machines, a
// power level in power mode, and whether they reboot afterwards. Its inputs
// live in the fleet controller; the body is its region
// "switch_mode_sheet_page", rebuilt when the mode changes. The restart
// choice follows the controller's value by itself.

#include <gtkmm.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

// The restart choice: "是" (1) and "否" (2), following `restartType`.
class RestartChoiceRow : public Gtk::Box {
 public:
  explicit RestartChoiceRow(std::shared_ptr<PcHomeController> controller);
  ~RestartChoiceRow() override;
  Gtk::RadioButton& yes() { return _yes; }
  Gtk::RadioButton& no() { return _no; }

 private:
  void show(int type);
  std::shared_ptr<PcHomeController> _controller;
  Gtk::Label _label;
  Gtk::RadioButton _yes, _no;
  bool _showing = false;
  sigc::connection _watch;
};

class SwitchModeSheetPage : public Gtk::Box {
 public:
  static constexpr int kFieldWidth = 300;

  explicit SwitchModeSheetPage(std::shared_ptr<PcHomeController> controller);
  ~SwitchModeSheetPage() override;

  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller) {
    return new SwitchModeSheetPage(std::move(controller));
  }
  static Gtk::Widget* buildRestartType(std::shared_ptr<PcHomeController> controller) {
    return new RestartChoiceRow(std::move(controller));
  }

  // ---- parts, for tests
  Gtk::ComboBoxText& modeChoice() { return *_mode; }
  // The power-level field, nullptr outside power mode.
  TextFormWidget* levelField() { return _level; }
  RestartChoiceRow& restartRow() { return *_restart; }
  Gtk::Button& saveButton() { return *_save; }

 private:
  void repaint();

  std::shared_ptr<PcHomeController> _controller;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL};
  Gtk::ComboBoxText* _mode = nullptr;
  TextFormWidget* _level = nullptr;
  RestartChoiceRow* _restart = nullptr;
  Gtk::Button* _save = nullptr;
  sigc::connection _region;
};

}  // namespace quelt
