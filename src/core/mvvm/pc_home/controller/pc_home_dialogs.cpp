// The fleet page's modal pages: how each is opened, what closing one
// resets, and the saves of the pool, mode and free-text pages.

#include <fmt/format.h>

#include "core/mvvm/pc_home/controller/command_batch.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/utils/command/command_text.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"

namespace quelt {

namespace {

// Passes the limits through unchanged. Equal minimum and maximum widths, such as 900 and 900, fix
// the width, while 400 and 560 let it settle anywhere between them.
SheetRequest sheet(PcHomeSheet which, double minWidth, double maxWidth, double heightFactor) {
  SheetRequest r;
  r.sheet = which;
  r.minWidth = minWidth;
  r.maxWidth = maxWidth;
  r.heightFactor = heightFactor;
  return r;
}

// Machines with a missing or empty address are left out, so the result can be shorter than the
// input. It feeds the operation log; the command batches are given the machines themselves.
std::vector<std::string> nonEmptyIps(const std::vector<ScanIpModel>& machines) {
  std::vector<std::string> out;
  for (const auto& m : machines)
    if (m.ip && !m.ip->empty()) out.push_back(*m.ip);
  return out;
}

// The separator goes before each element but the first: "A" and "B" with " , " give "A , B". An
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

void PcHomeController::_openPage(PcHomeSheet which, const SheetRequest& request) {
  // Opening the same page again overwrites its entry, so _sheetHandle answers with the newest
  // handle. The pool and mode saves use it to name their own page instead of whichever page is on
  // top.
  _sheetHandles[which] = _openSheet(request);
}

void PcHomeController::_buildChangeIpDialog() {
  // Rows from the selection each time the page opens; the network inputs
  // fill while it shows.
  _changeIp.buildRows();
  _openPage(PcHomeSheet::changeIp, sheet(PcHomeSheet::changeIp, 900, 900, 0.9));
}
void PcHomeController::_buildSwitchModeDialog() {
  _openPage(PcHomeSheet::switchMode, sheet(PcHomeSheet::switchMode, 400, 560, 0.9));
}
void PcHomeController::_buildSendCommandDialog() {
  // The target line is built at opening, from the selection of that moment. A machine without an
  // address still takes a place as an empty entry, so the separators stay. sendCommand reads the
  // selection again when the text is sent.
  std::vector<std::string> ips;
  for (const auto& m : _selectedScanIpList()) ips.push_back(m.ip.value_or(""));
  _dialogs.sendToText = lookupText("发送到") + ": " + joined(ips, " , ");
  _openPage(PcHomeSheet::sendCommand, sheet(PcHomeSheet::sendCommand, 700, 700, 0.9));
}
void PcHomeController::_buildChangePoolDialog() {
  _openPage(PcHomeSheet::changePool, sheet(PcHomeSheet::changePool, 400, 560, 0.85));
}
void PcHomeController::_buildUpgradeDialog() { _openPage(PcHomeSheet::upgrade, sheet(PcHomeSheet::upgrade, 900, 900, 0.9)); }
void PcHomeController::_buildLogMonitorDialog() {
  _openPage(PcHomeSheet::logMonitor, sheet(PcHomeSheet::logMonitor, 900, 900, 0.9));
}

// Returns 0 when the map holds no entry for the page, as before its first opening. closeDialog
// does not erase entries itself, so a non-zero handle is no proof that the page is still showing.
LayerHandle PcHomeController::_sheetHandle(PcHomeSheet which) const {
  auto it = _sheetHandles.find(which);
  return it == _sheetHandles.end() ? 0 : it->second;
}

// One reset serves whichever page is closing: the dialog inputs, the upgrade, the network page and
// the log page are all put back, even those that were not open. A new page with state of its own
// needs its reset added here.
void PcHomeController::closeDialog(bool popRoute) {
  logger().info("关闭当前弹窗");
  // With popRoute false the state is reset but no page is taken down.
  if (popRoute) _closeTopmostSheet();
  _dialogs.resetOnClose(_backend->deviceAccount());
  // Runs on each close, so closing the pool or mode page also asks the upgrade to cancel. The
  // upgrade's display state is cleared after that request.
  _upgrade->cancelUpgrade();
  _upgrade->clearUpgradeUiState();
  _changeIp.closeReset();
  _monitorLog.resetPageInputs();
}

// Title and message are lookup keys, translated here, so callers pass the raw key. Without a
// screen there is nobody to ask and the answer is false, which callers treat as a refusal.
Task<bool> PcHomeController::_confirm(std::string title, std::string message) {
  auto life = _life;
  auto screen = _screen.lock();
  if (!screen) co_return false;
  ConfirmRequest request;
  request.title = lookupText(title);
  request.message = lookupText(message);
  request.okText = lookupText("确定");
  request.cancelText = lookupText("取消");
  request.destructive = true;
  auto asked = guarded(screen->confirm(request), life);
  // The strong reference is dropped before waiting, so an open question does not keep the screen
  // alive. The request has already been started by then.
  screen.reset();
  co_return co_await asked;
}

// ---------------------------------------------------------------------------
// Pool page

void PcHomeController::selectPool(const PoolModel& preset) {
  // A preset without an id becomes the empty string, which changePool treats as no pool chosen.
  _dialogs.selectedPool = preset.id.value_or("");
  _regions.update({"change_pool_sheet_page"});
}

void PcHomeController::setWorkType(int type) { _dialogs.workType.set(type); }

Task<void> PcHomeController::changePool() {
  auto life = _life;
  std::string ids;
  for (auto id : _selectedRows.ids()) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  logger().info("更改矿池 selectPoolId = " + _dialogs.selectedPool + "  multipleMap = [" + ids + "]");
  // Set only after both navigation calls have gone through. If one of them throws, the flag stays
  // false and the checks below still stop the save, because an empty pool list can match no chosen
  // id.
  bool toPresets = false;
  try {
    auto& registry = Registry::instance();
    auto navigator = registry.putIfAbsent(std::make_shared<PcNavigatorController>());
    auto settings = registry.putIfAbsent(std::make_shared<PcSettingController>());
    if (_backend->poolList().empty()) {
      navigator->handleScreenChanged(1);
      detach(settings->onCategoryTap(3), "pool presets tab");
      toPresets = true;
    }
  } catch (const std::exception& e) {
    logger().error(std::string("更改矿池 条件校验代码执行异常异常") + e.what());
  }
  if (toPresets) {
    _closeSheet(_sheetHandle(PcHomeSheet::changePool));
    co_return;
  }
  if (_dialogs.selectedPool.empty()) {
    _alert("错误", "请选择矿池");
    co_return;
  }
  if (_selectedRows.empty()) {
    _alert("错误", "请选择机器");
    co_return;
  }
  // The choice is stored as an id, so the preset is looked up again here and may have gone since
  // it was picked. With duplicate ids the last match wins, as the loop does not stop early.
  const PoolModel* found = nullptr;
  for (const auto& p : _backend->poolList())
    if (p.id == _dialogs.selectedPool) found = &p;
  if (!found) {
    logger().error("更改矿池: 选中的矿池配置已不存在 " + _dialogs.selectedPool);
    _alert("错误", "请选择矿池");
    co_return;
  }
  // The preset and inputs are copied before the question is asked. The commands are therefore
  // built from the values that were checked, whatever happens to the list or the fields while the
  // question is open.
  const PoolModel preset = *found;
  const int workType = _dialogs.workType.get();
  const std::string username = _dialogs.deviceUsername.text();
  const std::string password = _dialogs.devicePassword.text();
  // A separator in a value would shift or cut the machine's fields.
  if (!poolCommandFieldsSafe(preset, workType, username, password)) {
    _alert("错误", kCommandSeparatorKey);
    co_return;
  }
  auto asked = _confirm("注意", "修改矿池后机器会自动进行重启");
  if (!co_await std::move(asked)) co_return;
  logger().info("设置矿池, 点击确定了, 准备执行指令");

  CommandBatchRequest request;
  request.cmdList = poolCommands(preset, workType, username, password);
  request.machines = _selectedMachines();
  // Recorded before the batch starts, so an entry means the change was confirmed, not that the
  // machines accepted it. The device user name and password are not put in the text.
  OperationLog::record("CHANGE_POOL", nonEmptyIps(request.machines),
                       "pool=" + preset.name.value_or("") + " pool1=" + preset.pool1.value_or("") +
                           " pool2=" + preset.pool2.value_or("") + " pool3=" + preset.pool3.value_or("") +
                           " worker=" + preset.worker.value_or(""));
  // The inputs may be reset now because the commands were already built from the local copies. The
  // pool page is closed before the delay page opens, and the delay page's handle travels with the
  // batch.
  _dialogs.resetPoolInputs(_backend->deviceAccount());
  _closeSheet(_sheetHandle(PcHomeSheet::changePool));
  request.busyPage = _showDelayDialog();
  auto started = _runCommandBatch(std::move(request));
  co_await std::move(started);
}

// ---------------------------------------------------------------------------
// Mode page

void PcHomeController::changeSwitchMode(const std::string& mode) {
  _dialogs.selectedMode = mode;
  // A level typed for the previous mode must not carry over to the new one.
  _dialogs.powerLevel.clear();
  _regions.update({"switch_mode_sheet_page"});
}

void PcHomeController::setRestartType(int type) { _dialogs.restartType.set(type); }

Task<void> PcHomeController::saveSwitchMode() {
  auto life = _life;
  const std::string mode = _dialogs.selectedMode;
  // The form is validated for mode "3" alone, the same mode whose level is written to the
  // operation log below. Other modes go straight to the question.
  if (mode == "3" && !_dialogs.switchModeForm.validate()) co_return;
  auto asked = _confirm("注意", "确认修改吗");
  if (!co_await std::move(asked)) co_return;
  try {
    const std::string level = _dialogs.powerLevel.text();
    logger().info("切换模式, 点击确定了, 准备执行指令");
    logger().info("保存模式切换: selectMode = " + mode + "  powerLevel = " + level + " ");
    CommandBatchRequest request;
    request.cmdList = switchModeCommands(mode, level, _dialogs.restartType.get());
    // The log gets the masked form of the list, while the request keeps the real commands.
    logger().info("准备发送指令 " + maskCommandList(request.cmdList));
    // The batch can end up smaller than the selection, because machine types that do not take this
    // command are dropped one by one. The operation log then names just the machines that remain.
    for (auto& m : _selectedMachines()) {
      if (HiConstant::shouldSkipOrvaneOnlyUiCommand(m.machineType)) {
        logger().info("[switch-mode] skip ip=" + m.ip.value_or("") + " machineType=" + m.machineType.value_or("null") +
                      " (Orvane-only workmode)");
        continue;
      }
      request.machines.push_back(std::move(m));
    }
    // With nothing left to send, the method ends before the operation log and the batch, and it
    // leaves the page as it is.
    if (request.machines.empty()) {
      logger().info("[switch-mode] all selected machines skipped, nothing sent");
      co_return;
    }
    std::string detail = "mode=" + switchModeLabelKey(mode);
    if (mode == "3" && !level.empty()) detail += " level=" + level;
    OperationLog::record("SWITCH_MODE", nonEmptyIps(request.machines), detail);
    request.executionMode = "switchMode";
    request.startedBy = _sheetHandle(PcHomeSheet::switchMode);
    auto started = _runCommandBatch(std::move(request));
    co_await std::move(started);
  } catch (const std::exception& e) {
    // Comes first in the handler, so cancellation is dealt with before the exception is reported
    // as a failed switch.
    passCancellation(life);
    logger().error(std::string("切换模式出现异常: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Free-text page

void PcHomeController::sendCommand() {
  // An invalid form or an empty selection ends the call before the busy flag is raised, so no
  // completion callback is needed to lower it.
  if (!_dialogs.sendCommandForm.validate()) return;
  if (_selectedRows.empty()) return;
  const std::string command = _dialogs.command.text();
  auto machines = _selectedScanIpList();
  // The record gets the masked text; the unmasked text goes into the request. This must also stay
  // ahead of the move of machines into the request, which would leave the list unusable here.
  OperationLog::record("SEND_COMMAND", nonEmptyIps(machines), maskCommandSecrets(command));
  _dialogs.sendCommandBusy.set(true);
  CommandBatchRequest request;
  request.cmdList = {command};
  request.machines = std::move(machines);
  request.showSnackBar = false;
  request.updateCommandSheet = true;
  // The callback can run after the controller is gone, so the copied life token is tested before
  // anything is reached through this. It is also what lowers the busy flag raised above.
  request.onAllComplete = [this, life = _life] {
    if (life.isCancelled()) return;
    _dialogs.sendCommandBusy.set(false);
    _regions.update({"send_command_sheet"});
  };
  // The batch is detached, so this method returns without waiting for the machines. The page is
  // redrawn right afterwards to show the busy state.
  detach(_runCommandBatch(std::move(request)), "free-text command");
  _regions.update({"send_command_sheet"});
}

}  // namespace quelt
