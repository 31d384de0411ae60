/*
 * Keeps one machine record as an ordered map and renders it as text lines, until a re-read of the
 * machine over TCP replaces the map. The read takes _canRefresh, awaits the answer, publishes the
 * parsed map and the raw answer through _changed, and then saves. close() sets _closed, which the
 * read tests at its start and again after the wait for the answer.
 */
#include "core/mvvm/home/controllers/machine_detail_controller.h"

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/service/db_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse/parse_machine_log_utils.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

MachineDetailController::MachineDetailController(MachineLogModel record, std::shared_ptr<CompactScreen> screen)
    : _record(std::move(record)), _machineMap(_record.toJson()), _screen(std::move(screen)) {
  // From here on _screen is not null, so the alerts use it without a check.
  if (!_screen) _screen = std::make_shared<NullCompactScreen>();
  logger().info("MachineDetailPage 矿机详情挂载");
}

MachineDetailController::~MachineDetailController() { close(); }

void MachineDetailController::close() {
  if (_closed) return;
  _closed = true;
  _changed.clear();
  logger().info("MachineDetailPage 矿机详情卸载");
}

std::string MachineDetailController::valueText(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string MachineDetailController::lineText(const std::string& key, const nlohmann::ordered_json& value) {
  if (key == "updateAt" && value.is_string()) {
    // Stored as the epoch milliseconds in text form.
    try {
      std::size_t used = 0;
      const std::string& text = value.get_ref<const std::string&>();
      const long long ms = std::stoll(text, &used);
      // stoll stops at the first character it can't use: "1700abc" gives 1700 with used = 4 of 7
      // characters, which is refused here and ends as an empty text. Text without a number, or
      // with one out of range, throws and ends the same way.
      if (used == text.size()) return HiUtils::formatTimestamp(ms);
    } catch (const std::exception&) {
    }
    logger().info("[formatTimestamp]出现异常 - not a number: " + value.get<std::string>());
    return "";
  }
  if (key == "updateAt" && value.is_number_integer()) return HiUtils::formatTimestamp(value.get<std::int64_t>());
  return valueText(value);
}

std::vector<std::pair<std::string, std::string>> MachineDetailController::lines() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(_machineMap.size());
  for (auto it = _machineMap.begin(); it != _machineMap.end(); ++it) out.emplace_back(it.key(), lineText(it.key(), it.value()));
  return out;
}

void MachineDetailController::onValueTapped(const std::string& key) {
  auto it = _machineMap.find(key);
  if (it == _machineMap.end()) return;
  const std::string text = valueText(*it);
  logger().info(text);
  _screen->alert(lookupText("内容"), text);
}

Task<void> MachineDetailController::refreshMachineLog() {
  auto self = shared_from_this();  // the read may outlive the page
  // The flag stays down across the wait, so a second call meanwhile returns here instead of
  // starting a parallel read.
  if (_closed || !_canRefresh) co_return;
  _canRefresh = false;
  _changed.emit();
  const std::string ip = _record.ip.value_or("");
  auto read = MainLoopTcp::sendTcpRequest(ip, kPort, "estats", kResponseTimeoutMs, kConnectTimeoutMs, true);
  std::optional<std::string> answer = co_await std::move(read);
  if (_closed) co_return;
  _canRefresh = true;
  logger().info("获得的新数据: " + answer.value_or("null"));
  if (!answer || answer->empty()) {
    _changed.emit();
    auto shown = _screen->alert(lookupText("提示"), lookupText("未连接到机器请稍后再试"));
    co_await std::move(shown);
    co_return;
  }
  MachineLogModel fresh = ParseMachineLogUtils::parse(*answer);
  // These four come from the opened record, not from the answer, so the saved row keeps its
  // identity, place and type whatever the parser filled in.
  fresh.id = _record.id;
  fresh.ip = _record.ip;
  fresh.placeId = _record.placeId;
  fresh.machineType = _record.machineType;
  _machineMap = fresh.toJson();
  _originLog = *answer;
  _changed.emit();
  // The new values are already on display; a failed save is logged and leaves them there.
  try {
    auto save = DbService::to().machineDao->saveMachineLog(fresh);
    co_await std::move(save);
  } catch (const std::exception& e) {
    logger().error(std::string("MachineDetailPage 保存新数据出现异常 ") + e.what());
  }
}

}  // namespace quelt
