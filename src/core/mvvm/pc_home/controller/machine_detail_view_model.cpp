/*
 * Loads one stored record, keeps it both as a model and as a JSON map for the formatted lines, and
 * can overlay it with the text of a live read. _doInit has to succeed once before requestRaw does
 * anything, since the live read starts from the stored model. Both are coroutines that may outlast
 * the object, so each copies the shared _alive flag first and tests it before touching members
 * after a wait. State changes end in _changed, which tells the view to repaint.
 */
#include "core/mvvm/pc_home/controller/machine_detail_view_model.h"

#include <chrono>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_constant.h"
#include "core/utils/hi_utils.h"
#include "core/utils/loading/loading.h"
#include "core/utils/log/logger.h"

namespace quelt {

using namespace std::chrono_literals;

MachineDetailViewModel::MachineDetailViewModel(std::int64_t logId, std::shared_ptr<PcHomeController> controller,
                                               Reader read, LiveRead live)
    : _logId(logId), _controller(std::move(controller)), _read(std::move(read)), _live(std::move(live)) {
  if (!_read) _read = [](std::int64_t id) { return backend::selectMachineLogById(id); };
  if (!_live) {
    std::weak_ptr<PcHomeController> weak = _controller;
    _live = [weak](MachineLogModel stored) -> Task<std::string> {
      auto c = weak.lock();
      // The locked pointer lives in the coroutine and holds the controller through the read. If
      // the controller is already gone, the empty answer is shown as a failed read.
      if (!c) co_return std::string();
      auto read = HiConstant::isAntminer(stored.machineType) ? c->getNewMachineDetailAntminer(std::move(stored))
                                                             : c->getNewMachineDetail(std::move(stored));
      co_return co_await std::move(read);
    };
  }
}

// Coroutines still waiting hold their own copy of the pointer and see false when they resume.
MachineDetailViewModel::~MachineDetailViewModel() { *_alive = false; }

Task<void> MachineDetailViewModel::_doInit() {
  auto alive = _alive;
  logger().info("查询数据  " + std::to_string(_logId));
  std::optional<MachineLogModel> found;
  std::string failure;
  try {
    auto read = _read(_logId);
    found = co_await read;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!*alive) co_return;
  if (!found) {
    // Gone meanwhile (a scan deleted the place's records): a repeated read
    // keeps what is shown; the first one ends the spinner on an empty body.
    logger().info("查询数据失败  " + std::to_string(_logId) + " " + failure);
    if (!_isLoading) co_return;
    _isLoading = false;
    _changed.emit();
    co_return;
  }
  _model = std::move(found);
  // Derived from the model just stored; the two must change together, as lines() reads only the
  // map.
  _machineMap = _model->toJson();
  _isLoading = false;
  _changed.emit();
}

Task<void> MachineDetailViewModel::requestRaw() {
  auto alive = _alive;
  if (!_model) co_return;
  Loading::show();
  try {
    // The reader takes its model by value, so a _doInit that replaces _model during the wait does
    // not disturb it.
    auto live = _live(*_model);
    std::string text = co_await std::move(live);
    if (!text.empty())
      Loading::success(1000ms);
    else
      Loading::error(lookupText("请重试"));
    // The overlay is answered even when the sheet has gone; only the members need the object
    // alive. An empty answer clears older raw text, which brings back the formatted view.
    if (*alive) {
      _rawText = std::move(text);
      _changed.emit();
    }
  } catch (const std::exception& e) {
    logger().info(std::string("获取机器最新数据出现异常: ") + e.what());
  }
  // Placed after the try block so that the overlay goes away on success and on an exception alike;
  // co_await is not allowed inside a catch handler.
  auto dismissed = Loading::dismiss(500ms);
  co_await std::move(dismissed);
}

void MachineDetailViewModel::showFormat() {
  if (_rawText.empty()) return;
  _rawText.clear();
  _changed.emit();
}

MachineDetailViewModel::Line MachineDetailViewModel::lineOf(const std::string& key,
                                                            const nlohmann::ordered_json& value) {
  Line line;
  line.key = key;
  if (value.is_null()) {
    line.text = ": null";
    line.tapText = "null";
    return line;
  }
  line.tapText = value.is_string() ? value.get<std::string>() : value.dump();
  std::string shown = line.tapText;
  // Only the shown text is turned into a date; tapText has already kept the number.
  if (key == "updateAt" && value.is_number_integer()) shown = HiUtils::formatTimestamp(value.get<std::int64_t>());
  line.text = shown.empty() ? "" : ": " + shown;
  return line;
}

std::vector<MachineDetailViewModel::Line> MachineDetailViewModel::lines() const {
  std::vector<Line> out;
  // ordered_json iterates in insertion order, so the lines follow the order in which toJson adds
  // its fields.
  for (auto it = _machineMap.begin(); it != _machineMap.end(); ++it) out.push_back(lineOf(it.key(), it.value()));
  return out;
}

}  // namespace quelt
