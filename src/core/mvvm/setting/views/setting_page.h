#pragma once
// The compact settings page: the usage mode, then (offline only) the current
// place, the IP segments of that place and the compact scan's button; an
// indeterminate bar while the scan runs. The places and IP-segment pages are
// pushed over the frame.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/setting/controllers/compact_setting_actions.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"

namespace quelt {

class CompactAppBar;

// Runs an action of the settings pages; the actions stay alive until it ends.
void runSettingAction(std::shared_ptr<CompactSettingActions> actions,
                      Task<void> (CompactSettingActions::*action)(), const char* name);

class SettingPage : public Gtk::Box {
 public:
  explicit SettingPage(std::shared_ptr<CompactScreen> screen = nullptr);
  ~SettingPage() override;

  SettingViewModel& viewModel() const { return *_vm; }
  Gtk::ProgressBar& progressBar() { return _progress; }
  Gtk::RadioButton& modeRadio(int mode) { return mode == 1 ? _online : _offline; }
  Gtk::Button& placeRow() { return _placeRow; }
  Gtk::Label& placeRowLabel() { return _placeLabel; }
  Gtk::Button& segmentRow() { return _segmentRow; }
  Gtk::Label& segmentRowLabel() { return _segmentLabel; }
  Gtk::Button& scanButton() { return _scan; }

 private:
  void refresh();
  void pulse(bool on);

  ControllerScope<SettingViewModel> _vm;
  std::shared_ptr<CompactScreen> _screen;
  std::shared_ptr<CompactSettingActions> _actions;
  std::unique_ptr<CompactAppBar> _bar;
  Gtk::ProgressBar _progress;
  Gtk::RadioButton _offline, _online;
  Gtk::Separator _modeDivider, _placeDivider, _segmentDivider;
  Gtk::Button _placeRow, _segmentRow;
  Gtk::Label _placeLabel, _segmentLabel;
  Gtk::Button _scan;
  bool _syncing = false;
  sigc::connection _pulse;
  std::vector<sigc::connection> _links;
};

}  // namespace quelt
