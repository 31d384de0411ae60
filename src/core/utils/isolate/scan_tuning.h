#pragma once
// What the scan worker and the fleet controller must agree on about one run:
// the tuning values a start message carries, and the counters of the summary
// that "done" carries back. Both sides read these tables, so a value or a
// counter is named in one place only.

#include <cstdint>

#include "core/platform/worker.h"

namespace quelt {

// The time-outs and retry rule of one run. The defaults are what the fleet
// controller sends and what the worker assumes for a field a start message
// leaves out; the worker shares no memory with the main loop, so its connect
// time-out default is the start value of the process-wide one, never the
// operator's current choice.
struct ScanTuning {
  int connectTimeoutMs = 1500;
  int responseTimeoutMs = 3000;
  int retryTimes = 1;    // extra attempts for the first probe of each family
  int retryDelayMs = 500;  // pause before each extra attempt
};

struct ScanTuningField {
  const char* key;  // in the start message
  int ScanTuning::*field;
};
inline constexpr ScanTuningField kScanTuningFields[] = {
    {"scanConnectTimeoutMs", &ScanTuning::connectTimeoutMs},
    {"scanResponseTimeoutMs", &ScanTuning::responseTimeoutMs},
    {"scanRetryTimes", &ScanTuning::retryTimes},
    {"scanRetryDelayMs", &ScanTuning::retryDelayMs},
};

// The counters of a run's summary.
struct ScanCounters {
  std::int64_t completedTargets = 0, successTargets = 0, noResponseTargets = 0, orvaneTargets = 0,
               antminerTargets = 0, unknownTargets = 0, retries = 0, connectTimeouts = 0, readTimeouts = 0,
               connectionRefused = 0, unreachable = 0, socketErrors = 0, unknownFailures = 0;
};

struct ScanCounterField {
  const char* key;  // in the summary map, which keeps this order
  std::int64_t ScanCounters::*field;
};
inline constexpr ScanCounterField kScanCounterFields[] = {
    {"completedTargets", &ScanCounters::completedTargets},
    {"successTargets", &ScanCounters::successTargets},
    {"noResponseTargets", &ScanCounters::noResponseTargets},
    {"orvaneTargets", &ScanCounters::orvaneTargets},
    {"antminerTargets", &ScanCounters::antminerTargets},
    {"unknownTargets", &ScanCounters::unknownTargets},
    {"retries", &ScanCounters::retries},
    {"connectTimeouts", &ScanCounters::connectTimeouts},
    {"readTimeouts", &ScanCounters::readTimeouts},
    {"connectionRefused", &ScanCounters::connectionRefused},
    {"unreachable", &ScanCounters::unreachable},
    {"socketErrors", &ScanCounters::socketErrors},
    {"unknownFailures", &ScanCounters::unknownFailures},
};

// Writes the counters into `out` under their keys, in the table's order.
inline void writeScanCounters(const ScanCounters& c, Message& out) {
  for (const auto& [key, field] : kScanCounterFields) out[key] = c.*field;
}

// Reads the counters of a summary map; a counter that is missing or not a
// number stays 0.
inline ScanCounters readScanCounters(const Message& m) {
  ScanCounters c;
  if (!m.is_object()) return c;
  for (const auto& [key, field] : kScanCounterFields) {
    auto it = m.find(key);
    if (it != m.end() && it->is_number()) c.*field = it->get<std::int64_t>();
  }
  return c;
}

// Adds every counter of `b` to `a`.
inline void addScanCounters(ScanCounters& a, const ScanCounters& b) {
  for (const auto& counter : kScanCounterFields) a.*counter.field += b.*counter.field;
}

}  // namespace quelt
