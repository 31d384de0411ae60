#pragma once
// What the schedule jobs need of the fleet controller: whether a scan runs,
// and its batch command operation. The fleet controller registers itself
// in the registry under this type; tests register a fake.

#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/task.h"

namespace quelt {

class ScheduledCommandSink {
 public:
  virtual ~ScheduledCommandSink() = default;
  virtual bool isScanning() const = 0;
  // Sends the commands to the machines as one batch (the simple-command
  // batch of the fleet page); showSnackBar false runs it without a summary.
  virtual Task<void> multiCommonAction(std::vector<ScanIpModel> machines, std::vector<std::string> cmdList,
                                       bool showSnackBar = true) = 0;
};

}  // namespace quelt
