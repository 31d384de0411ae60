#pragma once
// The General tab: program-wide settings, each stored as soon as it is
// chosen. Every row has its label in the first quarter and its control in
// the rest; the monitor row also repaints with the fleet controller's
// monitor-log changes.

#include <gtkmm.h>

#include <array>
#include <memory>

#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class FleetSettingsPort;

class BasicSetting : public SettingTab {
 public:
  explicit BasicSetting(std::shared_ptr<PcSettingController> controller);
  ~BasicSetting() override;
  void refresh() override;

  ChoiceCombo& intervalCombo() { return _interval; }
  SettingSwitch& autoScanSwitch() { return _autoScan; }
  ChoiceCombo& threadCombo() { return _threads; }
  ChoiceCombo& timeoutCombo() { return _timeout; }
  ChoiceCombo& themeCombo() { return _theme; }
  ChoiceCombo& languageCombo() { return _language; }
  ChoiceCombo& tempUnitCombo() { return _tempUnit; }
  ChoiceCombo& closeActionCombo() { return _closeAction; }
  Gtk::Button& logPathButton() { return _logPath; }
  Gtk::Button& stopLogButton() { return _stopLog; }
  Gtk::Label& monitorProgressLabel() { return _progress; }
  Gtk::ToggleButton& scanChip(int index) { return *_chips[index].button; }

 private:
  struct Chip {
    std::string key;
    Gtk::ToggleButton* button = nullptr;
    Gtk::Image* icon = nullptr;
    sigc::connection toggled;
  };
  // Label in the first quarter, control in the rest.
  Gtk::Label* addRow(int row, const std::string& labelKey, Gtk::Widget& control,
                     const std::string& helpKey = {});
  void refreshMonitor();
  void followFleetRegions();

  Gtk::Grid _grid;
  ChoiceCombo _interval, _threads, _timeout, _theme, _language, _tempUnit, _closeAction;
  SettingSwitch _autoScan;
  Gtk::Label _autoScanText;
  Gtk::Button _logPath, _stopLog;
  Gtk::Label _progress, _stopText;
  std::array<Chip, 2> _chips;
  std::weak_ptr<FleetSettingsPort> _fleet;
  sigc::connection _monitorRegion;
};

}  // namespace quelt
