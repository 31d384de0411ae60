// The live read of one machine: its answers asked again over TCP, turned into
// a fresh record that replaces the stored one, and handed back as text.

#include <fmt/format.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse/parse_machine_log_utils.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

namespace {

// The port and time limits, in milliseconds, are shared by every request of both detail reads.
constexpr int kCommandPort = 4028;
constexpr int kAnswerTimeoutMs = 3000;
constexpr int kConnectTimeoutMs = 1000;

Task<std::optional<std::string>> ask(std::string ip, std::string command) {
  return MainLoopTcp::sendTcpRequest(std::move(ip), kCommandPort, std::move(command), kAnswerTimeoutMs,
                                     kConnectTimeoutMs, true);
}

// Throwing here lands in the catch of the calling read, which logs it and returns empty text
// before any request is sent. The reference points into stored, so callers copy it.
const std::string& storedIp(const MachineLogModel& stored) {
  if (!stored.ip || stored.ip->empty()) throw std::invalid_argument("the stored record has no IP");
  return *stored.ip;
}

// A parsed answer does not decide which machine it belongs to. These fields are copied from the
// stored record after parsing and before saving, so the save addresses the same row.
void takeIdentity(MachineLogModel& record, const MachineLogModel& stored) {
  record.ip = stored.ip;
  record.placeId = stored.placeId;
  record.id = stored.id;
  record.machineType = stored.machineType;
}

}  // namespace

// Asks for statistics, version, pools and network settings one after another. Without statistics
// it returns empty text and saves nothing; the other three may be missing, and the record is saved
// with what was read.
Task<std::string> PcHomeController::getNewMachineDetail(MachineLogModel stored) {
  // Copied before the first suspension, so the guarded requests and the catch below all use the
  // same token.
  auto life = _life;
  try {
    const std::string ip = storedIp(stored);
    auto estatsAsked = guarded(ask(ip, "estats"), life);
    const auto estats = co_await estatsAsked;
    if (!estats || estats->empty()) co_return "";
    MachineLogModel record = ParseMachineLogUtils::parse(*estats);
    takeIdentity(record, stored);
    record.rawLog = *estats;

    auto versionAsked = guarded(ask(ip, R"({"command":"version"})"), life);
    const auto version = (co_await versionAsked).value_or("");
    if (!version.empty()) {
      try {
        applyVersionAnswer(record, version);
      } catch (const std::exception& e) {
        logger().info(std::string("解析Version日志数据出现异常, 继续 - ") + e.what());
      }
    }

    auto poolsAsked = guarded(ask(ip, R"({"command":"pools"})"), life);
    const auto pools = (co_await poolsAsked).value_or("");
    PoolUsers users;
    if (!pools.empty()) {
      try {
        applyPoolsAnswer(record, pools, users);
      } catch (const std::exception& e) {
        logger().info(std::string("解析Pools日志数据出现异常, 继续 - ") + e.what());
        // Users from a half-read answer are dropped, so they reach neither the pool rules nor the
        // worker field.
        users = {};
      }
    }

    auto networkAsked = guarded(ask(ip, "ascset|0,ip"), life);
    const auto network = (co_await networkAsked).value_or("");
    if (!network.empty()) {
      // A short answer is reported through the return value, not an exception, so it is logged and
      // the read goes on.
      if (auto shortfall = applyNetworkAnswer(record, network))
        logger().info("解析IP日志数据出现异常, 继续 - " + *shortfall);
    }

    // The record is moved away here; the text below is therefore built from the raw answers. The
    // network answer is not part of that text.
    auto saved = _saveDetailAndReload(std::move(record), users);
    co_await std::move(saved);

    std::string text = "[ESTATS]\n" + *estats + "\n";
    if (!version.empty()) text += "[VERSION]\n" + version + "\n";
    if (!pools.empty()) text += "[POOLS]\n" + pools + "\n";
    co_return text;
  } catch (const std::exception& e) {
    // Runs before the log line, so if it throws, no failure is logged and no empty text is
    // returned.
    passCancellation(life);
    logger().error(std::string("获取机器详情失败: ") + e.what());
  }
  co_return "";
}

// Two requests instead of four, following the same rule: no statistics means no save. The text
// handed back is the raw statistics answer, without the section headings of the other read.
Task<std::string> PcHomeController::getNewMachineDetailAntminer(MachineLogModel stored) {
  auto life = _life;
  try {
    const std::string ip = storedIp(stored);
    auto statsAsked = guarded(ask(ip, R"({"command":"stats","new_api":true})"), life);
    const auto stats = co_await statsAsked;
    if (!stats || stats->empty()) co_return "";
    MachineLogModel record = antminerDetailRecord(*stats);
    takeIdentity(record, stored);
    record.rawLog = *stats;

    auto poolsAsked = guarded(ask(ip, R"({"command":"pools","new_api":true})"), life);
    const auto pools = (co_await poolsAsked).value_or("");
    PoolUsers users;
    if (!pools.empty()) {
      try {
        users = ParseMachineLogUtils::applyAntminerPools(record, ParseMachineLogUtils::parseAntminerPools(pools, ip),
                                                         0, 0);
      } catch (const std::exception& e) {
        logger().info(std::string("解析Pools日志数据出现异常, 继续 - ") + e.what());
        // Clears the users so that the alert step does not work with leftovers of a failed pools
        // answer.
        users = {};
      }
    }

    auto saved = _saveDetailAndReload(std::move(record), users);
    co_await std::move(saved);
    co_return *stats;
  } catch (const std::exception& e) {
    passCancellation(life);
    logger().error(std::string("获取蚂蚁机器详情失败: ") + e.what());
  }
  co_return "";
}

// The common end of both reads: alert codes, the save over the stored row,
// and the shown page again (the open detail page with it).
Task<void> PcHomeController::_saveDetailAndReload(MachineLogModel record, PoolUsers users) {
  auto life = _life;
  try {
    const AlertRules rules{_backend->triggerList(), _backend->poolList()};
    // The codes go into a local first, so an exception leaves execType and worker as they were,
    // and the record is still saved.
    auto codes = parseException(record, users, rules);
    record.execType = std::move(codes);
    record.worker = users[0];
  } catch (const std::exception& e) {
    logger().info(std::string("解析告警信息数据出现异常, 继续 - ") + e.what());
  }
  auto saved = guarded(_backend->saveMachineLog(record), life);
  // The save must finish before the page is loaded, or the reload could show the old row.
  co_await saved;
  logger().info("新数据解析完毕 : " + record.toString());
  // Page, search, sort and filter are read now, after the save, so the reload follows what the
  // user has selected in the meantime.
  auto reloaded = guarded(
      _dataSource.loadPage(_currentPage, _rowsPerPage, _searchInput.get(), _sortDir, _sortField, _activeGridFilter),
      life);
  co_await reloaded;
  _syncGridAfterLoadPage({"machine_detail_sheet_page"});
}

}  // namespace quelt
