/*
 * Adds, edits, copies and deletes pool presets through the places service. Opening the sheet fills
 * its fields from a preset or empties them; saving checks the form, then the trimmed name against
 * the other presets, and only then writes. Names matter beyond display, since deleting a preset
 * also deletes triggers by its name. After a save the sheet closes and its fields are cleared 500
 * ms later, unless it is opened again first.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_pools.h"

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/service/place_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {
// A preset for a log line: never its password.
std::string forLog(const PoolModel& p) {
  // The password is erased from the JSON value only; the preset itself is untouched.
  auto j = p.toJson();
  j.erase("password");
  return j.dump();
}
}  // namespace

// The name only has to pass the required check, while the other five must also pass the command
// text check. The second and third pool are required like the first.
PcSettingPools::PcSettingPools(PcSettingController& c)
    : nameField(poolFormKey.add(nameController, {rule(requiredCheck)})),
      pool1Field(poolFormKey.add(pool1Controller, {rule(requiredCheck), rule(commandTextCheck)})),
      pool2Field(poolFormKey.add(pool2Controller, {rule(requiredCheck), rule(commandTextCheck)})),
      pool3Field(poolFormKey.add(pool3Controller, {rule(requiredCheck), rule(commandTextCheck)})),
      workerField(poolFormKey.add(workerController, {rule(requiredCheck), rule(commandTextCheck)})),
      passwordField(poolFormKey.add(passwordController, {rule(requiredCheck), rule(commandTextCheck)})),
      _c(c) {}

void PcSettingPools::openPoolSheet(std::optional<PoolModel> preset) {
  // Dropped rather than run early, since all six fields are set below anyway; left pending, it
  // would wipe the preset's values up to 500 ms after the last closing.
  _reset.cancel();
  editingPool = std::move(preset);
  poolFormKey.reset();
  auto set = [](TextHolder& f, const std::optional<std::string>& v) { f.setText(v.value_or("")); };
  // For a new preset this is a default PoolModel, and its unset members become empty fields.
  const PoolModel p = editingPool.value_or(PoolModel{});
  set(nameController, p.name);
  set(workerController, p.worker);
  set(pool1Controller, p.pool1);
  set(pool2Controller, p.pool2);
  set(pool3Controller, p.pool3);
  set(passwordController, p.password);
  _c.regions.update({settingRegion::poolSheet});
  // Edit mode is read from editingPool because preset has been moved from by now.
  _c._openSheet(SettingSheet::pool, editingPool.has_value());
}

// Id and name come from the caller: an add passes a fresh id, an edit the old one, and both pass
// the trimmed name. The other values are taken as typed.
PoolModel PcSettingPools::_fromFields(std::string id, std::string name) const {
  PoolModel p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.worker = workerController.text();
  p.pool1 = pool1Controller.text();
  p.pool2 = pool2Controller.text();
  p.pool3 = pool3Controller.text();
  p.password = passwordController.text();
  return p;
}

Task<void> PcSettingPools::addPool() {
  auto keep = _c.keepAlive();
  if (!poolFormKey.validate()) co_return;
  const std::string name = HiUtils::trim(nameController.text());
  // Nothing suspends between this check and the addPool call below, so no other main loop
  // operation can take the name in between.
  for (const auto& p : PlaceService::to().poolList.get()) {
    if (p.name == name) {
      logger().info("addPool 拒绝: 名称已存在 name=" + name);
      _c._alert("注意", "矿池配置名称已存在，请使用其他名称");
      co_return;
    }
  }
  _c._loadingShow();
  std::string problem;
  try {
    PlaceService::to().addPool(_fromFields(HiUtils::uuidV4Hex(), name));
    _c._loadingSuccess();
    _c.regions.update({settingRegion::pool});
    _c._closeSheet(SettingSheet::pool);
    // Started only after a successful save; when addPool throws, the sheet and its input stay as
    // they are.
    _reset.start(PcSettingController::kFieldResetDelay, [this] { _cleanTextController(); });
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error(problem);
  co_await _c._loadingDismiss();
}

Task<void> PcSettingPools::editPool(PoolModel preset) {
  auto keep = _c.keepAlive();
  if (!poolFormKey.validate()) co_return;
  const std::string name = HiUtils::trim(nameController.text());
  for (const auto& p : PlaceService::to().poolList.get()) {
    // The preset's own entry is skipped, so saving under an unchanged name passes. With presets 7
    // "A" and 8 "B", editing 7 may keep "A" but is refused "B".
    if (p.name == name && p.id != preset.id) {
      logger().info("editPool 拒绝: 名称已存在 name=" + name);
      _c._alert("注意", "矿池配置名称已存在，请使用其他名称");
      co_return;
    }
  }
  logger().info("编辑矿池  " + forLog(preset));
  _c._loadingShow();
  std::string problem;
  try {
    // The id comes from the preset passed in, not from editingPool, and stays the same through the
    // edit.
    PlaceService::to().editPool(_fromFields(preset.id.value_or(""), name));
    _c._loadingSuccess();
    _c.regions.update({settingRegion::pool});
    _c._closeSheet(SettingSheet::pool);
    _reset.start(PcSettingController::kFieldResetDelay, [this] { _cleanTextController(); });
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error(problem);
  co_await _c._loadingDismiss();
}

void PcSettingPools::copyPool(const PoolModel& preset) {
  std::vector<std::string> names;
  for (const auto& p : PlaceService::to().poolList.get()) names.push_back(p.name.value_or(""));
  PoolModel copy = preset;
  // The copy needs its own id, as it starts out with the one of the original.
  copy.id = HiUtils::uuidV4Hex();
  copy.name = copyPresetName(preset.name.value_or(""), names, lookupText("副本"));
  try {
    PlaceService::to().addPool(std::move(copy));
  } catch (const std::exception& e) {
    logger().error(std::string("复制矿池出现异常 ") + e.what());
  }
  _c.regions.update({settingRegion::pool});
}

Task<void> PcSettingPools::delPool(PoolModel preset) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("确认删除矿池吗");
  if (ok) {
    logger().info("删除矿池  " + forLog(preset));
    _c._loadingShow();
    std::string problem;
    try {
      auto& service = PlaceService::to();
      service.delPool(preset);
      // Triggers are matched by the preset's name, not its id, so they are removed in a second
      // step.
      service.delTriggerByPoolName(preset.name.value_or(""));
      // The temporary list is a copy and would still show the deleted triggers. It is refreshed
      // only if it exists: filling an empty optional would make it look as if a temporary place
      // were shown.
      if (_c.tempTriggerList) {
        _c.tempTriggerList = service.getTriggerListByPlaceId(_c.shownPlaceId());
      }
      _c._loadingSuccess();
      _c.regions.update({settingRegion::pool, settingRegion::warning});
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("删除矿池出现异常    " + problem);
  }
  co_await _c._loadingDismiss();
}

// Leaves editingPool alone; the next opening of the sheet sets it anew.
void PcSettingPools::_cleanTextController() {
  for (auto* f : {&nameController, &workerController, &pool1Controller, &pool2Controller, &pool3Controller,
                  &passwordController})
    f->clear();
  poolFormKey.reset();
  _c.regions.update({settingRegion::poolSheet});
}

}  // namespace quelt
