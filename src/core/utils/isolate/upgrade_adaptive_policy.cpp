/*
 * Steers how many HTTP uploads run at once by measured throughput, and sorts an upgrade session's
 * machines. Progress reports add up in record() until a window closes; its in-flight count and
 * rate are the inputs onWindow() takes. That climbs while throughput keeps growing, then locks for
 * good. Both classes carry state between calls, while the free functions just build new lists from
 * their arguments.
 */
#include "core/utils/isolate/upgrade_adaptive_policy.h"

#include <algorithm>
#include <numeric>

namespace quelt {

int UpgradeAdaptivePolicy::onWindow(int inFlight, double mbps) {
  if (_locked) return _current;
  // A window with idle permits says nothing about what more uploads would do.
  if (inFlight < _current) return _current;
  // Skipped windows leave earlier samples in place, so the two averaged windows need not be
  // adjacent.
  _samples.push_back(mbps);
  if (static_cast<int>(_samples.size()) < windowsPerDecision) return _current;
  const double mean = std::accumulate(_samples.begin(), _samples.end(), 0.0) / static_cast<double>(_samples.size());
  _samples.clear();
  if (!_best) {
    _best = mean;
    return _raise();
  }
  // With a best of 100 Mbps at 5 permits, a mean of 120 raises to 7, while 110 falls back to 3 and
  // locks.
  if (mean >= *_best * (1.0 + gainThreshold)) {
    _best = mean;
    if (_current < max) return _raise();
    _locked = true;
    return _current;
  }
  _current = _previous;
  _locked = true;
  return _current;
}

std::optional<int> UpgradeAdaptivePolicy::onWindowChange(int inFlight, double mbps) {
  const int before = _current;
  const int after = onWindow(inFlight, mbps);
  if (after == before) return std::nullopt;
  return after;
}

int UpgradeAdaptivePolicy::_raise() {
  _previous = _current;
  _current = std::clamp(_current + step, initial, max);
  if (_current == _previous) _locked = true;
  return _current;
}

std::optional<UpgradeThroughputWindow::Window> UpgradeThroughputWindow::record(const std::string& ip,
                                                                               std::int64_t sent, std::int64_t total,
                                                                               std::int64_t nowMs) {
  if (total < minFileBytes) return std::nullopt;
  auto [it, fresh] = _lastSent.try_emplace(ip, 0);
  // Reports carry running totals, so only the growth counts: 300 after 200 adds 100. A lower total
  // adds nothing but becomes the new mark.
  if (sent > it->second) _windowBytes += sent - it->second;
  it->second = sent;
  if (_windowStartMs == 0) {
    _windowStartMs = nowMs;
    return std::nullopt;
  }
  const std::int64_t elapsed = nowMs - _windowStartMs;
  if (elapsed < minWindowMs) return std::nullopt;
  Window w;
  w.bytes = _windowBytes;
  w.elapsedMs = elapsed;
  // Bits per millisecond divided by 1000 give Mbps: 6,250,000 bytes in 5000 ms are 10.
  w.mbps = static_cast<double>(_windowBytes) * 8.0 / static_cast<double>(elapsed) / 1000.0;
  w.inFlight = inFlight();
  // The marks in _lastSent stay, so the next window counts only newly sent bytes.
  _windowBytes = 0;
  _windowStartMs = nowMs;
  return w;
}

void UpgradeThroughputWindow::reset() {
  _lastSent.clear();
  _windowBytes = 0;
  _windowStartMs = 0;
}

UpgradeGroups splitUpgradeGroups(const std::vector<ScanIpModel>& machines) {
  UpgradeGroups groups;
  for (const auto& m : machines) {
    const bool antminer = m.machineType && (*m.machineType == "antminer" || *m.machineType == "蚂蚁矿机");
    // A machine lacking both fields lands in the TCP group.
    const bool z83 = m.cpuType && m.cpuType->find("Z83") != std::string::npos;
    (antminer || z83 ? groups.http : groups.tcp).push_back(m);
  }
  return groups;
}

std::vector<ScanIpModel> selectAutoRetryMachines(const std::map<std::string, ScanIpModel>& machinesByIp,
                                                 const std::vector<std::pair<std::string, std::string>>& statusByIp) {
  std::vector<ScanIpModel> out;
  for (const auto& [ip, status] : statusByIp) {
    if (status != kUpgradeStatusFailed) continue;
    // An IP listed as failed twice is returned twice.
    if (auto it = machinesByIp.find(ip); it != machinesByIp.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace quelt
