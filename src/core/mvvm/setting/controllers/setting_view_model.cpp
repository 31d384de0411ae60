/*
 * Mirrors the places service into observables the compact pages can watch, and passes their edits
 * back to it. Changes normally travel in a circle: an operation calls the service, the service's
 * observables fire, and the listeners set up by follow() update the copies and refresh the named
 * regions. The start step opens the scan-target table, copies the present values and only then
 * begins to listen. Operations look the service up anew each time and leave the record alone when
 * it is not registered. The scan object is owned here and works on this view model by reference,
 * so it must not outlive it.
 */
#include "core/mvvm/setting/controllers/setting_view_model.h"

#include <algorithm>

#include "core/db/hi_db_manager.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/setting/controllers/compact_scan.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {
// Gives null when no places service is registered, which callers have to check. The shared pointer
// is dropped on return, so the raw pointer is good only while something else owns the service; use
// it at once and do not store it.
PlaceService* service() {
  if (!Registry::instance().isRegistered<PlaceService>()) return nullptr;
  return Registry::instance().tryFind<PlaceService>().get();
}
}  // namespace

SettingViewModel::SettingViewModel() : _scan(std::make_unique<CompactScan>(*this)) {}

SettingViewModel::~SettingViewModel() {
  // The listeners capture this, and the service can live longer than the view model, so a
  // connection left in place would call into a destroyed object.
  for (auto& c : _follow) c.disconnect();
}

void SettingViewModel::onInit() {
  // The fleet controller finds this view model under the type it reads.
  if (auto self = weak_from_this().lock()) Registry::instance().putIfAbsent<CompactScanState>(self);
  // The lambda captures nothing, since a coroutine lambda's captures die with the lambda object
  // while its parameters are kept in the coroutine frame. The unnamed shared pointer keeps the
  // view model alive until doInit has ended.
  auto start = [](SettingViewModel* vm, std::shared_ptr<SettingViewModel>, Completion<void> done) -> Task<void> {
    try {
      co_await vm->doInit();
    } catch (const std::exception& e) {
      logger().error(std::string("SettingPage 初始化出现异常 ") + e.what());
    }
    // Reached after a failed start as well, so whoever waits on initDone() is released either way.
    // Completion alone does not prove that the table or the copies are ready.
    done.complete();
  };
  spawn(start(this, weak_from_this().lock(), _initDone), "setting-init");
  logger().info("SettingPage 页面挂载");
}

void SettingViewModel::onClose() {
  // Ends the scan's workers when the page closes, without waiting for the destructor.
  _scan->close();
  logger().info("SettingPage 页面销毁");
}

Task<void> SettingViewModel::doInit() {
  auto manager = co_await HiDBManager::instance(DbService::kDatabaseName);
  auto dao = std::make_shared<ScanIpDao>(manager, ScanIpDao::kDefaultTable);
  auto schema = dao->ensureSchema();
  co_await std::move(schema);
  // Published only after the schema step has succeeded, so a non-null scanIpDao() means the table
  // was prepared. It is set before the service lookup and is therefore available even when the
  // service is missing.
  _scanIpDao = dao;
  auto* places = service();
  if (!places) {
    logger().error("SettingPage: 场地服务未注册, 无法读取设置");
    co_return;
  }
  // The copy takes the values as they are now and follow() catches later changes. Nothing is
  // awaited between the two, so no change on this thread can slip in unseen.
  copyFromService();
  follow();
  logger().info("获取到的setting = " + places->appSetting.get().toJson().dump());
}

// The service's record is the one record; these are its views.
void SettingViewModel::copyFromService() {
  auto* places = service();
  if (!places) return;
  usageMode.set(places->usageMode());
  currentPlace.set(places->currentPlace());
  placeList.set(places->placeList.get());
  networkSegmentMap.set(places->networkSegmentMap.get());
  fieldList.set(places->fieldList.get());
}

void SettingViewModel::follow() {
  auto* places = service();
  // A non-empty list means the listeners are already attached; without this check a second
  // doInit() would attach them twice and handle each change twice.
  if (!places || !_follow.empty()) return;
  _follow.push_back(places->placeList.listen([this](const std::vector<Place>& l) { placeList.set(l); }));
  _follow.push_back(places->networkSegmentMap.listen(
      [this](const std::map<std::string, NetworkSegment>& m) {
        networkSegmentMap.set(m);
        regions.update({kNetworkSegmentList});
      }));
  _follow.push_back(places->fieldList.listen([this](const std::vector<CustomField>& l) { fieldList.set(l); }));
  _follow.push_back(places->currentPlaceValue.listen([this](const std::optional<Place>& p) {
    // The value is set before the regions are refreshed, because the region handlers read
    // currentPlace again. The segment list is among them since it depends on which place is
    // current.
    currentPlace.set(p);
    regions.update({kSelectPlaceRadio, kCurrentPlaceRegion, kNetworkSegmentList});
  }));
  _follow.push_back(places->appSetting.listen(
      [this](const AppSettingModel& r) { usageMode.set(static_cast<int>(r.usageModel.value_or(0))); }));
}

// An empty string stands for no current place, or one without an id; getCurrentSegment() relies on
// this to return nothing.
std::string SettingViewModel::currentPlaceId() const {
  const auto& p = currentPlace.get();
  return p && p->id ? *p->id : std::string();
}

void SettingViewModel::changeUsageMode(int mode) {
  logger().info("更改单选按钮的值 " + std::to_string(mode));
  usageMode.set(mode);
  if (auto* places = service()) places->changeUsageMode(mode);
}

void SettingViewModel::changeCurrentPlace(const std::string& placeId) {
  if (auto* places = service()) {
    try {
      places->changeCurrentPlace(placeId);
    } catch (const std::exception& e) {
      logger().error("changeCurrentPlace 出现异常 " + std::string(e.what()));
    }
  }
  // The new place is not stored here; it arrives through the currentPlaceValue listener. The
  // refresh also runs after a failure, which puts the radio buttons back on the place that is
  // really current.
  regions.update({kSelectPlaceRadio, kCurrentPlaceRegion});
}

void SettingViewModel::addPlace(Place place) {
  if (auto* places = service()) places->doAddPlace(std::move(place));
}

void SettingViewModel::delPlace(const Place& place) {
  if (auto* places = service()) places->delPlaceKeepingNoneCurrent(place);
  regions.update({kCurrentPlaceRegion});
}

// Returns a copy of the group, so editing the result changes neither the map nor the service's
// record.
std::optional<NetworkSegment> SettingViewModel::getCurrentSegment() const {
  const std::string id = currentPlaceId();
  if (id.empty()) return std::nullopt;
  const auto& map = networkSegmentMap.get();
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// An unset enable flag counts as off, and an entry without a segment is skipped. With A on, B
// unset and a third entry on but without text, the result is just A. List order is kept.
std::vector<std::string> SettingViewModel::getCurrentEnableSegment() const {
  std::vector<std::string> out;
  auto group = getCurrentSegment();
  if (!group || !group->segmentList) return out;
  for (const auto& s : *group->segmentList)
    if (s.enable.value_or(false) && s.segment) out.push_back(*s.segment);
  return out;
}

void SettingViewModel::addNetworkSegment(const std::string& segment) {
  auto group = getCurrentSegment();
  logger().info("当前找到的场地网段 " + (group ? group->toString() : std::string("null")));
  const auto place = currentPlace.get();
  auto* places = service();
  if (!place || !places) return;
  places->addNetworkSegment(*place, segment, std::nullopt);
  regions.update({kNetworkSegmentList});
}

Task<void> SettingViewModel::delNetworkSegment(std::string segment) {
  auto* places = service();
  if (!places || !getCurrentSegment()) co_return;
  // The exception is held back so that the segment list is refreshed whether or not the deletion
  // worked, and is then rethrown for the caller to report.
  std::exception_ptr failure;
  try {
    auto del = places->delNetworkSegment(currentPlaceId(), segment);
    co_await std::move(del);
  } catch (...) {
    failure = std::current_exception();
  }
  regions.update({kNetworkSegmentList});
  if (failure) std::rethrow_exception(failure);
}

void SettingViewModel::enableSegment(const std::string& segment, bool enabled) {
  if (auto* places = service()) places->enableSegment(segment, enabled, currentPlaceId());
  regions.update({kNetworkSegmentList});
}

Task<void> SettingViewModel::doScan(std::shared_ptr<HomeViewModel> home) {
  // The scan object belongs to this view model, so the reference keeps both alive while its
  // coroutine is suspended.
  auto self = weak_from_this().lock();
  co_await _scan->doScan(std::move(home));
}

}  // namespace quelt
