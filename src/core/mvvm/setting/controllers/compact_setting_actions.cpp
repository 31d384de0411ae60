/*
 * Turns a button press on the compact pages into a dialog, a change through the view model and,
 * where needed, a change to the scan-target table. The handlers that store or delete targets share
 * one path: ask, stop when the answer is a refusal, open the spinner, do the work inside a try,
 * close the spinner, then alert if an error text was kept. The table's access object comes from
 * the view model and is null until its start step has finished, so each use here checks it first.
 * Handlers resume after a dialog and then use the screen again, so the actions object must outlive
 * them.
 */
#include "core/mvvm/setting/controllers/compact_setting_actions.h"

#include <fmt/format.h>

#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"
#include "core/platform/registry.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse_ip_utils.h"

namespace quelt {

namespace {

// Closes the spinner however the work inside ends.
class SpinnerScope {
 public:
  explicit SpinnerScope(CompactScreen& screen) : _screen(screen) { _screen.showSpinner(); }
  ~SpinnerScope() { close(); }
  // May be called more than once: _open lets the screen's spinner be closed a single time.
  // Handlers call it before they alert, and the destructor then finds nothing left to do; after an
  // early exit the destructor does the closing.
  void close() {
    if (_open) _screen.closeSpinner();
    _open = false;
  }

 private:
  CompactScreen& _screen;
  bool _open = true;
};

}  // namespace

CompactSettingActions::CompactSettingActions(std::shared_ptr<SettingViewModel> vm) : _vm(std::move(vm)) {}

CompactScreen& CompactSettingActions::screen() { return _vm->screen(); }

void CompactSettingActions::openPlaces() { screen().pushPlaces(); }
void CompactSettingActions::openSegments() { screen().pushSegments(); }

Task<void> CompactSettingActions::startScan() {
  auto home = Registry::instance().tryFind<HomeViewModel>();
  // The local reference keeps the view model alive until the awaited call ends, whatever happens
  // to _vm meanwhile.
  auto vm = _vm;
  co_await vm->doScan(std::move(home));
}

Task<void> CompactSettingActions::doAddPlace() {
  auto vm = _vm;
  auto asked = screen().textDialog(lookupText("新增"), lookupText("请输入新场地名称"), nullptr);
  auto text = co_await std::move(asked);
  // No text means the dialog gave no answer. Empty text is checked here because this dialog is
  // passed no validator.
  if (!text || text->empty()) co_return;
  logger().info("场地配置页面新增场地");
  Place place;
  // The fresh id is what tells places apart, so two places with the same name remain separate
  // records.
  place.id = HiUtils::uuidV4Hex();
  place.placeName = *text;  // as typed: names may repeat and keep their blanks
  vm->addPlace(std::move(place));
}

Task<void> CompactSettingActions::doDeletePlace(Place place) {
  auto vm = _vm;
  auto asked = screen().confirm(lookupText("确认删除"), lookupText("删除场地后,对应的扫描网段也将会被删除"), true);
  const bool ok = co_await std::move(asked);
  if (!ok) co_return;
  SpinnerScope spinner(screen());
  std::string problem;
  // The place's record goes first and its stored targets second, with the id taken from the
  // handler's own copy of the place. A throw from either step, or a table that is not open yet,
  // ends up as the text in problem.
  try {
    vm->delPlace(place);
    auto dao = vm->scanIpDao();
    if (!dao) throw std::runtime_error("the scan-target table is not open");
    auto del = dao->delScanIp(place.id.value_or(""));
    co_await std::move(del);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // Closed by hand because the destructor would run only at the end of the handler, after the
  // alert had been raised.
  spinner.close();
  if (!problem.empty()) {
    logger().error("删除场地的扫描IP出现异常 " + problem);
    screen().alert(lookupText("注意"), lookupText("保存失败"));
  }
}

// The first failing check decides the message: empty text, then a segment the current place
// already has, then the format. With A and B stored, typing B returns the duplicate message and
// segmentCheck is not asked. A stored entry without a segment matches no text, and with no current
// place the duplicate check is skipped.
std::optional<std::string> CompactSettingActions::checkSegment(const std::string& text) const {
  if (text.empty()) return lookupText("请输入网段");
  if (auto group = _vm->getCurrentSegment(); group && group->segmentList) {
    for (const auto& s : *group->segmentList) {
      if (s.segment == text) {
        logger().info("新增网段: 输入的网段 [" + text + "] , 已经存在");
        return lookupText("网段已存在");
      }
    }
  }
  if (auto key = segmentCheck(text)) return lookupText(*key);
  return std::nullopt;
}

Task<void> CompactSettingActions::doAddSegment() {
  auto vm = _vm;
  // The validator holds the view model itself and builds a short-lived actions object for each
  // check, so it does not depend on this one.
  auto validator = [vm](const std::string& t) { return CompactSettingActions(vm).checkSegment(t); };
  auto asked = screen().textDialog(lookupText("新增"), lookupText("请输入新扫描网段"), validator);
  auto text = co_await std::move(asked);
  if (!text || text->empty()) co_return;
  SpinnerScope spinner(screen());
  const std::string segment = HiUtils::trim(*text);
  // Read once, after the dialog has closed, so that the expansion and the table write below use
  // the same place id even if the current place changes while the write is awaited.
  const std::string placeId = vm->currentPlaceId();
  std::string problem;
  try {
    vm->addNetworkSegment(segment);
    logger().info("新增的网段保存完毕: " + segment + " ");
    auto dao = vm->scanIpDao();
    if (!dao) throw std::runtime_error("the scan-target table is not open");
    // Expanded on the database thread and written in one job, all or none;
    // rows of the same segment left behind by an earlier failed delete go.
    ScanIpDao::TargetSource source = [segment, placeId] { return ParseIpUtils::parseIpSegment(segment, placeId); };
    auto write = dao->replaceSegmentTargets(placeId, segment, std::move(source));
    co_await std::move(write);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  spinner.close();
  if (!problem.empty()) {
    logger().error("新增网段写入IP缓存失败: " + problem);
    screen().alert(lookupText("注意"), lookupText("保存失败"));
  }
}

Task<void> CompactSettingActions::doDelSegment(std::string segment) {
  auto vm = _vm;
  auto asked = screen().confirm(lookupText("确认删除"), lookupText("确认删除网段吗"), true);
  const bool ok = co_await std::move(asked);
  if (!ok) co_return;
  SpinnerScope spinner(screen());
  logger().info("点击了删除网段条目 " + segment);
  std::string problem;
  try {
    // One call covers both the record and the stored targets, so unlike the deletion of a place
    // nothing is done to the table here. The view model passes failures on as exceptions, which
    // the catch below turns into the alert.
    auto del = vm->delNetworkSegment(segment);
    co_await std::move(del);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  spinner.close();
  if (!problem.empty()) {
    logger().error("删除网段的扫描IP出现异常 " + problem);
    screen().alert(lookupText("注意"), lookupText("保存失败"));
  }
}

Task<void> CompactSettingActions::showIpCount(std::string placeId, std::string segment) {
  auto vm = _vm;
  logger().info("准备查询 场地 = [" + placeId + "] 网段 = [" + segment + "] 数量");
  // Stays 0 when the table is not open or the query throws; the failure is logged and the dialog
  // then shows 0.
  std::int64_t count = 0;
  try {
    auto dao = vm->scanIpDao();
    if (!dao) throw std::runtime_error("the scan-target table is not open");
    auto counted = dao->selectCount(segment, placeId);
    count = co_await std::move(counted);
  } catch (const std::exception& e) {
    logger().error("查询网段IP数量出现异常 " + std::string(e.what()));
  }
  auto shown = screen().alert(lookupText("IP数量"), std::to_string(count));
  co_await std::move(shown);
}

}  // namespace quelt
