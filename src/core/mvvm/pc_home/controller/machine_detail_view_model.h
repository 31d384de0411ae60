#pragma once
// The state behind the machine-detail sheet: the stored record of one
// machine, field by field, and the raw answers of its last live read. No
// widgets here: the sheet shows what this holds and repaints on `changed`.

#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/machine_log_model.h"
#include "core/platform/task.h"

namespace quelt {

class PcHomeController;

class MachineDetailViewModel {
 public:
  // Reads one record on the database thread; fails when no record has the id.
  using Reader = std::function<Completion<MachineLogModel>(std::int64_t id)>;
  // A live read of the machine: its raw answers, "" when it gave none.
  using LiveRead = std::function<Task<std::string>(MachineLogModel stored)>;

  // The defaults read through the fleet controller.
  MachineDetailViewModel(std::int64_t logId, std::shared_ptr<PcHomeController> controller, Reader read = {},
                         LiveRead live = {});
  ~MachineDetailViewModel();

  // One line of the formatted view.
  struct Line {
    std::string key;
    // ": " and the value's text, "" when that text is empty; ": null" for none.
    std::string text;
    // What a tap on the value shows (the stored number for "updateAt").
    std::string tapText;
  };

  std::int64_t logId() const { return _logId; }
  bool isLoading() const { return _isLoading; }
  const std::optional<MachineLogModel>& model() const { return _model; }
  const nlohmann::ordered_json& machineMap() const { return _machineMap; }
  const std::string& rawText() const { return _rawText; }
  bool showsRaw() const { return !_rawText.empty(); }
  std::vector<Line> lines() const;
  static Line lineOf(const std::string& key, const nlohmann::ordered_json& value);

  // Reads the stored record (at the start, and whenever the sheet's region
  // repaints); only the first read shows the spinner.
  Task<void> _doInit();
  // "RAW": reads the machine live behind the loading overlay.
  Task<void> requestRaw();
  // "Format": back to the stored fields.
  void showFormat();

  sigc::signal<void()>& signalChanged() { return _changed; }

 private:
  std::int64_t _logId;
  std::shared_ptr<PcHomeController> _controller;
  Reader _read;
  LiveRead _live;
  bool _isLoading = true;
  std::optional<MachineLogModel> _model;
  nlohmann::ordered_json _machineMap = nlohmann::ordered_json::object();
  std::string _rawText;
  sigc::signal<void()> _changed;
  // Reads that end after the sheet went touch nothing.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quelt
