#pragma once
// The controller behind the desktop settings page: the category list and the
// shown tab, the temporary place that the place-bound tabs may show instead
// of the current place, the credentials list, and one part per tab with that
// tab's fields and operations. It keeps no store of its own: places,
// segments, presets, triggers and schedules go through the places service,
// logins through the credentials table, single settings through the settings
// store, and what concerns the fleet page through the fleet controller's
// port. Main loop only; no widget in sight.
//
// Create it with std::make_shared: its operations keep it alive until they
// end, so a save in flight finishes even when the page has gone.

#include <sigc++/sigc++.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/login_credentials_model.h"
#include "core/model/pc_setting_category_model.h"
#include "core/model/place.h"
#include "core/model/schedule_model.h"
#include "core/model/segment.h"
#include "core/model/trigger_model.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_setting/controller/pc_setting_basic.h"
#include "core/mvvm/pc_setting/controller/pc_setting_logins.h"
#include "core/mvvm/pc_setting/controller/pc_setting_places.h"
#include "core/mvvm/pc_setting/controller/pc_setting_pools.h"
#include "core/mvvm/pc_setting/controller/pc_setting_schedules.h"
#include "core/mvvm/pc_setting/controller/pc_setting_screen.h"
#include "core/mvvm/pc_setting/controller/pc_setting_segments.h"
#include "core/mvvm/pc_setting/controller/pc_setting_triggers.h"
#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"

namespace quelt {

// The settings page's refresh regions.
namespace settingRegion {
inline constexpr const char* page = "pc_setting";
inline constexpr const char* leftNav = "left_nav";
inline constexpr const char* basic = "basic_setting";
inline constexpr const char* place = "place_setting";
inline constexpr const char* placeSheet = "place_settings_sheet_page";
inline constexpr const char* scanIp = "scan_ip_setting";
inline constexpr const char* scanIpSheet = "scan_ip_settings_sheet_page";
inline constexpr const char* scanIpPlace = "scan_ip_current_place";
inline constexpr const char* pool = "pool_setting";
inline constexpr const char* poolSheet = "pool_settings_sheet_page";
inline constexpr const char* login = "login_credentials_setting";
inline constexpr const char* loginSheet = "login_credentials_settings_sheet_page";
inline constexpr const char* warning = "warning_setting";
inline constexpr const char* triggerSheet = "trigger_sheet_page";
inline constexpr const char* schedule = "schedule_setting";
}  // namespace settingRegion

// The tab controller of the seven tabs: the index the tab view shows.
class SettingTabController {
 public:
  explicit SettingTabController(int length) : length(length) {}
  const int length;
  Observable<int> index{0};
  void animateTo(int i) {
    if (i >= 0 && i < length) index.set(i);
  }
};

class PcSettingController : public Lifecycle, public std::enable_shared_from_this<PcSettingController> {
 public:
  explicit PcSettingController(std::shared_ptr<PcSettingScreen> screen = nullptr);
  ~PcSettingController() override;
  PcSettingController(const PcSettingController&) = delete;
  PcSettingController& operator=(const PcSettingController&) = delete;

  // The page attaches its screen when it is built and detaches it when it
  // is disposed; without one, alerts are logged, confirmations answer
  // cancel and no sheet opens.
  void attachScreen(std::shared_ptr<PcSettingScreen> screen);
  void detachScreen(const PcSettingScreen* screen);

  void onInit() override;
  void onReady() override;
  void onClose() override;
  // Completes when the steps of onInit that it waits for are done.
  Completion<void> initDone() const { return _initDone; }

  // ---- what spans the tabs
  RefreshRegions regions;
  const std::vector<PcSettingCategoryModel> categoryList;
  int selectedCategoryIndex = 0;
  // Created in onInit.
  std::unique_ptr<SettingTabController> tabController;
  sigc::connection currentPlaceWorker;

  // The temporary place: "" for none. Its lists are copies taken from the
  // places service; they are read again after every change made here.
  std::string tempPlaceId;
  std::optional<std::vector<Segment>> tempSegmentList;
  std::optional<std::vector<TriggerModel>> tempTriggerList;
  std::optional<std::vector<ScheduleModel>> tempScheduleList;
  // The credentials of loginCredentialsPlaceId, newest first.
  std::vector<LoginCredentialsModel> loginCredentialsList;
  std::string loginCredentialsPlaceId;

  void _initData();
  Task<void> onCategoryTap(int index);
  Task<void> switchTmpPlace(std::string placeId);
  void _onCurrentPlaceChanged(const std::optional<Place>& place);
  // "°F" when "tempUnitKey" holds 2, else "°C".
  std::string getTempUnit() const;
  // The alert form offers a pool chooser (attribute "1") instead of a value.
  bool showDropdownInForm() const;
  // Replaces loginCredentialsList with the rows of the shown place; a read
  // that a newer one overtook is dropped.
  Task<void> _loadLoginCredentialsSettings();
  // The credentials the tab shows: none while the list holds another
  // place's rows.
  std::vector<LoginCredentialsModel> shownLoginCredentials() const;

  // ---- the tabs
  PcSettingBasic basic;
  PcSettingPlaces places;
  PcSettingSegments segments;
  PcSettingPools pools;
  PcSettingLogins logins;
  PcSettingTriggers triggers;
  PcSettingSchedules schedules;

  // ---- shared by the tabs
  // The shown place's id: the temporary place, else the current place, else "".
  std::string shownPlaceId() const;
  // A temporary or a current place exists, so a row can be attached to one.
  bool hasShownPlace() const;
  // The first listed place with the shown place's id.
  std::optional<Place> shownPlace() const;
  // The place drop-down of the place-bound tabs: (id, name) per place, and
  // the id it shows ("" for none).
  std::vector<std::pair<std::string, std::string>> placeChoices() const;
  std::string placeChoice() const { return shownPlaceId(); }
  // The temporary lists read again from the places service.
  void _rereadTempLists();

  std::shared_ptr<PcSettingController> keepAlive() { return shared_from_this(); }
  void _alert(const std::string& titleKey, const std::string& messageKey);
  // "注意" with "请先选择一个场地", the message in Chinese in every language.
  void _alertNoPlace();
  Task<bool> _confirmDelete(std::string contentKey);
  void _loadingShow();
  void _loadingSuccess(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  Task<void> _loadingDismiss(std::chrono::milliseconds delay = std::chrono::milliseconds(2000));
  void _openSheet(SettingSheet sheet, bool editMode = false);
  void _closeSheet(SettingSheet sheet);
  // The fleet controller's port, or none (logged with the step skipped).
  std::shared_ptr<FleetSettingsPort> _fleet(const std::string& step) const;

  static constexpr std::chrono::milliseconds kFieldResetDelay{500};

 private:
  Task<void> _onInitTask();
  Task<void> _readCredentials(std::string placeId, bool refreshRegion);

  std::shared_ptr<PcSettingScreen> _screen;
  std::map<SettingSheet, SheetHandle> _sheets;
  Completion<void> _initDone;
  std::uint64_t _credentialReads = 0;
  std::vector<sigc::connection> _connections;
};

}  // namespace quelt
