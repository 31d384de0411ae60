/*
 * Gives the selected machines new addresses. buildRows takes the selection and starts filling the
 * network inputs, listening polls the machines and numbers the rows in the order their LEDs are
 * reported lit, and saving sends commands for the rows that have a target address. Results arrive
 * late, so two counters decide whether they still count: _run changes when polling starts or ends,
 * _page when the rows are built or reset. The owner supplies the selection, the questions, the
 * redraws and the sending.
 */
#include "core/mvvm/pc_home/controller/change_ip_session.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/mvvm/pc_home/controller/grid_row_targets.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/file_job_thread.h"
#include "core/platform/errors.h"
#include "core/utils/hi_constant.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"
#include "core/utils/parse_ip_utils.h"

namespace quelt {

namespace {

// Starting and stopping to listen touch all three regions, so both redraw the whole page.
const std::vector<std::string> kAllRegions{"change_ip_settings_inputs", "change_ip_settings_buttons",
                                           "change_ip_settings_grid"};

// The port is the fixed command port and not taken from the row. targetIp stays unset;
// changeIpSave fills it in.
ScanIpModel targetOf(const ChangeIpModel& row) {
  ScanIpModel m;
  m.ip = row.ip;
  m.port = ParseIpUtils::kCommandPort;
  m.mask = row.mask;
  m.gateway = row.gateway;
  m.cpuType = row.cpuType;
  m.machineType = row.machineType;
  return m;
}

}  // namespace

ChangeIpSession::ChangeIpSession(ChangeIpSessionOwner& owner, CancelToken life)
    : _owner(owner), _life(std::move(life)) {
  // The range must be one of the segment forms: without it no machine could
  // get an address.
  _form.add(_range, {[](const std::string& t) -> std::optional<std::string> {
                       // The empty check comes first, so a blank field is reported as required and
                       // not as malformed.
                       if (t.empty()) return lookupText("该字段为必填项");
                       if (auto key = HiUtils::validatorSegment(t)) return lookupText(*key);
                       return std::nullopt;
                     }});
  // Typed network settings are used only with the manual flag, and then
  // each must be one address.
  auto networkRule = [this](const std::string& t) -> std::optional<std::string> {
    // With the flag off, whatever the four inputs hold passes, even when empty.
    if (!_manualNetwork.get()) return std::nullopt;
    if (t.empty()) return lookupText("该字段为必填项");
    if (!isIpv4Address(t)) return std::string("e.g. 192.168.3.1");
    return std::nullopt;
  };
  for (TextHolder* input : {&_mask, &_gateway, &_dns1, &_dns2}) _form.add(*input, {networkRule});
  _pollerEntry = [](WorkerContext& ctx, std::vector<std::vector<ScanIpModel>> slices) {
    return changeIpLedIsolateEntry(ctx, std::move(slices));
  };
}

// Polling has to end with the session, as the message handler holds a pointer to it.
ChangeIpSession::~ChangeIpSession() { _endPollers(); }

std::vector<ChangeIpModel> ChangeIpSession::_rowsFromSelection() const {
  std::vector<ChangeIpModel> rows;
  for (const auto& row : _owner.changeIpSelectedRows()) rows.push_back(changeIpRowFromGridRow(row));
  return rows;
}

// ---------------------------------------------------------------------------
// Opening the page and its inputs

void ChangeIpSession::buildRows() {
  // Raised before the new read starts, so a read begun for an earlier page is dropped when it
  // arrives.
  ++_page;
  _rows = _rowsFromSelection();
  // Detached: the rows are ready at once, and the inputs fill in when the read finishes.
  detachTask(fetchIPSettings(), "change-ip network inputs");
}

Task<void> ChangeIpSession::fetchIPSettings() {
  auto life = _life;
  const auto page = _page;
  // Copied because the job runs on the file thread and must not reach into the session there.
  auto read = _network.local;
  auto localRead = guarded(FileJobThread::shared().post([read] { return read ? read() : LocalNetworkSettings{}; }), life);
  auto local = co_await localRead;
  if (page != _page) co_return;  // the page closed meanwhile
  _mask.setText(local.mask);
  _gateway.setText(local.gateway);
  // The DNS read starts only once the mask and gateway are in and the page is known to be the
  // same.
  auto dns = fetchDNS();
  co_await std::move(dns);
}

Task<void> ChangeIpSession::fetchDNS() {
  auto life = _life;
  const auto page = _page;
  const std::string path = _network.resolvConfPath;
  auto fileRead = guarded(FileJobThread::shared().post([path] { return readResolvConf(path); }), life);
  auto conf = co_await fileRead;
  if (page != _page) co_return;
  // A missing file, a read error and an empty server list each get a log line and leave both DNS
  // inputs untouched.
  if (!conf.exists) {
    logger().info("/etc/resolv.conf 文件不存在。");
    co_return;
  }
  if (conf.error) {
    logger().info("从 /etc/resolv.conf 检索 DNS 时出错: " + *conf.error);
    co_return;
  }
  if (conf.servers.empty()) {
    logger().info("在 /etc/resolv.conf 中未找到 DNS 服务器。");
    co_return;
  }
  const std::string& first = conf.servers[0];
  // A single server fills both inputs; with two or more, the first two are used.
  const std::string& second = conf.servers.size() > 1 ? conf.servers[1] : conf.servers[0];
  _dns1.setText(first);
  _dns2.setText(second);
  logger().info("DNS 1: " + first);
  logger().info("DNS 2: " + second);
}

void ChangeIpSession::setUseDefaultMachineGateway(bool manual) {
  _manualNetwork.set(manual);
  _owner.changeIpUpdate({"change_ip_settings_inputs"});
}

// ---------------------------------------------------------------------------
// Listening

Task<void> ChangeIpSession::changeIpListenStart() {
  if (_listening) co_return;  // the page offers Stop meanwhile
  // Checked before any state changes, so refused inputs leave the page as it was.
  if (!_form.validate()) co_return;
  _listening = true;
  logger().info("更换IP监听开始, 将Dialog的表单改为[不可]编辑状态");
  _owner.changeIpUpdate(kAllRegions);

  std::vector<ScanIpModel> targets;
  for (const auto& row : _rows) {
    // A row with an order was already found in an earlier listen and keeps its number, so it is
    // not polled again.
    if (row.order) continue;
    if (HiConstant::shouldSkipOrvaneOnlyUiCommand(row.machineType)) {
      logger().info("[change-ip-listen] skip ip=" + row.ip.value_or("") +
                    " machineType=" + row.machineType.value_or(""));
      continue;
    }
    targets.push_back(targetOf(row));
  }
  // The page already shows the listening state, and with no poller started no end message would
  // ever reset it, so it is undone here.
  if (targets.empty()) {
    _listening = false;
    logger().info("[change-ip-listen] no orvane targets after filter, abort");
    _owner.changeIpUpdate(kAllRegions);
    co_return;
  }
  // One slice per target up to the owner's limit, and at least one: 10 targets with a limit of 4
  // give 4 slices, 2 targets give 2, and a limit of 0 gives 1.
  const auto k = std::max<std::int64_t>(
      1, std::min<std::int64_t>(static_cast<std::int64_t>(targets.size()), _owner.changeIpPollerLimit()));
  logger().info(fmt::format("准备启动多线程去获取灯光信息 - 需要拆分为 {} 个分片", k));
  _multiWhilePingAction(HiUtils::splitList(targets, k));
}

void ChangeIpSession::_multiWhilePingAction(std::vector<std::vector<ScanIpModel>> slices) {
  _runStart = std::chrono::steady_clock::now();
  const auto run = ++_run;
  // Must be read before the slices are moved into the worker's function below. It is the number of
  // end messages to wait for.
  _running = slices.size();
  // The worker gets its own copy of the entry and the slices and does not use the session; only
  // the message handler does, after checking that the session is still alive.
  auto entry = _pollerEntry;
  auto life = _life;
  _pollers = WorkerHandle::start(
      "Isolate",
      [entry, slices = std::move(slices)](WorkerContext& ctx) mutable { return entry(ctx, std::move(slices)); },
      [this, run, life](const Message& m) {
        if (!life.isCancelled()) _onPollerMessage(run, m);
      });
}

void ChangeIpSession::_onPollerMessage(std::uint64_t run, const Message& m) {
  // A report of a stopped or saved run would number the rows built since.
  if (run != _run) return;
  // Messages are pairs of a kind and a value. Pairs that fit no case below, and all other shapes,
  // are only logged.
  if (m.is_array() && m.size() == 2 && m[0].is_number_integer()) {
    const int kind = m[0].get<int>();
    if (kind == kLedFoundLit && m[1].is_string()) {
      _parseLedStatusResult(m[1].get<std::string>());
      return;
    }
    if (kind == kLedPollerEnded) {
      // Each ended poller lowers the count and only the last one goes on: with 4 slices, the first
      // three messages return here.
      if (_running > 0) --_running;
      if (_running > 0) return;
      _endPollers();
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _runStart).count();
      logger().info(fmt::format("计算完毕 整体结束, 已经kill所有线程. 耗时: [{}]", ms));
      _changeIpListenOver();
      return;
    }
    if (kind == kLedPollerPort && m[1].is_string()) {
      logger().info("收到 循环指令线程的sendPort");
      // Kept so that _endPollers can address its stop message to each poller.
      _workerPorts.push_back(m[1].get<std::string>());
      return;
    }
  }
  logger().info("无效的消息类型: " + m.dump());
}

void ChangeIpSession::_parseLedStatusResult(const std::string& ip) {
  if (_rows.empty()) return;
  std::vector<ScanIpModel> addresses;
  // A range that cannot be expanded leaves the list empty; the row is still numbered but gets an
  // empty target.
  try {
    addresses = ParseIpUtils::parseIpSegment(_range.text());
  } catch (const std::exception& e) {
    logger().info(std::string("[change-ip-listen] range not expanded: ") + e.what());
  }
  logger().info("找到亮灯的IP: " + ip);
  std::int64_t m = 0;
  // Rows without an order count as 0, so the first machine found becomes number 1.
  for (const auto& row : _rows) m = std::max(m, row.order.value_or(0));
  logger().info(fmt::format("Change IP Parse LED Status - 当前最大Order: {}", m));
  for (auto& row : _rows) {
    if (row.ip != ip) continue;
    row.order = m + 1;
    row.led = "on";
    // The highest order so far is also the index of the next free address. With orders 1 and 2
    // given out, the new row becomes 3 and takes addresses[2]; if the range holds only two
    // addresses, the target is empty and saving passes the row over.
    row.targetIp = static_cast<std::int64_t>(addresses.size()) > m
                       ? addresses[static_cast<std::size_t>(m)].ip.value_or("")
                       : std::string();
    logger().info("Change IP Parse LED Status - Element IP: " + ip);
    logger().info(fmt::format("Change IP Parse LED Status - Element Order: {}", *row.order));
  }
  // Numbered rows come first in ascending order. Two unnumbered rows compare as equal, and the
  // stable sort keeps them in their previous order.
  std::stable_sort(_rows.begin(), _rows.end(), [](const ChangeIpModel& a, const ChangeIpModel& b) {
    if (a.order && b.order) return *a.order < *b.order;
    return a.order.has_value() && !b.order.has_value();
  });
  _owner.changeIpUpdate({"change_ip_settings_grid"});
}

// The normal end: unlike changeIpListenStop it leaves the rows alone, so the orders and targets
// found are there to be saved.
void ChangeIpSession::_changeIpListenOver() {
  _listening = false;
  _workerPorts.clear();
  _pollers.reset();
  _owner.changeIpUpdate({"change_ip_settings_buttons", "change_ip_settings_inputs"});
}

void ChangeIpSession::_endPollers() {
  // Raised first, so messages still under way from the old run are ignored. That happens even when
  // no poller is running, which makes repeated calls harmless.
  ++_run;
  if (_pollers) {
    // The stop messages travel through the handle, so they go out before it is disposed.
    for (const auto& port : _workerPorts) _pollers->send(Message::array({kLedPollerStop, port}));
    _pollers->dispose();
  }
  _workerPorts.clear();
  _pollers.reset();
  _running = 0;
}

void ChangeIpSession::changeIpListenStop() {
  _listening = false;
  // Stopping discards the result: the rows are rebuilt from the current selection, without the
  // orders and targets given while listening.
  _rows = _rowsFromSelection();
  _endPollers();
  logger().info("更换IP监听结束, 将Dialog的表单改为[可]编辑状态");
  _owner.changeIpUpdate(kAllRegions);
}

// ---------------------------------------------------------------------------
// Saving

Task<void> ChangeIpSession::changeIpSave() {
  auto life = _life;
  if (!_form.validate()) co_return;
  auto asked = guarded(_owner.changeIpConfirm(ConfirmRequest{"提示", "修改后机器会自动进行重启", "确定", "取消", true}), life);
  // A refusal ends the save with nothing changed, and polling, if under way, goes on.
  if (!co_await asked) co_return;

  std::vector<std::string> ips;
  for (const auto& row : _rows)
    if (row.ip && !row.ip->empty()) ips.push_back(*row.ip);
  OperationLog::record("CHANGE_IP", ips);

  std::vector<ScanIpModel> targets;
  for (const auto& row : _rows) {
    // Leaves out rows that were not found lit and those for which the range had no address left.
    if (!row.targetIp || row.targetIp->empty()) continue;
    auto t = targetOf(row);
    t.targetIp = row.targetIp;
    targets.push_back(std::move(t));
  }
  // With several rows and no targets, nothing tells which row a typed address would belong to, so
  // listening has to come first.
  if (targets.empty() && _rows.size() >= 2) {
    _owner.changeIpAlert("提示", "无IP数据");
    co_return;
  }
  // A single row needs no listening: if the range passes isIpType1, its text becomes the target
  // directly, after a second question.
  if (targets.empty() && _rows.size() == 1 && ParseIpUtils::isIpType1(_range.text())) {
    _rows[0].targetIp = _range.text();
    auto t = targetOf(_rows[0]);
    t.targetIp = _rows[0].targetIp;
    targets.push_back(std::move(t));
    _owner.changeIpUpdate({"change_ip_settings_grid"});
    auto single = guarded(_owner.changeIpConfirm(ConfirmRequest{"注意", "仅仅改这一条数据吗?", "确定", "取消", false}), life);
    if (!co_await single) {
      logger().info("选择取消, 整体结束. ");
      co_return;
    }
  }

  logger().info("更换IP 保存日志:");
  for (const auto& t : targets)
    logger().info("要保存的数据 old IP: " + t.ip.value_or("") + " -> target IP: " + t.targetIp.value_or(""));
  logger().info("掩码: " + _mask.text());
  logger().info("网关: " + _gateway.text());
  logger().info("dns1: " + _dns1.text());
  logger().info("dns2: " + _dns2.text());

  // Polling ends before the commands go out, so no further LED report can renumber the rows.
  _endPollers();
  _listening = false;
  _owner.changeIpUpdate({"change_ip_settings_buttons"});

  // The restart stands last, after the settings. The [%ip%] mark is handed on as it is, because
  // one command list serves all targets and each target carries its own address.
  std::vector<std::string> commands{
      "ascset|0,dns," + _dns1.text() + "," + _dns2.text(),
      "ascset|0,ip,s,[%ip%]," + _mask.text() + "," + _gateway.text(),
      "ascset|0,reboot,1",
  };
  // The batch takes the flag as it is now; it is cleared right after.
  _owner.changeIpSendBatch(std::move(commands), std::move(targets), _manualNetwork.get());

  _manualNetwork.set(false);
  // Only the range is emptied; mask, gateway and DNS keep their texts for another save.
  _range.clear();
  _owner.changeIpUpdate({"change_ip_settings_inputs"});
}

// ---------------------------------------------------------------------------
// Closing

void ChangeIpSession::closeReset() {
  _endPollers();
  // Makes a network read still under way count as outdated; otherwise it would refill the inputs
  // cleared below.
  ++_page;
  for (TextHolder* input : {&_range, &_mask, &_gateway, &_dns1, &_dns2}) input->clear();
  _form.reset();
  _rows.clear();
  _listening = false;
  _manualNetwork.set(false);
}

void ChangeIpSession::close() {
  // Ends polling only. Rows, inputs and _page stay as they are, so a pending network read may
  // still fill its fields, unlike after closeReset.
  _endPollers();
  _listening = false;
}

}  // namespace quelt
