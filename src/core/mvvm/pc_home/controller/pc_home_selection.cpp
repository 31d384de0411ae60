// The fleet controller's selection, its row menu and the opening of a
// machine's web page.

#include <fmt/format.h>
#include <glib.h>

#include "core/mvvm/pc_home/controller/machine_web_page.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/clock.h"
#include "core/platform/file_job_thread.h"
#include "core/utils/hi_constant.h"
#include "core/utils/http/http_client.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

namespace {

// A missing id, or one that is not an integer (the text "12", say), gives none, and the callers
// skip such a row.
std::optional<std::int64_t> rowId(const GridRow& row) {
  auto it = row.find("id");
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::string cellText(const GridRow& value) {
  if (value.is_null()) return "";
  // A string is taken as it is, because dump() would put quotes around it and escape it.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

// ---------------------------------------------------------------------------
// Selection

void PcHomeController::handleGridRowChecked(const GridRowCheckEvent& event) {
  if (event.checkAll) {
    // Without an anchor, a Shift click that follows check-all acts as a plain click and sets a new
    // anchor.
    _selectionAnchorId.reset();
    if (event.checked) {
      if (auto grid = _gridStateManager) {
        try {
          for (std::size_t i = 0; i < grid->rowCount(); ++i) {
            const auto& row = grid->rowAt(i);
            // Rows are put one by one, so rows ticked earlier keep their place and those the grid
            // does not list now stay selected.
            if (auto id = rowId(row)) _selectedRows.put(*id, row);
          }
        } catch (...) {
          logCaughtError("全选");
        }
      }
    } else {
      _clearSelection();
    }
    _regions.update({"segment_button"});
    return;
  }
  if (!event.row) return;
  const auto id = rowId(*event.row);
  // An event without a usable id changes neither the selection nor the anchor.
  if (!id) return;
  const auto screen = _screen.lock();
  const bool shift = screen && screen->isShiftPressed();
  if (shift && _selectionAnchorId && _gridStateManager) {
    auto grid = _gridStateManager;
    _applyShiftRangeCheck(*_selectionAnchorId, event.checked, *grid, *id, *event.row);
  } else if (event.checked) {
    _selectedRows.put(*id, *event.row);
  } else {
    _selectedRows.remove(*id);
  }
  // The anchor moves with each single-row event, unticking included. After a click on row 2 and
  // Shift clicks on 5 and then 3, the second range runs from 5 to 3, not from 2.
  _selectionAnchorId = *id;
  _regions.update({"segment_button"});
}

// Gives all rows between anchor and target, both included, the state of the clicked box, in the
// selection as well as in the grid. Ids are turned into row indexes at the time of the click,
// because the grid's rows can have been replaced since the anchor was set.
void PcHomeController::_applyShiftRangeCheck(std::int64_t anchorId, bool checked, LiveGrid& grid,
                                             std::int64_t targetId, const GridRow& targetRow) {
  try {
    std::optional<std::size_t> anchorIndex;
    std::optional<std::size_t> targetIndex;
    const std::size_t count = grid.rowCount();
    for (std::size_t i = 0; i < count && !(anchorIndex && targetIndex); ++i) {
      const auto id = rowId(grid.rowAt(i));
      if (!id) continue;
      if (*id == anchorId && !anchorIndex) anchorIndex = i;
      if (*id == targetId && !targetIndex) targetIndex = i;
    }
    // The anchor's row is no longer listed, so there is no range and the click counts for its own
    // row alone.
    if (!anchorIndex) {
      if (checked)
        _selectedRows.put(targetId, targetRow);
      else
        _selectedRows.remove(targetId);
      return;
    }
    if (!targetIndex) {
      logger().warning(fmt::format("Shift-range target (id={}) 意外不在 refRows，跳过范围操作", targetId));
      return;
    }
    // minmax returns references to its arguments; both optionals live to the end of the block, so
    // the references stay valid. An anchor at 5 and a target at 2 give from 2 to 5.
    const auto [from, to] = std::minmax(*anchorIndex, *targetIndex);
    bool othersChanged = false;
    for (std::size_t i = from; i <= to; ++i) {
      const auto& row = grid.rowAt(i);
      const auto id = rowId(row);
      if (!id) continue;
      // Rows are added from top to bottom whichever way the range was drawn. With only the anchor
      // at index 5 ticked and the target at 2, the selection order becomes 5, 2, 3, 4, since a
      // known id keeps its place.
      if (checked)
        _selectedRows.put(*id, row);
      else
        _selectedRows.remove(*id);
      // The target's own box is left out of othersChanged, as its click is the event being
      // handled; listeners are told once after the loop, and only if another box changed.
      if (grid.isRowChecked(i) != checked) {
        grid.setRowChecked(i, checked);
        if (i != *targetIndex) othersChanged = true;
      }
    }
    if (othersChanged) grid.notifyRowCheckChanged();
  } catch (const std::exception& e) {
    logger().error(std::string("Shift 范围选择异常: ") + e.what() + "\n" + stackTraceText());
  }
}

void PcHomeController::handleGridCellSelected(const std::string& field, std::optional<std::size_t> rowIndex) {
  focusGridCell(field, rowIndex);
}

void PcHomeController::focusGridCell(const std::string& field, std::optional<std::size_t> rowIndex) {
  if (!_gridStateManager || field.empty() || !rowIndex) return;
  try {
    _gridStateManager->setCurrentCell(field, *rowIndex);
  } catch (...) {
    // A cell that is gone by now stays not current; nothing else depends on it.
  }
}

// ---------------------------------------------------------------------------
// Row menu

std::vector<ContextMenuEntry> PcHomeController::_buildContextMenuItems() {
  // showContextMenu branches on these values, so a value changed here must be changed there too.
  return {{"0", lookupText("详情")},
          {"1", lookupText("导出日志")},
          {"2", lookupText("使用浏览器打开")},
          {"3", lookupText("复制整行")}};
}

// The arguments are taken by value because the coroutine reads them after its waits, when the
// caller's own objects may be gone.
Task<void> PcHomeController::showContextMenu(ScreenPoint at, std::int64_t id, std::string ip,
                                             std::optional<std::string> cpu, GridRow row) {
  auto life = _life;
  auto screen = _screen.lock();
  if (!screen) co_return;
  auto menu = guarded(screen->showContextMenu(at, _buildContextMenuItems()), life);
  // Drops the strong reference before the wait, so an open menu does not keep the screen alive.
  screen.reset();
  const auto value = co_await menu;
  if (!value) co_return;
  logger().info(fmt::format("操作菜单: ID: {} 值: {} ", id, *value));
  if (*value == "0") {
    _buildMachineDetailDialog(id);
  } else if (*value == "1") {
    auto exported = _exportLog(id);
    co_await std::move(exported);
  } else if (*value == "2") {
    // The menu's caller passes neither machine type nor place, so the record is read for them.
    auto read = guarded(_backend->selectMachineLogById(id), life);
    const auto record = co_await read;
    auto opened = openMinerByGoogle(std::move(ip), std::move(cpu), record.machineType, record.placeId);
    co_await std::move(opened);
  } else if (*value == "3") {
    _copyRow(row);
  }
}

// Joins the cells with tabs in the row's own order. A null cell leaves an empty field, so later
// cells keep their column: 7, null, "ok" becomes "7", tab, tab, "ok".
void PcHomeController::_copyRow(const GridRow& row) {
  std::string line;
  bool first = true;
  for (const auto& [key, value] : row.items()) {
    (void)key;
    // A flag is used rather than line.empty(), because an empty first cell must still be followed
    // by a tab.
    if (!first) line += '\t';
    first = false;
    line += cellText(value);
  }
  if (auto screen = _screen.lock()) screen->setClipboardText(line);
  logger().info("复制整行: " + line);
}

void PcHomeController::_buildMachineDetailDialog(std::int64_t id) {
  auto screen = _screen.lock();
  if (!screen) return;
  SheetRequest request;
  request.sheet = PcHomeSheet::machineDetail;
  // Equal limits fix the dialog's width at 700.
  request.minWidth = request.maxWidth = 700;
  request.heightFactor = 0.9;
  request.recordId = id;
  screen->openSheet(request);
}

// ---------------------------------------------------------------------------
// Machine web page

Task<void> PcHomeController::openMinerByGoogleByLogId(std::int64_t id, std::string ip,
                                                      std::optional<std::string> cpu) {
  auto life = _life;
  auto read = guarded(_backend->selectMachineLogById(id), life);
  const auto record = co_await read;
  // The caller's values win and the record only fills gaps. For cpu only a missing value is a gap,
  // an empty text is kept; an ip that is empty in both places ends in the early return of
  // openMinerByGoogle.
  if (ip.empty()) ip = record.ip.value_or("");
  if (!cpu) cpu = record.cpu;
  auto opened = openMinerByGoogle(std::move(ip), std::move(cpu), record.machineType, record.placeId);
  co_await std::move(opened);
}

// Picks one of three ways in: the bare address for an Antminer, a generated login page for a
// machine whose cpu text lacks "Z83", and an address with a computed token for the rest. The last
// two fall back to the bare address when opening fails.
Task<void> PcHomeController::openMinerByGoogle(std::string ip, std::optional<std::string> cpu,
                                               std::optional<std::string> machineType,
                                               std::optional<std::string> placeId) {
  auto life = _life;
  if (ip.empty()) {
    logger().info("[open-miner] skip empty ip");
    co_return;
  }
  if (HiConstant::isAntminer(machineType)) {
    auto opened = _launchMinerExternalUrl("http://" + ip);
    co_await std::move(opened);
    co_return;
  }
  LoginCredentialsModel login;
  // Without a place the login stays unset, and both defaults apply.
  if (placeId && !placeId->empty()) {
    auto read = guarded(_backend->getLoginCredentialsByPlace("1", *placeId), life);
    login = co_await read;
  }
  // Only a login that was never stored takes the default; an empty stored
  // value is what the operator chose.
  const auto account = _backend->deviceAccount();
  // Each field is decided alone: a stored empty username with no stored password gives the empty
  // username and the default password.
  const std::string username = login.username.value_or(account.username);
  const std::string password = login.password.value_or(account.password);

  if (!cpu || cpu->find("Z83") == std::string::npos) {
    auto page = _openAutoLoginPage(ip, username, password);
    co_await std::move(page);
    co_return;
  }
  // Declared outside the try because co_await is not allowed in a catch handler: the handler only
  // keeps the text, and the fallback waits after it.
  std::string error;
  try {
    auto token = _computeHashAndConcat(ip, password);
    const std::string url = "http://" + ip + "?auth=" + co_await std::move(token);
    auto opened = _launchMinerExternalUrl(url);
    co_await std::move(opened);
    co_return;
  } catch (const std::exception& e) {
    // Has to come first: once the controller has closed this throws, and the fallback below, which
    // calls a member function, is not reached.
    passCancellation(life);
    error = e.what();
  }
  logger().info("[open-miner] Z83 auth failed, fallback bare url ip=" + ip + " error=" + error);
  auto bare = _launchMinerExternalUrl("http://" + ip);
  co_await std::move(bare);
}

Task<void> PcHomeController::_openAutoLoginPage(std::string ip, std::string username, std::string password) {
  auto life = _life;
  const auto path = autoLoginPagePath();
  // The page is built here, while the capture is initialised; only the writing runs in the posted
  // job. The wait ensures that the file is there before its address is handed out.
  auto write = guarded(FileJobThread::shared().post([path, page = buildAutoLoginPage(ip, username, password)] {
                         writeOwnerOnlyFile(path, page);
                       }),
                       life);
  co_await write;
  std::string error;
  try {
    auto screen = _screen.lock();
    // Thrown inside the try so that a missing screen takes the same road as a failed opening.
    if (!screen) throw std::runtime_error("no screen to open the page with");
    const std::string uri = "file://" + path.string();
    auto opening = guarded(screen->openUri(uri), life);
    screen.reset();
    // A refusal by the handler is no exception: its text is set here and control falls through to
    // the fallback.
    if (co_await opening) co_return;
    error = "无法打开 " + uri;
  } catch (const std::exception& e) {
    passCancellation(life);
    error = e.what();
  }
  logger().info("[open-miner] auto-login html failed, fallback bare url ip=" + ip + " error=" + error);
  auto bare = _launchMinerExternalUrl("http://" + ip);
  co_await std::move(bare);
}

// The token is the machine's number followed by the password's digest prefix. A failed request is
// not handled here; it reaches openMinerByGoogle, which then opens the bare address.
Task<std::string> PcHomeController::_computeHashAndConcat(std::string ip, std::string password) {
  auto round = _getRoundNum(std::move(ip));
  std::string value = co_await std::move(round);
  co_return value + passwordDigestPrefix(password);
}

Task<std::string> PcHomeController::_getRoundNum(std::string ip) {
  auto life = _life;
  std::string failure;
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = "http://" + ip + (_machineWebPort == 80 ? "" : ":" + std::to_string(_machineWebPort)) +
                  "/get_auth.cgi?num=" + std::to_string(Clock::current().nowMs());
    request.timeout = std::chrono::seconds(5);
    auto sent = guarded(MainLoopHttp::send(std::move(request)), life);
    const auto response = co_await sent;
    // Caught just below, so a bad status and a failed connection reach the caller under the same
    // prefix.
    if (response.status != 200) throw std::runtime_error(fmt::format("获取随机数失败，状态码: {}", response.status));
    co_return parseRoundNumBody(response.body);
  } catch (const std::exception& e) {
    // Keeps a cancellation from being reworded as the ordinary runtime_error thrown below.
    passCancellation(life);
    failure = e.what();
  }
  throw std::runtime_error("获取随机数时发生错误: " + failure);
}

// Reports an invalid address, a missing screen and a refusing handler with the same error, so
// callers need only one failure path.
Task<void> PcHomeController::_launchMinerExternalUrl(std::string url) {
  auto life = _life;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) throw std::runtime_error("无法打开 " + url);
  auto screen = _screen.lock();
  if (!screen) throw std::runtime_error("无法打开 " + url);
  auto opening = guarded(screen->openUri(url), life);
  screen.reset();
  if (!co_await opening) throw std::runtime_error("无法打开 " + url);
}

}  // namespace quelt
