#pragma once
// What the settings page needs of the fleet controller: its automatic-scan
// timer, its grid (reload, temperature unit, column titles) and its
// monitor-log schedule. The fleet controller registers itself in the
// registry under this type while it lives; tests register a fake. The
// settings controller looks it up at every use and does without it when
// none is registered.

#include <string>

#include "core/platform/refresh_regions.h"
#include "core/platform/task.h"

namespace quelt {

class FleetSettingsPort {
 public:
  virtual ~FleetSettingsPort() = default;

  // The automatic scan: a periodic timer of the places service's interval.
  virtual void startScanTimer() = 0;
  virtual void stopScanTimer() = 0;

  // Reloads the grid's shown page (search, filter and sort kept).
  virtual Task<void> refreshDataSource() = 0;
  // Rebuilds the grid's columns, so that their titles follow the language.
  virtual void bumpGridForLocale() = 0;
  // The unit shown in the temperature columns' titles, " °C " or " °F ";
  // the grid's table region repaints.
  virtual void setTempUnitLabel(const std::string& label) = 0;

  // The monitor-log schedule.
  virtual Task<void> openMonitorLogPath() = 0;
  virtual Task<void> stopMonitorLog(bool resetCycleCount) = 0;
  virtual bool monitorActive() const = 0;
  // Overall progress, 0 to 1.
  virtual double monitorLogProgress() const = 0;
  // The regions where the fleet controller raises "monitor_progress_indicator"
  // at every change of the monitor log (start, each cycle's start and end,
  // stop); none: the settings page repaints its monitor row with its tab.
  virtual RefreshRegions* monitorRegions() { return nullptr; }
};

}  // namespace quelt
