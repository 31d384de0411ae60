/*
 * Keeps a place's segment entries and their scan targets in step while the segment sheet adds,
 * edits or deletes them. An add or edit runs in a fixed order: check the shown place, validate the
 * form, save the entry through PlaceService, then replace the targets in the table through ipDao.
 * Entry and targets are two separate writes, so the second can fail after the first has held, and
 * the user is then told. Each change is followed by a re-read of the controller's temporary lists
 * and a refresh of the scanIp region. Closing the sheet starts a delayed clearing in _reset, which
 * both ways of opening must deal with first.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_segments.h"

#include <stdexcept>

#include "core/db/scan_ip_dao.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse_ip_utils.h"

namespace quelt {

using std::chrono::milliseconds;

// segmentField is a reference to what add returns, so segmentController and scanIpFormKey have to
// be declared before it in the class: members are initialised in declaration order, whatever the
// order written here.
PcSettingSegments::PcSettingSegments(PcSettingController& c)
    : segmentField(scanIpFormKey.add(segmentController, {rule(requiredCheck), rule(segmentCheck)})), _c(c) {}

std::optional<Place> PcSettingSegments::tabPlace() const { return _c.shownPlace(); }

std::vector<Segment> PcSettingSegments::shownSegments() const {
  // A set temporary list wins even when it is empty; only an unset one falls back to the service's
  // list.
  if (_c.tempSegmentList) return *_c.tempSegmentList;
  return PlaceService::to().segmentList();
}

std::string PcSettingSegments::placeLineText() const {
  const auto place = tabPlace();
  // "-" stands for no place at all; a place that is there but has no name leaves the brackets
  // ending in a blank.
  const std::string name = place ? place->placeName.value_or("") : "-";
  return lookupText(editMode ? "编辑扫描网段" : "请输入新扫描网段") + " (" + lookupText("场地") + ": " +
         name + ")";
}

void PcSettingSegments::openAddSegmentSheet() {
  // A clearing still pending from the last closing happens now rather than
  // in the middle of the new input.
  _reset.settle();
  editMode = false;
  _c._openSheet(SettingSheet::segment, false);
}

void PcSettingSegments::openEditSegmentSheet(const Segment& segment) {
  // A clearing left pending would run after the fields are filled below and wipe them, together
  // with editingSegmentOriginal, without which doEditSegment refuses to save. Every field it would
  // clear is set here, so it can be dropped instead of run early.
  _reset.cancel();
  // Kept exactly as stored, not trimmed, because the service and the target table are later asked
  // to replace the entry by this text.
  editingSegmentOriginal = segment.segment.value_or("");
  scanIpFormKey.reset();
  segmentController.setText(segment.segment.value_or(""));
  segmentDescController.setText(segment.desc.value_or(""));
  editMode = true;
  _c.regions.update({settingRegion::scanIpSheet});
  _c._openSheet(SettingSheet::segment, true);
}

void PcSettingSegments::addNetworkSegment(const Place& place, const std::string& segment,
                                          const std::string& desc) {
  PlaceService::to().addNetworkSegment(place, segment, desc);
  // The re-read must follow the write and precede the refresh; otherwise a tab showing the
  // temporary lists would be redrawn with the old entries.
  _c._rereadTempLists();
  _c.regions.update({settingRegion::scanIp});
}

void PcSettingSegments::editNetworkSegment(const Place& place, const std::string& oldSegment,
                                           const std::string& segment, const std::string& desc) {
  PlaceService::to().editNetworkSegment(place, oldSegment, segment, desc);
  _c._rereadTempLists();
  _c.regions.update({settingRegion::scanIp});
}

void PcSettingSegments::enableSegment(const std::string& segment, bool enable) {
  logger().info("点击了IP是否启用的开关: " + segment + " value : [" + (enable ? "true" : "false") + "]");
  PlaceService::to().enableSegment(segment, enable, _c.tempPlaceId);
  _c._rereadTempLists();
  _c.regions.update({settingRegion::scanIp});
}

// Reports failure by its result instead of an exception, so callers can go on closing the sheet
// when the entry itself was saved. The strings are taken by value because the coroutine outlives
// the call expression; failureLog is a bare pointer and must stay valid until the write ends,
// which the literals passed here do.
Task<bool> PcSettingSegments::_writeTargets(std::string placeId, std::optional<std::string> replaced,
                                            std::string segment, const char* failureLog) {
  std::string problem;
  try {
    // Expanded on the database thread, inside the job that writes them.
    ScanIpDao::TargetSource source = [segment, placeId] {
      // The lambda holds its own copies of segment and placeId, so it does not depend on this
      // frame's variables when it runs on the other thread.
      return ParseIpUtils::parseIpSegment(segment, placeId);
    };
    auto write =
        DbService::to().ipDao->replaceSegmentTargets(placeId, std::move(replaced), std::move(source));
    co_await std::move(write);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty()) co_return true;
  logger().error(failureLog + problem);
  co_return false;
}

Task<void> PcSettingSegments::doAddSegment() {
  // Held in the coroutine frame to the end, as _c and this object are used again after each
  // co_await.
  auto keep = _c.keepAlive();
  if (!_c.hasShownPlace()) {
    _c._alertNoPlace();
    co_return;
  }
  if (!scanIpFormKey.validate()) co_return;
  std::string problem;
  // Starts false, since an add always has targets to write and only _writeTargets may confirm
  // them.
  bool targetsStored = false;
  try {
    const auto place = tabPlace();
    // hasShownPlace can hold while no listed place matches the id. The throw leads to the same
    // alert as a failed save, with nothing written.
    if (!place) throw std::runtime_error("no listed place has the id " + _c.shownPlaceId());
    _c._loadingShow();
    const std::string segment = HiUtils::trim(segmentController.text());
    const std::string desc = HiUtils::trim(segmentDescController.text());
    // The entry goes first: if this throws, no targets are written for a segment that is not in
    // the place's list.
    addNetworkSegment(*place, segment, desc);
    logger().info("新增的网段保存完毕: " + segment + " " + desc + " ");
    targetsStored = co_await _writeTargets(place->id.value_or(""), std::nullopt, segment,
                                           "doAddSegment 写入IP缓存失败(不影响网段配置): ");
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // Handled after the try block because co_await is not allowed inside a catch handler. The sheet
  // is not reset on this path, so the typed text stays for another attempt.
  if (!problem.empty()) {
    logger().error("doAddSegment 执行新增网段出现异常: " + problem);
    // Awaited before the alert, so that the overlay, which blocks input, is gone when the alert
    // appears.
    co_await _c._loadingDismiss(milliseconds(0));
    _c._alert("注意", "保存失败");
    co_return;
  }
  _c.regions.update({settingRegion::scanIp});
  resetScanIpSheetPage();
  if (targetsStored) {
    _c._loadingSuccess();
    co_await _c._loadingDismiss();
  } else {
    // The segment is saved, its targets are not: say so instead of success.
    co_await _c._loadingDismiss(milliseconds(0));
    _c._alert("注意", "保存失败");
  }
}

Task<void> PcSettingSegments::doEditSegment() {
  auto keep = _c.keepAlive();
  if (!_c.hasShownPlace()) {
    _c._alertNoPlace();
    co_return;
  }
  // Set by openEditSegmentSheet and cleared by the delayed reset; without it there is no telling
  // which entry to replace.
  if (!editingSegmentOriginal) {
    logger().info("编辑网段失败: editingSegmentOriginal 为空");
    co_return;
  }
  if (!scanIpFormKey.validate()) co_return;
  std::string problem;
  // Starts true, unlike in doAddSegment: an edit of the description alone skips the target write
  // and must still count as a success.
  bool targetsStored = true;
  try {
    const auto place = tabPlace();
    if (!place) throw std::runtime_error("no listed place has the id " + _c.shownPlaceId());
    _c._loadingShow();
    const std::string old = *editingSegmentOriginal;
    const std::string segment = HiUtils::trim(segmentController.text());
    const std::string desc = HiUtils::trim(segmentDescController.text());
    editNetworkSegment(*place, old, segment, desc);
    logger().info("编辑的网段保存完毕: " + old + " -> " + segment + " " + desc + " ");
    // A new description alone leaves the stored targets as they are.
    if (segment != old) {
      targetsStored = co_await _writeTargets(place->id.value_or(""), old, segment,
                                             "doEditSegment 重建IP缓存失败(不影响网段配置): ");
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    logger().error("doEditSegment 执行编辑网段出现异常: " + problem);
    co_await _c._loadingDismiss(milliseconds(0));
    _c._alert("注意", "保存失败");
    co_return;
  }
  _c.regions.update({settingRegion::scanIp});
  resetScanIpSheetPage();
  if (targetsStored) {
    _c._loadingSuccess();
    co_await _c._loadingDismiss();
  } else {
    co_await _c._loadingDismiss(milliseconds(0));
    _c._alert("注意", "保存失败");
  }
}

// The segment is taken by value because it is needed after the confirmation has suspended the
// coroutine. A cancel skips straight to the final dismiss; a failed delete is logged and gets no
// success toast.
Task<void> PcSettingSegments::doDelSegment(std::string segment) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("确认删除网段吗");
  if (ok) {
    std::string problem;
    try {
      _c._loadingShow();
      logger().info("点击了删除网段条目 " + segment);
      co_await _delNetworkSegment(_c.tempPlaceId, segment);
      _c._loadingSuccess();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("doDelSegment - 删除网段出现异常 " + problem);
  }
  co_await _c._loadingDismiss();
}

Task<void> PcSettingSegments::_delNetworkSegment(std::string placeId, std::string segment) {
  auto keep = _c.keepAlive();
  // The exception is parked so that the lists are re-read and the tab refreshed on both outcomes,
  // then rethrown for doDelSegment to log.
  std::exception_ptr failure;
  try {
    auto del = PlaceService::to().delNetworkSegment(std::move(placeId), std::move(segment));
    co_await std::move(del);
  } catch (...) {
    failure = std::current_exception();
  }
  // The segment entry is gone even when its targets could not be deleted.
  _c._rereadTempLists();
  _c.regions.update({settingRegion::scanIp});
  if (failure) std::rethrow_exception(failure);
}

void PcSettingSegments::resetScanIpSheetPage() {
  logger().info("重置网段 Sheet页");
  _c._closeSheet(SettingSheet::segment);
  // Closing comes at once, clearing only after kFieldResetDelay. An opening within that time has
  // to settle or cancel _reset, or the new input would be lost.
  _reset.start(PcSettingController::kFieldResetDelay, [this] {
    segmentController.clear();
    segmentDescController.clear();
    scanIpFormKey.reset();
    editingSegmentOriginal.reset();
    _c.regions.update({settingRegion::scanIpSheet});
  });
}

}  // namespace quelt
