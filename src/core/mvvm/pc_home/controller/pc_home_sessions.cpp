// What the change-of-IP session, the upgrade session and the monitor-log
// schedule ask of the fleet page. The sessions themselves live in their own
// files; this is the forwarding between them and the page.

#include <fmt/format.h>

#include "core/mvvm/pc_home/controller/grid_row_targets.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/utils/log/logger.h"

namespace quelt {

// ---------------------------------------------------------------------------
// Pages

Task<void> PcHomeController::requestCloseUpgradeSheet(bool popRoute) {
  // The task keeps its own copy of the token, which guarded and later checks can use without
  // reading the controller.
  auto life = _life;
  auto asked = guarded(_upgrade->confirmClose(), life);
  // A refusal leaves the page open. The page is closed only after the answer, and a controller
  // that closed meanwhile ends the task at this wait, before closeDialog is called.
  if (!co_await asked) co_return;
  closeDialog(popRoute);
}

// ---------------------------------------------------------------------------
// What the sessions ask of the page

std::vector<GridRow> PcHomeController::_selectedGridRows() const {
  // Copies the rows in the order of ticking, so the caller may keep them while the selection
  // changes.
  std::vector<GridRow> rows;
  rows.reserve(_selectedRows.size());
  for (const auto& [id, row] : _selectedRows) rows.push_back(row);
  return rows;
}

// Common to the change-of-IP and upgrade sessions. They pass text keys, which are looked up here
// because the screen expects finished texts. Without a screen the answer is no, so nothing goes
// ahead unconfirmed.
Task<bool> PcHomeController::_confirm(ConfirmRequest request) {
  auto life = _life;
  auto screen = _screen.lock();
  if (!screen) co_return false;
  // Goes through pointers so that the request's own four texts are replaced, not copies of them.
  for (std::string* text : {&request.title, &request.message, &request.okText, &request.cancelText})
    *text = lookupText(*text);
  auto asking = guarded(screen->confirm(request), life);
  // The strong reference goes before the wait, so a pending question does not keep the screen
  // alive.
  screen.reset();
  co_return co_await asking;
}

std::vector<GridRow> PcHomeController::changeIpSelectedRows() const { return _selectedGridRows(); }

void PcHomeController::changeIpUpdate(const std::vector<std::string>& regions) { _regions.update(regions); }

void PcHomeController::changeIpAlert(const std::string& title, const std::string& message) { _alert(title, message); }

Task<bool> PcHomeController::changeIpConfirm(ConfirmRequest request) { return _confirm(std::move(request)); }

void PcHomeController::changeIpSendBatch(std::vector<std::string> cmdList, std::vector<ScanIpModel> machines,
                                         bool manualNetwork) {
  CommandBatchRequest request;
  request.cmdList = std::move(cmdList);
  request.machines = std::move(machines);
  request.executionMode = "standard";
  // The summary closes the topmost page: the change-of-IP page.
  request.startedBy = _sheetHandle(PcHomeSheet::changeIp);
  // Not waited for: this function returns while the batch may still be running, so the session
  // cannot take its return as the end of the batch.
  detach(_runCommandBatch(std::move(request), manualNetwork), "change-ip save");
}

// Polling shares the default thread count of the scan, so a change to that setting changes both.
int PcHomeController::changeIpPollerLimit() const { return _backend->defaultScanThreadCount(); }

std::vector<ScanIpModel> PcHomeController::upgradeSelectedMachines() const { return _selectedMachines(); }

void PcHomeController::upgradeUpdate(const std::vector<std::string>& regions) { _regions.update(regions); }

void PcHomeController::upgradeAlert(const std::string& title, const std::string& message, bool lookUp) {
  // The title is always looked up, the message only on request: a message already put together
  // from values is no key and passes unchanged.
  if (auto screen = _screen.lock()) screen->showAlert(lookupText(title), lookUp ? lookupText(message) : message);
}

Task<bool> PcHomeController::upgradeConfirm(ConfirmRequest request) { return _confirm(std::move(request)); }

Task<std::optional<std::string>> PcHomeController::upgradePickFile(std::vector<std::string> extensions) {
  auto life = _life;
  auto screen = _screen.lock();
  // To the session a missing screen looks the same as a cancelled picker.
  if (!screen) co_return std::nullopt;
  auto picking = guarded(screen->pickFile(std::move(extensions)), life);
  screen.reset();
  co_return co_await picking;
}

std::vector<ScanIpModel> PcHomeController::monitorSelectedTargets() const { return _selectedMachines(); }

// Ids come in the order of ticking, the same order in which _selectedGridRows lists the rows.
std::vector<std::int64_t> PcHomeController::monitorSelectedIds() const { return _selectedRows.ids(); }

void PcHomeController::monitorUpdate(const std::vector<std::string>& regions) { _regions.update(regions); }

void PcHomeController::monitorAlert(const std::string& title, const std::string& message) { _alert(title, message); }

void PcHomeController::monitorSnackBar(const std::string& textKey, std::function<void()> onClosed) {
  auto screen = _screen.lock();
  // Without a screen no bar is shown and onClosed is dropped without being run, so a caller must
  // not rely on it alone to continue.
  if (!screen) return;
  SnackBarRequest bar;
  bar.text = lookupText(textKey);
  bar.width = 800;
  bar.onClosed = std::move(onClosed);
  screen->showSnackBar(std::move(bar));
}

// The handle is fetched at the moment of closing and names the log-monitor page, so another page
// on top is not the one asked to close.
void PcHomeController::monitorClosePage() { _closeSheet(_sheetHandle(PcHomeSheet::logMonitor)); }

// Reads the flag as it is now; a caller that needs later changes has to ask again.
bool PcHomeController::monitorScanActive() const { return _scan.isScanning().get(); }

void PcHomeController::monitorEnsureSettingsController() {
  // The settings page shows the job's progress and stops it; a controller
  // already in use stays.
  Registry::instance().putIfAbsent<PcSettingController>(std::make_shared<PcSettingController>());
}

void PcHomeController::monitorRepaintSettings() {
  // Only a settings controller that exists: looking one up would create it.
  if (!Registry::instance().isCreated<PcSettingController>()) return;
  if (auto settings = Registry::instance().tryFind<PcSettingController>())
    settings->regions.update({settingRegion::basic});
}

Task<void> PcHomeController::monitorOpenFolder(std::string path) {
  auto life = _life;
  auto screen = _screen.lock();
  if (!screen) co_return;
  auto opening = guarded(screen->openUri("file://" + path), life);
  screen.reset();
  (void)co_await opening;  // what the handler made of it is not examined
}

}  // namespace quelt
