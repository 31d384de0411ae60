#pragma once
// The state of the compact machine detail page: every stored value of one
// record, in the order of its map form, and a re-read of the machine over
// its command port that shows the new values and the raw answer and stores
// the new record in place of the old one. A read that ends after the page
// closed changes and stores nothing.

#include <sigc++/sigc++.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/model/machine_log_model.h"
#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/platform/task.h"

namespace quelt {

class MachineDetailController : public std::enable_shared_from_this<MachineDetailController> {
 public:
  static constexpr int kPort = 4028;
  static constexpr int kResponseTimeoutMs = 3000;
  static constexpr int kConnectTimeoutMs = 1000;

  // Create with make_shared: a running read keeps the state alive.
  MachineDetailController(MachineLogModel record, std::shared_ptr<CompactScreen> screen);
  ~MachineDetailController();

  const MachineLogModel& record() const { return _record; }
  const nlohmann::ordered_json& machineMap() const { return _machineMap; }
  const std::string& originLog() const { return _originLog; }
  bool canRefresh() const { return _canRefresh; }
  bool closed() const { return _closed; }
  // After any of the three above changed.
  sigc::signal<void()>& signalChanged() { return _changed; }

  // The value of a line as the list shows it: local time for "updateAt",
  // "null" for an absent value, the text itself otherwise. Empty means the
  // line shows the key alone.
  static std::string lineText(const std::string& key, const nlohmann::ordered_json& value);
  // The value's own text form (for "updateAt" the plain number).
  static std::string valueText(const nlohmann::ordered_json& value);
  // The lines in map order: key and line text.
  std::vector<std::pair<std::string, std::string>> lines() const;

  // A tap on a line's value: the "内容" alert with the value.
  void onValueTapped(const std::string& key);
  Task<void> refreshMachineLog();
  // The page was closed (its back button).
  void close();

 private:
  MachineLogModel _record;  // the record it was opened with, never replaced
  nlohmann::ordered_json _machineMap;
  std::string _originLog;
  bool _canRefresh = true;
  bool _closed = false;
  std::shared_ptr<CompactScreen> _screen;
  sigc::signal<void()> _changed;
};

}  // namespace quelt
