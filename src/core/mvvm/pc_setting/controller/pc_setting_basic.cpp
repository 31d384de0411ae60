/*
 * Loads the general preferences into fields at start and passes each later change on to the cache,
 * the config service or the place service. A change then raises the regions that show it. Steps
 * that concern the fleet look it up at the time of use and are skipped when it is not registered.
 * This object is part of the settings controller, so its coroutines hold that controller alive
 * across their waits.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_basic.h"

#include <algorithm>

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/platform/main_loop.h"
#include "core/service/config_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

// An integer setting with a first-run default: absent, the default is
// written; unreadable, it is kept as stored and the default is used.
int intSettingOr(const char* key, int fallback) {
  auto& cache = HiCache::getInstance();
  try {
    if (auto v = cache.get<std::int64_t>(key)) return static_cast<int>(*v);
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"") + key + "\" 无法读取, 保留原值: " + e.what());
    return fallback;
  }
  cache.setInt(key, fallback);
  return fallback;
}

// Modes other than dark and system show as Light; changeTheme() maps the names back.
std::string themeNameOf(const std::string& mode) {
  if (mode == "dark") return "Dark";
  if (mode == "system") return "System";
  return "Light";
}

}  // namespace

void PcSettingBasic::_loadFromCache() {
  auto config = Registry::instance().tryFind<ConfigService>();
  // Without a config service or a theme mode, the field's initial "Light" stays.
  if (config && config->themeMode) themeModeName = themeNameOf(*config->themeMode);
  try {
    auto code = HiCache::getInstance().get<std::string>(HiCache::kI18nKey);
    // An empty stored code is ignored like an absent one, so the initial "en" stays.
    if (code && !code->empty()) languageCode = *code;
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"i18n_key_\" 无法读取: ") + e.what());
  }
  tempUnit = intSettingOr(HiCache::kTempUnitKey, 1);
  scanMachineTypes = _loadScanMachineTypesFromCache();
  closeAction = intSettingOr(HiCache::kCloseActionKey, 0);
}

std::vector<std::string> PcSettingBasic::_loadScanMachineTypesFromCache() {
  auto& cache = HiCache::getInstance();
  std::optional<std::vector<std::string>> stored;
  bool v2 = false;
  try {
    stored = cache.getStringList(HiCache::kScanMachineTypeKey);
    // An absent marker counts as false, so a first run hands the migration no list and false.
    v2 = cache.get<bool>(HiCache::kScanMachineTypeV2Key).value_or(false);
  } catch (const std::exception& e) {
    // Left as stored; the scan reads it through its own normalisation.
    logger().error(std::string("设置 \"scanMachineTypeKey\" 无法读取, 保留原值: ") + e.what());
    return {"orvane"};
  }
  auto m = migrateScanMachineTypes(stored, v2);
  // The migration decides separately whether the list and the marker need writing; its types are
  // returned in either case.
  if (m.writeList) cache.setStringList(HiCache::kScanMachineTypeKey, m.types);
  if (m.writeV2) cache.setBool(HiCache::kScanMachineTypeV2Key, true);
  return m.types;
}

bool PcSettingBasic::scanOrvaneSelected() const {
  return std::find(scanMachineTypes.begin(), scanMachineTypes.end(), "orvane") != scanMachineTypes.end();
}

bool PcSettingBasic::scanAntminerSelected() const {
  return std::find(scanMachineTypes.begin(), scanMachineTypes.end(), "antminer") != scanMachineTypes.end();
}

// Works on a copy and adds a key only once. From {"orvane"}, switching "antminer" on gives
// {"orvane", "antminer"}; switching "orvane" off instead gives an empty list, which is stored as
// such.
void PcSettingBasic::toggleScanMachineType(const std::string& key, bool on) {
  auto types = scanMachineTypes;
  auto it = std::find(types.begin(), types.end(), key);
  if (on && it == types.end()) types.push_back(key);
  if (!on && it != types.end()) types.erase(it);
  changeScanMachineTypes(std::move(types));
}

void PcSettingBasic::changeScanMachineTypes(std::vector<std::string> types) {
  scanMachineTypes = std::move(types);
  auto& cache = HiCache::getInstance();
  cache.setStringList(HiCache::kScanMachineTypeKey, scanMachineTypes);
  // The marker goes with the list, so the next load tells the migration that this list is already
  // in the newer form.
  cache.setBool(HiCache::kScanMachineTypeV2Key, true);
  _c.regions.update({settingRegion::basic});
}

void PcSettingBasic::changeCloseAction(int action) {
  HiCache::getInstance().setInt(HiCache::kCloseActionKey, action);
  closeAction = action;
  _c.regions.update({settingRegion::basic});
}

Task<void> PcSettingBasic::changeTempUnit(int unit) {
  auto keep = _c.keepAlive();
  // Stored before the fleet reload, because the controller's getTempUnit() reads the cache and
  // must already answer with the new unit while the reload runs.
  HiCache::getInstance().setInt(HiCache::kTempUnitKey, unit);
  tempUnit = unit;
  if (auto fleet = _c._fleet("changeTempUnit")) {
    fleet->setTempUnitLabel(tempUnitLabel(unit));
    std::string problem;
    try {
      auto refresh = fleet->refreshDataSource();
      co_await std::move(refresh);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    // A failed reload is only logged: the unit stays changed and the regions below are still
    // raised.
    if (!problem.empty()) logger().error("changeTempUnit 刷新首页数据出现异常 - " + problem);
  }
  _c.regions.update({settingRegion::page, settingRegion::leftNav, settingRegion::basic});
}

void PcSettingBasic::changeLanguage(const std::string& code) {
  // Other codes are ignored. A missing config service also ends the change here, leaving
  // languageCode as it was.
  if (code != "zh" && code != "en" && code != "system") return;
  auto config = Registry::instance().tryFind<ConfigService>();
  if (!config) {
    logger().error("配置服务未注册, 无法切换语言: " + code);
    return;
  }
  if (code == "system") {
    config->useDeviceLanguage();
  } else {
    config->onLocaleUpdate(code);
  }
  // Keeps "system" itself and not the language it resolves to, so the tab can show the choice that
  // was made.
  languageCode = code;
  // The column rebuild waits until after the next frame. The callback captures nothing and looks
  // the fleet up again, since either controller may be gone by then.
  runAfterNextFrame([] {
    if (auto fleet = Registry::instance().tryFind<FleetSettingsPort>()) fleet->bumpGridForLocale();
  });
  if (auto fleet = _c._fleet("changeLanguage refreshDataSource"))
    spawn(fleet->refreshDataSource(), "fleet refresh");
  _c.regions.update({settingRegion::page, settingRegion::leftNav, settingRegion::basic});
}

// Unlike the language, the chosen name is shown even when no config service is there to apply it.
// Names other than "Dark" and "System" map to the light mode.
void PcSettingBasic::changeTheme(const std::string& name) {
  std::string mode = name == "Dark" ? "dark" : name == "System" ? "system" : "light";
  if (auto config = Registry::instance().tryFind<ConfigService>()) {
    config->changeThemeMode(mode);
  } else {
    logger().error("配置服务未注册, 无法切换主题: " + name);
  }
  themeModeName = name;
  _c.regions.update({settingRegion::basic});
}

// The place service owns the scan values, so this and the next two setters keep no copy here and
// only repaint the tab.
void PcSettingBasic::changeAutoScan(int minutes) {
  PlaceService::to().changeAutoScan(minutes);
  _c.regions.update({settingRegion::basic});
}

void PcSettingBasic::changeThreadCount(int count) {
  PlaceService::to().changeAutoScanThreadCount(count);
  _c.regions.update({settingRegion::basic});
}

void PcSettingBasic::changeScanConnectTimeout(int milliseconds) {
  PlaceService::to().changeScanConnectTimeout(milliseconds);
  _c.regions.update({settingRegion::basic});
}

void PcSettingBasic::switchAutoScanLoop(bool on) {
  // The service is told first and regardless of the fleet, because autoScanOn() reads the switch
  // from there; the timer is changed only if a fleet is registered.
  PlaceService::to().updateScanLoop(on);
  logger().info(std::string("自动扫描配置: flag: ") + (on ? "true" : "false"));
  if (auto fleet = _c._fleet(on ? "startScanTimer" : "stopScanTimer")) {
    if (on) {
      fleet->startScanTimer();
    } else {
      fleet->stopScanTimer();
    }
  }
  _c.regions.update({settingRegion::basic});
}

Task<void> PcSettingBasic::openMonitorLogPath() {
  auto keep = _c.keepAlive();
  // The local pointer also keeps the fleet controller alive until its task has finished.
  if (auto fleet = _c._fleet("openMonitorLogPath")) {
    auto open = fleet->openMonitorLogPath();
    co_await std::move(open);
  }
}

Task<void> PcSettingBasic::stopMonitorLog() {
  auto keep = _c.keepAlive();
  if (auto fleet = _c._fleet("stopMonitorLog")) {
    auto stop = fleet->stopMonitorLog(true);
    co_await std::move(stop);
  }
}

bool PcSettingBasic::autoScanOn() const { return PlaceService::to().enableScanLoop.get(); }

bool PcSettingBasic::monitorActive() const {
  // Queried directly and not through _fleet(), which would log a skipped step at each query
  // without a fleet.
  auto fleet = Registry::instance().tryFind<FleetSettingsPort>();
  return fleet && fleet->monitorActive();
}

std::string PcSettingBasic::monitorProgressText() const {
  auto fleet = Registry::instance().tryFind<FleetSettingsPort>();
  // Without a fleet the progress is 0. The quelt:: qualifier is needed because this member hides
  // the free function of the same name.
  return quelt::monitorProgressText(fleet ? fleet->monitorLogProgress() : 0.0);
}

}  // namespace quelt
