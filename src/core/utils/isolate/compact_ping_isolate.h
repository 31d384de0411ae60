#pragma once
// The workers of the compact settings page's scan ("Isolate-1", "Isolate-2",
// ...): each asks its share of the targets for "estats", one target at a
// time, and reports in batches.
//
// Every message to the page is a list of two elements:
//   [0, [json texts]]  after each slice of up to 100 targets: one text per
//                      machine that answered (the full record), also when
//                      none did (an empty list);
//   [1, name]          once, after the last slice.
// A failure inside the worker ends it with the usual {"type": "error"} map
// instead of its end message.

#include <cstddef>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/worker.h"

namespace quelt {

struct CompactPing {
  static constexpr int kBatch = 0;
  static constexpr int kEnd = 1;
  static constexpr std::size_t kSliceSize = 100;
  static constexpr int kResponseTimeoutMs = 3000;
  static constexpr int kConnectTimeoutMs = 1000;
  static constexpr int kDefaultPort = 4028;

  // The entry of one worker; it keeps its own copy of the targets (only
  // `ip`, `port` and `placeId` are used).
  static WorkerHandle::Entry entry(std::vector<ScanIpModel> targets);
};

}  // namespace quelt
