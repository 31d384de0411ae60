// The fleet page's command bar and its command batches: the simple
// commands, the batch entry of the schedule jobs, the busy page and the
// summary. Each batch is a CommandBatch of its own.

#include <fmt/format.h>

#include <cmath>

#include "core/mvvm/pc_home/controller/command_batch.h"
#include "core/mvvm/pc_home/controller/grid_row_targets.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/utils/command/command_text.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"

namespace quelt {

namespace {

// Machines with no address or an empty one are left out, so the result can be shorter than the
// input and its positions need not match. Order and duplicates are kept.
std::vector<std::string> nonEmptyIps(const std::vector<ScanIpModel>& machines) {
  std::vector<std::string> out;
  for (const auto& m : machines)
    if (m.ip && !m.ip->empty()) out.push_back(*m.ip);
  return out;
}

// The commands of a simple command-bar button; none for the others.
std::optional<std::vector<std::string>> simpleCommands(const std::string& key) {
  // The commands of a key stand in sending order: for "8" and "10" the network change comes before
  // the reboot. The %ip%, %mask% and %gateway% marks of "10" are left in the text here.
  if (key == "1") return std::vector<std::string>{"ascset|0,led,0-1"};
  if (key == "2") return std::vector<std::string>{"ascset|0,led,0-0"};
  if (key == "3") return std::vector<std::string>{"ascset|0,reboot,1"};
  if (key == "8") return std::vector<std::string>{"ascset|0,ip,d", "ascset|0,reboot,1"};
  if (key == "10")
    return std::vector<std::string>{"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]", "ascset|0,reboot,1"};
  if (key == "11") return std::vector<std::string>{"ascset|0,softoff"};
  if (key == "13") return std::vector<std::string>{"ascset|0,softon,1"};
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Targets

ScanIpModel PcHomeController::_scanIpFromGridRow(const GridRow& row) { return scanIpFromGridRow(row); }

// Converts the selected rows afresh on each call, so the list is a snapshot that later ticking
// does not change.
std::vector<ScanIpModel> PcHomeController::_selectedMachines() const {
  std::vector<ScanIpModel> out;
  out.reserve(_selectedRows.size());
  for (const auto& [id, row] : _selectedRows) {
    (void)id;
    out.push_back(_scanIpFromGridRow(row));
  }
  return out;
}

// Reduces each selected machine to its address and port 4028; the other fields keep their
// defaults, whatever the row held. A row without an address still gives a target, so the count
// equals that of the selection.
std::vector<ScanIpModel> PcHomeController::_selectedScanIpList() const {
  std::vector<ScanIpModel> out;
  for (const auto& m : _selectedMachines()) {
    ScanIpModel t;
    t.ip = m.ip;
    t.port = 4028;
    out.push_back(std::move(t));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Pages

LayerHandle PcHomeController::_openSheet(const SheetRequest& request) {
  // The screen is held weakly and may be gone. The handle 0 then stands for "no page", which
  // _closeSheet accepts and ignores.
  auto screen = _screen.lock();
  if (!screen) return 0;
  auto opened = screen->openSheet(request);
  if (opened.handle) _openSheets.push_back(opened);
  return opened.handle;
}

// Leaves the page's entry in _openSheets; _closeTopmostSheet drops it later, when it finds the
// page's result done.
void PcHomeController::_closeSheet(LayerHandle handle) {
  if (!handle) return;
  if (auto screen = _screen.lock()) screen->closeSheet(handle);
}

bool PcHomeController::_closeTopmostSheet() {
  auto screen = _screen.lock();
  // The topmost of the pages this controller opened that is still open: a
  // page closed meanwhile by other means is passed over, and no layer that
  // others opened is ever touched.
  while (!_openSheets.empty()) {
    auto top = _openSheets.back();
    // Removed before the close is tried, so each round shortens the list and the loop ends. With
    // A, B, C open in that order and C already done, C is dropped, B is closed and A stays.
    // Without a screen the list is emptied and the result is false.
    _openSheets.pop_back();
    if (top.result.isDone()) continue;
    if (screen && screen->closeSheet(top.handle)) return true;
  }
  return false;
}

LayerHandle PcHomeController::_showDelayDialog() {
  logger().info("展示过渡动画");
  SheetRequest request;
  request.sheet = PcHomeSheet::busy;
  return _openSheet(request);
}

// ---------------------------------------------------------------------------
// Command bar

void PcHomeController::onSegmentPressed(const std::string& key) {
  // The label is only for the log; the key alone decides what happens, and an unknown key does
  // nothing beyond the log line.
  const auto label = HiConstant::valueOf(HiConstant::buttonListTxt(), key);
  logger().info("点击按钮: " + key + ", value: " + label.value_or("null"));
  // Asked first, so a key that has fixed commands never reaches the chain of page keys below.
  if (simpleCommands(key)) {
    detach(_buildCommonCommandDialog(key), "command button");
  } else if (key == "4") {
    _buildChangeIpDialog();
  } else if (key == "5") {
    _buildSwitchModeDialog();
  } else if (key == "6") {
    _buildSendCommandDialog();
  } else if (key == "7") {
    _buildChangePoolDialog();
  } else if (key == "9") {
    _buildUpgradeDialog();
  } else if (key == "12") {
    _buildLogMonitorDialog();
  } else if (key == "14") {
    detach(_export(), "export");
  }
}

Task<void> PcHomeController::_buildCommonCommandDialog(std::string key) {
  // Copied into the coroutine's frame, so that the catch block can ask it without reading a member
  // of the controller.
  auto life = _life;
  // Only these four keys ask before going on; the other simple keys "1", "2" and "3" start at
  // once. For "8" and "10" the question mentions the restart, as their commands end with a reboot.
  if (key == "8" || key == "10" || key == "11" || key == "13") {
    const bool restarts = key == "8" || key == "10";
    auto asked = _confirm("注意", restarts ? "修改后机器会自动进行重启" : "确认要继续执行吗?");
    if (!co_await std::move(asked)) co_return;
  }
  // Checked after the question, so the selection at the time of the answer counts, not the one at
  // the press.
  if (_selectedRows.empty()) {
    _alert("错误", "请选择机器");
    co_return;
  }
  // Opened outside the try block so that the catch block still has the handle. On the normal path
  // the handle travels in the request as busyPage.
  const LayerHandle busy = _showDelayDialog();
  try {
    auto machines = _selectedMachines();
    // Dereferenced without a test: the key must be one that simpleCommands knows, which
    // onSegmentPressed checks before it calls.
    auto commands = *simpleCommands(key);
    OperationLog::record(OperationLog::actionFromCode(key), nonEmptyIps(machines));
    CommandBatchRequest request;
    request.cmdList = std::move(commands);
    request.machines = std::move(machines);
    request.busyPage = busy;
    auto started = _multiCommonAction(std::move(request));
    co_await std::move(started);
  } catch (const std::exception& e) {
    // Comes first in the handler, with the local copy, before the lines below go on to use the
    // controller through _closeSheet.
    passCancellation(life);
    logger().error(std::string("执行指令出现异常: ") + e.what());
    _closeSheet(busy);
  }
}

// Entry for callers that bring their own machines and commands: no question, no look at the
// selection and no busy page set in the request.
Task<void> PcHomeController::multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                                               bool showSnackBar) {
  CommandBatchRequest request;
  request.machines = std::move(machines);
  request.cmdList = std::move(cmdList);
  request.showSnackBar = showSnackBar;
  return _multiCommonAction(std::move(request));
}

Task<void> PcHomeController::_multiCommonAction(CommandBatchRequest request) {
  logger().info(fmt::format("multiCommonAction 开始执行 - machines={} cmdList={}", request.machines.size(),
                            maskCommandList(request.cmdList)));
  // Overwrites any mode the caller put into the request; a batch that needs another mode has to go
  // through _runCommandBatch directly.
  request.executionMode = "standard";
  return _runCommandBatch(std::move(request));
}

// A plain function and not a coroutine: its body runs at the call itself, even if the returned
// task is awaited later. Turning it into a coroutine could delay the reads below.
Task<void> PcHomeController::_runCommandBatch(CommandBatchRequest request, std::optional<bool> manualNetwork) {
  // Read before anything is awaited: a caller that changes them right after
  // the start does not change this batch.
  CommandBatchStart start;
  start.backend = _backend;
  start.placeId = _backend->currentPlaceId();
  start.defaultAccount = _backend->deviceAccount();
  // Seconds become whole milliseconds by rounding: 0.5 gives 500. A bare cast would cut off, and
  // 1.005 * 1000, which is slightly below 1005 in floating point, would give 1004.
  start.threadDelayMs = static_cast<int>(std::lround(_backend->commandThreadDelaySeconds() * 1000));
  // A value given by the caller wins, even when it is false; only without one does the switch of
  // the change-address page decide.
  start.useDefaultMachineGateway = manualNetwork.value_or(_changeIp.useDefaultMachineGateway().get());
  start.startWorker = _startCommandWorker;
  start.hooks = _commandHooks;
  return CommandBatch::run(std::move(request), std::move(start), this, _life);
}

// ---------------------------------------------------------------------------
// What a batch asks of the page

void PcHomeController::batchAlert(const std::string& title, const std::string& message) {
  // Only the title goes through the text table; the message is shown as it comes, so it must
  // already be readable text.
  if (auto screen = _screen.lock()) screen->showAlert(lookupText(title), message);
}

void PcHomeController::batchReplies(const std::vector<std::pair<std::string, std::string>>& replies) {
  // Replies are kept by address: a later one replaces the earlier one of the same machine, and
  // those of other machines stay. The page is repainted once, after the whole list.
  for (const auto& [ip, reply] : replies) _dialogs.replies[ip] = reply;
  _regions.update({"send_command_sheet"});
}

void PcHomeController::batchClosePage(LayerHandle page) { _closeSheet(page); }

void PcHomeController::batchSummary(std::vector<std::string> successes, std::vector<std::string> failures,
                                    LayerHandle startedBy) {
  showSnackMessage(std::move(successes), std::move(failures), startedBy);
}

void PcHomeController::showSnackMessage(std::vector<std::string> successes, std::vector<std::string> failures,
                                        LayerHandle startedBy) {
  auto screen = _screen.lock();
  // Without a screen there is nothing to show and no page to close, so leaving here skips both.
  if (!screen) return;
  SnackBarRequest bar;
  // The success line is shown even for a count of 0; the failure line and its button appear only
  // when something failed.
  bar.text = lookupText("操作成功", {{"count", std::to_string(successes.size())}});
  if (!failures.empty()) {
    bar.text += "\n" + lookupText("操作失败", {{"count", std::to_string(failures.size())}});
    std::string failed;
    // Joins with a comma between addresses only: two failures a and b give "a,b", which later
    // serves as the search text.
    for (const auto& ip : failures) failed += (failed.empty() ? "" : ",") + ip;
    bar.actionText = lookupText("查看失败列表");
    // The bar can outlive the controller, so the lambda carries its own copy of the life token and
    // asks it before touching this. The failed addresses are copied too, as the list ends with
    // this call.
    bar.onAction = [this, life = _life, failed] {
      if (!life.isCancelled()) detach(_showFailedMachines(failed), "failed machines");
    };
  }
  bar.onClosed = [] { logger().info("SnackBar关闭了, 清空successList 与 failList"); };
  screen->showSnackBar(std::move(bar));
  // The page that started the batch is closed after the bar is handed to the screen; a handle of 0
  // closes nothing.
  _closeSheet(startedBy);
}

// The failed machines of a summary: the first page of a search for their
// addresses, counted again, without a filter.
Task<void> PcHomeController::_showFailedMachines(std::string ips) {
  auto life = _life;
  if (_shouldSkipUserDbQuery("showSnackMessage")) co_return;
  // Puts the addresses into the search field's state, so that it agrees with the rows about to be
  // loaded.
  _searchInput.set(ips);
  _currentPage = 1;
  auto page = guarded(_dataSource.loadPage(1, _rowsPerPage, ips, _sortDir, _sortField, std::nullopt), life);
  co_await page;
  // The number is taken just before the count is requested and handed to _applyCount with the
  // result, which ties the count to its request if several are under way.
  const auto seq = ++_countIssued;
  // An empty filter here matches the missing filter of the page query above, and both use the same
  // addresses, so total and rows describe one search.
  auto count = guarded(_backend->selectCount(MachineGridFilterModel{}, ips), life);
  const auto n = co_await count;
  _applyCount(seq, n);
  // Runs last, when both the rows and the count are in place.
  _syncGridAfterLoadPage({"home_search", "segment_button"});
}

}  // namespace quelt
