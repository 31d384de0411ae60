/*
 * Builds the text form of a monitor-log run, with the start time as local wall-clock time, or
 * "null" when it is not set.
 */
#include "core/model/monitor_log_model.h"

#include <ctime>

#include <fmt/format.h>

namespace quelt {

std::string MonitorLogModel::toString() const {
  std::string start = "null";
  if (startDate) {
    std::time_t t = std::chrono::system_clock::to_time_t(*startDate);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as 2024-01.
    start = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return record::TextForm("MonitorLogModel")
      .add("monitoringCycle", monitoringCycle)
      .add("executionFrequency", executionFrequency)
      .add("selectedMachineIPs", selectedMachineIPs)
      .add("startDate", start)
      .str();
}

}  // namespace quelt
