#pragma once
// The LED pollers of an IP change: while the operator lights the LEDs of the
// selected machines one after the other, each poller goes round its slice of
// machines asking for the LED state; a machine found lit is switched off
// again, taken out of the slice and reported.
//
// The pollers of one listening run are coroutine loops on one worker thread,
// named "Isolate-1" to "Isolate-k" in slice order. Each speaks the small
// protocol of two-element lists:
//   [2, port]   at its start: the name on which it takes "stop"
//   [0, ip]     that machine was found lit (its LED is already off)
//   [1, name]   it has ended (its slice is done, or it was stopped)
// and to the worker ["stop", port] ends that poller after the machine it is
// polling.

#include <chrono>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/worker.h"

namespace quelt {

inline constexpr int kLedFoundLit = 0;
inline constexpr int kLedPollerEnded = 1;
inline constexpr int kLedPollerPort = 2;
inline constexpr const char* kLedPollerStop = "stop";

struct ChangeIpLedOptions {
  int responseTimeoutMs = 3000;
  int connectTimeoutMs = 1000;
  std::chrono::milliseconds pause{50};  // after each machine
};

// The name of the poller of slice i (counted from 0).
std::string ledPollerName(std::size_t slice);

// The LED query of a machine, and whether its answer's LED value means lit:
// a Z83 shows 170, every other controller 1.
std::string ledPollCommand(const std::optional<std::string>& cpuType);
bool ledValueIsLit(const std::optional<std::string>& cpuType, const std::string& value);

// The worker's entry: one poller per slice, all on the worker's context; the
// entry ends when every poller has ended.
asio::awaitable<void> changeIpLedIsolateEntry(WorkerContext& ctx, std::vector<std::vector<ScanIpModel>> slices,
                                              ChangeIpLedOptions options = {});

}  // namespace quelt
