/*
 * Adds, deletes and switches places by handing each change to the places service, then refreshes
 * the place and scan IP regions after an add or a delete. Adding runs from validation to the
 * closed sheet without a suspension, and the fields are cleared 500 ms after the closing. Deleting
 * asks first and may suspend, so it holds the controller, and with it this part, until it ends.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_places.h"

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/service/place_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

PcSettingPlaces::PcSettingPlaces(PcSettingController& c)
    : placeNameField(placeFormKey.add(placeNameController, {rule(requiredCheck)})), _c(c) {}

void PcSettingPlaces::openPlaceSheet() {
  // A clearing still pending from the last closing happens now, not in the
  // middle of the new input.
  _reset.settle();
  _c._openSheet(SettingSheet::place);
}

Task<void> PcSettingPlaces::addPlace() {
  auto keep = _c.keepAlive();
  if (!placeFormKey.validate()) co_return;
  _c._loadingShow();
  std::string problem;
  try {
    Place place;
    // The id is made here, before the service sees the place.
    place.id = HiUtils::uuidV4Hex();
    place.placeName = placeNameController.text();
    // Only the name belongs to the form, so the description is stored unchecked and may be empty.
    place.placeDesc = placeDescController.text();
    PlaceService::to().doAddPlace(place);
    logger().info("addPlace 添加场地参数  " + place.toString());
    _c.regions.update({settingRegion::place, settingRegion::scanIp});
    resetPlaceSheetPage();
    _c._loadingSuccess(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error("addPlace 添加场地出现异常 - " + problem);
  co_await _c._loadingDismiss(std::chrono::milliseconds(0));
}

void PcSettingPlaces::resetPlaceSheetPage() {
  logger().info("重置Place Sheet页");
  _c._closeSheet(SettingSheet::place);
  _reset.start(PcSettingController::kFieldResetDelay, [this] {
    logger().info("resetPlaceSheetPage - 重置 输入框 控制器内容");
    placeNameController.clear();
    placeDescController.clear();
    placeFormKey.reset();
    _c.regions.update({settingRegion::placeSheet});
  });
}

// Exceptions end here in the log, so a caller gets no sign of a failed switch.
void PcSettingPlaces::changeCurrentPlace(const std::string& placeId) {
  try {
    PlaceService::to().changeCurrentPlace(placeId);
  } catch (const std::exception& e) {
    logger().error("changeCurrentPlace 切换场地出现异常 - " + std::string(e.what()));
  }
}

bool PcSettingPlaces::isCurrent(const Place& place) const {
  auto& service = PlaceService::to();
  // The has_value test keeps a place without an id, read as "", from counting as current while
  // there is no current place.
  return service.currentPlace().has_value() && place.id.value_or("") == service.currentPlaceId();
}

Task<void> PcSettingPlaces::delPlace(Place place) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("删除场地后,对应的扫描网段也将会被删除");
  if (ok) {
    _c._loadingShow();
    std::string problem;
    try {
      // An exception from the service passes through this await into the handler below, which
      // skips the success notice.
      co_await _doDeletePlace(place);
      _c._loadingSuccess();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("delPlace 删除场地出现异常 - " + problem);
  }
  co_await _c._loadingDismiss();
  // Runs after every outcome, a cancelled confirmation included.
  _c.regions.update({settingRegion::place, settingRegion::scanIp});
}

Task<void> PcSettingPlaces::_doDeletePlace(Place place) {
  auto keep = _c.keepAlive();
  auto del = PlaceService::to().doDelPlace(std::move(place));
  co_await std::move(del);
  _c.regions.update({settingRegion::place, settingRegion::scanIp});
}

}  // namespace quelt
