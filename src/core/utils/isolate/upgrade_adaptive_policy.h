#pragma once
// The pure parts of an upgrade session: how many HTTP uploads may run at once
// (raised while the measured throughput keeps growing), the throughput
// windows it is fed with, the split of the machines into the HTTP and TCP
// groups, and the choice of machines for the one automatic retry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/scan_ip_model.h"

namespace quelt {

class UpgradeAdaptivePolicy {
 public:
  static constexpr int initial = 3;
  static constexpr int max = 15;
  static constexpr int step = 2;
  static constexpr int windowsPerDecision = 2;
  static constexpr double gainThreshold = 0.15;
  // Only sessions with this many HTTP machines or more get a policy: with
  // fewer, three uploads at once already take them all.
  static constexpr std::size_t minHttpMachines = 4;

  static bool appliesTo(std::size_t httpMachines) { return httpMachines >= minHttpMachines; }

  UpgradeAdaptivePolicy() = default;

  // One throughput window: the uploads in flight and their aggregate rate in
  // Mbps. Gives the permitted number of uploads from now on.
  int onWindow(int inFlight, double mbps);

  // As onWindow, but gives the number only when it differs from the one in
  // force before this window: the one to send to the worker. (Compared with
  // `previous` instead, the fall-back 7 -> 5 would look like no change, since
  // `previous` is 5 then, and the worker would stay at 7.)
  std::optional<int> onWindowChange(int inFlight, double mbps);

  int current() const { return _current; }
  int previous() const { return _previous; }
  bool locked() const { return _locked; }
  std::optional<double> best() const { return _best; }

 private:
  int _raise();

  int _current = initial;
  int _previous = 0;
  bool _locked = false;
  std::optional<double> _best;
  std::vector<double> _samples;
};

// The aggregate upload rate of a session, measured over windows of at least
// 5000 ms from the progress of uploads of files of at least 1,000,000 bytes
// (smaller files end before a window could say anything).
class UpgradeThroughputWindow {
 public:
  static constexpr std::int64_t minWindowMs = 5000;
  static constexpr std::int64_t minFileBytes = 1'000'000;

  struct Window {
    double mbps = 0;
    std::int64_t bytes = 0;
    std::int64_t elapsedMs = 0;
    int inFlight = 0;  // uploads that reported progress and have no result yet
  };

  // One progress report of an upload; gives a window when this report closes
  // one (and then starts the next).
  std::optional<Window> record(const std::string& ip, std::int64_t sent, std::int64_t total, std::int64_t nowMs);
  // The machine's upload has its result: it is no longer in flight.
  void release(const std::string& ip) { _lastSent.erase(ip); }
  void reset();

  int inFlight() const { return static_cast<int>(_lastSent.size()); }

 private:
  std::map<std::string, std::int64_t> _lastSent;
  std::int64_t _windowBytes = 0;
  std::int64_t _windowStartMs = 0;  // 0: not started
};

struct UpgradeGroups {
  std::vector<ScanIpModel> http;  // Antminer and Z83 machines
  std::vector<ScanIpModel> tcp;   // every other machine
};

// A machine goes to the HTTP group when its machine type is exactly
// "antminer" or "蚂蚁矿机" or its chip type contains "Z83"; both groups keep
// the input order.
UpgradeGroups splitUpgradeGroups(const std::vector<ScanIpModel>& machines);

inline constexpr const char* kUpgradeStatusFailed = "upgrade_status_failed";

// The stored machine of every IP whose status is failed, in the order of the
// statuses; IPs without a stored machine are skipped.
std::vector<ScanIpModel> selectAutoRetryMachines(const std::map<std::string, ScanIpModel>& machinesByIp,
                                                 const std::vector<std::pair<std::string, std::string>>& statusByIp);

}  // namespace quelt
