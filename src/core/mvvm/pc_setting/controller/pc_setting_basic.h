#pragma once
// The General tab: program-wide settings, each written at once when chosen.

#include <string>
#include <utility>
#include <vector>

#include "core/platform/task.h"

namespace quelt {

class PcSettingController;

class PcSettingBasic {
 public:
  explicit PcSettingBasic(PcSettingController& c) : _c(c) {}

  std::string themeModeName = "Light";
  const std::vector<std::string> themeModeList{"Light", "Dark", "System"};
  std::string languageCode = "en";
  int tempUnit = 1;
  const std::vector<std::pair<int, std::string>> tempUnitList{{1, " °C "}, {2, " °F "}};
  int closeAction = 0;
  const std::vector<std::pair<int, std::string>> closeActionList{{0, "后台运行"}, {1, "直接退出"}};
  std::vector<std::string> scanMachineTypes;

  // The start-up reads of onInit: theme, language, temperature unit (1
  // written when absent), scan families (migrated), close action (0 written
  // when absent).
  void _loadFromCache();
  std::vector<std::string> _loadScanMachineTypesFromCache();

  bool scanOrvaneSelected() const;
  bool scanAntminerSelected() const;
  void toggleScanMachineType(const std::string& key, bool on);
  void changeScanMachineTypes(std::vector<std::string> types);
  void changeCloseAction(int action);
  Task<void> changeTempUnit(int unit);
  void changeLanguage(const std::string& code);
  void changeTheme(const std::string& name);
  void changeAutoScan(int minutes);
  void changeThreadCount(int count);
  void changeScanConnectTimeout(int milliseconds);
  void switchAutoScanLoop(bool on);
  Task<void> openMonitorLogPath();
  Task<void> stopMonitorLog();

  // What the tab shows beside the stored values.
  bool autoScanOn() const;
  // The interval can be chosen only while the automatic scan is off.
  bool intervalSelectable() const { return !autoScanOn(); }
  // The stop button with its progress shows only while a monitor log runs.
  bool monitorActive() const;
  std::string monitorProgressText() const;

 private:
  PcSettingController& _c;
};

}  // namespace quelt
