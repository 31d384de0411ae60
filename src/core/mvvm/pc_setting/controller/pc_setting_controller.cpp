/*
 * Ties the settings tabs together: it runs their start and close, tracks the chosen category and
 * place, and passes dialogs, sheets and loading signs to the attached screen. Start-up runs as a
 * spawned task that listens to the current place, loads the preferences, migrates old logins and
 * then reads the logins to show. Tabs work on the shown place, which is a temporary choice if
 * there is one and the current place otherwise. Changes reach the view as region updates, and
 * screen requests are skipped or logged while no screen is attached.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

#include <algorithm>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {
// Each number equals the entry's position, because the tab index is used directly as
// selectedCategoryIndex. The length of the list also sets the number of tabs.
std::vector<PcSettingCategoryModel> categories() {
  return {{0, "基础设置"}, {1, "场地设置"}, {2, "扫描IP设置"}, {3, "矿池设置"},
          {4, "预警设置"}, {5, "调度设置"}, {6, "登陆设置"}};
}
}  // namespace

PcSettingController::PcSettingController(std::shared_ptr<PcSettingScreen> screen)
    : categoryList(categories()),
      basic(*this),
      places(*this),
      segments(*this),
      pools(*this),
      logins(*this),
      triggers(*this),
      schedules(*this),
      _screen(std::move(screen)) {}

// Covers a controller destroyed without onClose(); the listeners capture this and must not outlive
// it.
PcSettingController::~PcSettingController() {
  currentPlaceWorker.disconnect();
  for (auto& c : _connections) c.disconnect();
}

void PcSettingController::attachScreen(std::shared_ptr<PcSettingScreen> screen) {
  _screen = std::move(screen);
  // Handles belong to the screen that issued them, so none may be passed to its successor.
  _sheets.clear();
}

void PcSettingController::detachScreen(const PcSettingScreen* screen) {
  // When a new view attaches before the old one detaches, the old view's late call no longer
  // matches and the new screen stays.
  if (_screen.get() != screen) return;
  _screen.reset();
  _sheets.clear();
}

// --- life cycle ----------------------------------------------------------------

void PcSettingController::onInit() {
  auto done = _initDone;
  // The lambda captures nothing and gets its data as parameters, which are kept in the coroutine
  // frame; captures would vanish with the lambda while the task is still suspended.
  auto run = [](std::shared_ptr<PcSettingController> self, Completion<void> d) -> Task<void> {
    try {
      co_await self->_onInitTask();
    } catch (const std::exception& e) {
      logger().error(std::string("PcSettingController onInit 出现异常 - ") + e.what());
    }
    // Completed after a failure too, so whoever waits for the start is not left hanging.
    d.complete();
  };
  spawn(run(keepAlive(), done), "settings controller start");
}

Task<void> PcSettingController::_onInitTask() {
  auto& service = PlaceService::to();
  // Later changes only: the value it holds now is what the tabs start with.
  currentPlaceWorker =
      service.currentPlaceValue.listen([this](const std::optional<Place>& p) { _onCurrentPlaceChanged(p); });
  tabController = std::make_unique<SettingTabController>(static_cast<int>(categoryList.size()));
  _connections.push_back(tabController->index.listen([this](const int& i) {
    selectedCategoryIndex = i;
    regions.update({settingRegion::leftNav});
  }));
  basic._loadFromCache();
  if (!service.placeList.get().empty()) {
    // Logins stored before places existed belong to the first place.
    const std::string first = service.placeList.get().front().id.value_or("");
    std::string problem;
    try {
      auto migrate = DbService::to().loginCredentialsDao->migrateToPlace(first);
      co_await std::move(migrate);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("迁移登陆设定出现异常 - " + problem);
  }
  // Comes after the migration so that this read can find the logins just assigned to the first
  // place. A failed migration is logged and does not prevent it.
  spawn(_loadLoginCredentialsSettings(), "load login credentials");
}

void PcSettingController::onReady() { _initData(); }

void PcSettingController::_initData() {
  regions.update({settingRegion::page, settingRegion::leftNav, settingRegion::basic, settingRegion::place,
                  settingRegion::scanIp, settingRegion::warning, settingRegion::login});
}

void PcSettingController::onClose() {
  currentPlaceWorker.disconnect();
  for (auto& c : _connections) c.disconnect();
  // The listeners on the tab index are cut before the tab controller they observe is destroyed.
  _connections.clear();
  tabController.reset();
  // Pending field resets are cancelled, not run early, so none fires after closing; the pool
  // fields are cleaned directly instead.
  pools._reset.cancel();
  pools._cleanTextController();
  places._reset.cancel();
  segments._reset.cancel();
  logins._reset.cancel();
  triggers._reset.cancel();
}

// --- category and temporary place ------------------------------------------------

Task<void> PcSettingController::onCategoryTap(int index) {
  auto keep = keepAlive();
  selectedCategoryIndex = index;
  tempSegmentList.reset();
  tempTriggerList.reset();
  tempScheduleList.reset();
  // The temporary place must be gone before the load is created, because the load asks
  // shownPlaceId() which logins to read.
  tempPlaceId.clear();
  auto load = _loadLoginCredentialsSettings();
  if (tabController) tabController->animateTo(index);
  regions.update(
      {settingRegion::leftNav, settingRegion::scanIp, settingRegion::warning, settingRegion::schedule});
  // Awaited last, so the tab switch and the repaint do not wait for the database.
  co_await std::move(load);
}

// Shows another place without changing the current one. With current place "A" and a switch to
// "B", shownPlaceId() answers "B" until a tap on a category clears it. The login region is missing
// from the update below because _readCredentials() raises it itself.
Task<void> PcSettingController::switchTmpPlace(std::string placeId) {
  auto keep = keepAlive();
  logger().info("场地临时切换 tempPlaceId = " + placeId);
  auto& service = PlaceService::to();
  tempSegmentList = service.getSegmentListByPlaceId(placeId);
  tempPlaceId = placeId;
  tempTriggerList = service.getTriggerListByPlaceId(placeId);
  tempScheduleList = service.getScheduleListByPlaceId(placeId);
  co_await _readCredentials(placeId, true);
  regions.update({settingRegion::scanIp, settingRegion::warning, settingRegion::schedule});
}

void PcSettingController::_onCurrentPlaceChanged(const std::optional<Place>&) {
  // The new place is not passed on: the load uses the shown place, so a temporary place keeps its
  // own logins on screen.
  spawn(_loadLoginCredentialsSettings(), "load login credentials");
  // The alert and schedule tabs list the current place's rows too, unless a
  // temporary place is shown.
  regions.update(
      {settingRegion::place, settingRegion::scanIp, settingRegion::warning, settingRegion::schedule});
}

Task<void> PcSettingController::_loadLoginCredentialsSettings() {
  auto keep = keepAlive();
  co_await _readCredentials(shownPlaceId(), true);
}

Task<void> PcSettingController::_readCredentials(std::string placeId, bool refreshRegion) {
  // Numbers the reads so that only the newest may publish its rows. If read 4 for one place
  // finishes after read 5 for another has begun, 4 no longer equals the counter and its rows are
  // dropped. An empty id skips the query and publishes an empty list.
  const auto seq = ++_credentialReads;
  std::vector<LoginCredentialsModel> rows;
  if (!placeId.empty()) {
    std::string problem;
    try {
      auto read = DbService::to().loginCredentialsDao->getLoginCredentialsListByPlaceId(placeId);
      rows = co_await std::move(read);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) {
      logger().error("读取登陆设定出现异常 - " + problem);
      // A failed read leaves the earlier list and its place id untouched.
      co_return;
    }
  }
  // A later read (another place chosen meanwhile) decides what is shown.
  if (seq != _credentialReads) {
    logger().info("登陆设定读取已过期, 丢弃: placeId = " + placeId);
    co_return;
  }
  loginCredentialsList = std::move(rows);
  loginCredentialsPlaceId = placeId;
  if (refreshRegion) regions.update({settingRegion::login});
}

std::vector<LoginCredentialsModel> PcSettingController::shownLoginCredentials() const {
  // While the logins of a newly chosen place are still loading, the list belongs to the previous
  // one; the tab then gets no rows instead of the wrong ones.
  if (loginCredentialsPlaceId != shownPlaceId()) return {};
  return loginCredentialsList;
}

std::string PcSettingController::getTempUnit() const {
  std::optional<std::int64_t> unit;
  try {
    unit = HiCache::getInstance().get<std::int64_t>(HiCache::kTempUnitKey);
  } catch (const std::exception&) {
  }
  // An absent or unreadable unit leaves the optional empty, which does not equal 2, so the answer
  // is °C.
  return unit == 2 ? "°F" : "°C";
}

bool PcSettingController::showDropdownInForm() const { return triggers.triggerAttributeValue == "1"; }

// --- shared by the tabs ------------------------------------------------------------

std::string PcSettingController::shownPlaceId() const {
  return tempPlaceId.empty() ? PlaceService::to().currentPlaceId() : tempPlaceId;
}

bool PcSettingController::hasShownPlace() const {
  // A temporary id counts even if no listed place has it; shownPlace() would then return nothing,
  // so its result still needs a check.
  return !tempPlaceId.empty() || PlaceService::to().currentPlace().has_value();
}

std::optional<Place> PcSettingController::shownPlace() const {
  const std::string id = shownPlaceId();
  for (const auto& p : PlaceService::to().placeList.get())
    if (p.id.value_or("") == id) return p;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> PcSettingController::placeChoices() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : PlaceService::to().placeList.get())
    out.emplace_back(p.id.value_or(""), p.placeName.value_or(""));
  return out;
}

// Refreshes the temporary copies after the place data changed. Lists that are not set stay unset,
// and without a temporary place nothing happens.
void PcSettingController::_rereadTempLists() {
  if (tempPlaceId.empty()) return;
  auto& service = PlaceService::to();
  if (tempSegmentList) tempSegmentList = service.getSegmentListByPlaceId(tempPlaceId);
  if (tempTriggerList) tempTriggerList = service.getTriggerListByPlaceId(tempPlaceId);
  if (tempScheduleList) tempScheduleList = service.getScheduleListByPlaceId(tempPlaceId);
}

void PcSettingController::_alert(const std::string& titleKey, const std::string& messageKey) {
  const auto title = lookupText(titleKey);
  const auto message = lookupText(messageKey);
  if (_screen) {
    _screen->showAlert(title, message);
  } else {
    logger().info("设置页未显示, 提示未弹出: " + title + " " + message);
  }
}

void PcSettingController::_alertNoPlace() {
  const auto title = lookupText("注意");
  if (_screen) {
    // Only the title goes through the text lookup; the message is shown as written.
    _screen->showAlert(title, "请先选择一个场地");
  } else {
    logger().info("设置页未显示, 提示未弹出: " + title + " 请先选择一个场地");
  }
}

Task<bool> PcSettingController::_confirmDelete(std::string contentKey) {
  // A local copy keeps the screen alive while the answer is awaited, even if the view detaches
  // meanwhile. Without a screen the answer is no, so nothing is deleted unasked.
  auto screen = _screen;
  if (!screen) co_return false;
  auto answer = screen->confirm(lookupText("确认删除"), lookupText(contentKey));
  co_return co_await std::move(answer);
}

void PcSettingController::_loadingShow() {
  if (_screen) _screen->loadingShow();
}

void PcSettingController::_loadingSuccess(std::chrono::milliseconds delay) {
  if (_screen) _screen->loadingSuccess(delay);
}

Task<void> PcSettingController::_loadingDismiss(std::chrono::milliseconds delay) {
  auto screen = _screen;
  if (!screen) co_return;
  auto dismiss = screen->loadingDismiss(delay);
  co_await std::move(dismiss);
}

void PcSettingController::_openSheet(SettingSheet sheet, bool editMode) {
  if (!_screen) return;
  // One handle is kept per kind of sheet, so one already open is closed before its handle is
  // overwritten.
  _closeSheet(sheet);
  _sheets[sheet] = _screen->openSheet(sheet, editMode);
}

void PcSettingController::_closeSheet(SettingSheet sheet) {
  auto it = _sheets.find(sheet);
  if (it == _sheets.end()) return;
  const SheetHandle handle = it->second;
  // Forgotten before the screen is called, so a nested close of the same sheet finds nothing and
  // returns.
  _sheets.erase(it);
  if (_screen && handle) _screen->closeSheet(handle);
}

// The step name serves only the log line. Callers must test the result, and by holding it they
// keep the fleet controller alive for the duration of their work.
std::shared_ptr<FleetSettingsPort> PcSettingController::_fleet(const std::string& step) const {
  auto fleet = Registry::instance().tryFind<FleetSettingsPort>();
  if (!fleet) logger().info("首页控制器未注册, 跳过: " + step);
  return fleet;
}

}  // namespace quelt
