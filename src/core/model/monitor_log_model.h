#pragma once
// The run of the monitor-log schedule that is in progress.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"

namespace quelt {

struct MonitorLogModel {
  std::optional<std::int64_t> monitoringCycle;     // capture runs to make
  std::optional<std::int64_t> executionFrequency;  // seconds between two runs
  std::vector<ScanIpModel> selectedMachineIPs;
  std::optional<std::chrono::system_clock::time_point> startDate;  // shown in local time

  std::string toString() const;
};

}  // namespace quelt
