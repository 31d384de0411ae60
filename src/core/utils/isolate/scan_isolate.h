#pragma once
// The scan worker "ScanIsolate" and its host on the main loop.
//
// The worker is one long-lived background thread (WorkerHandle) that probes
// scan targets over TCP: each start message is one run, whose worker loops
// are coroutines sharing one index into the target list, dealt out over the
// worker's loop threads (one io_context each). Every target's raw answers go back as a "result" message the moment
// they are known; a run ends with "done" and its counters. Runs queue one
// after another; a cancel takes effect at once, between the loops' steps.
//
// ScanIsolateHost starts the worker at the first scan and keeps it; every
// message of the worker except "ready" reaches the one callback on the main
// loop, together with the host's own "host-ready" and the "error" of a worker
// that died. Messages are copied JSON maps with a "type" and the generation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/scan_tuning.h"

namespace quelt {

// {"ip": ip, "port": port}
Message scanTargetToPayload(const std::string& ip, int port);

// The "payloadJson" of a result: the JSON text of the KeyValueModel
// {"key": ip, "value": [texts]}, written without building a JSON tree.
std::string scanResultPayloadJson(const std::string& ip, const std::vector<std::string>& value);

// How the scan worker is started: its loop threads, each running its own
// share of a run's probe loops.
WorkerHandle::Options scanIsolateOptions();

// The worker's entry: announces itself with {"type": "ready", ...} and then
// handles "start" and "cancel" commands until the worker is stopped.
asio::awaitable<void> scanIsolateEntry(WorkerContext& ctx);

class ScanIsolateHost {
 public:
  using Callback = std::function<void(const Message&)>;

  // `entry` and `readyTimeout` are replaceable so that tests can run a
  // worker that dies or never comes up.
  explicit ScanIsolateHost(Callback callback, WorkerHandle::Entry entry = scanIsolateEntry,
                           std::chrono::milliseconds readyTimeout = std::chrono::seconds(30));
  ~ScanIsolateHost();
  ScanIsolateHost(const ScanIsolateHost&) = delete;
  ScanIsolateHost& operator=(const ScanIsolateHost&) = delete;

  // Makes sure the worker runs and is ready. Fails with TimeoutError
  // ("ScanIsolate ready timed out after 30s") or std::logic_error
  // ("ScanIsolate died during startup: ...").
  Task<void> ensureStarted();

  // Records the generation as the latest, starts the worker if needed and
  // sends the start message with the run's tuning values. A start failure
  // reaches the caller and nothing is sent.
  Task<void> startScan(ScanTuning tuning, std::vector<std::string> machineTypes, std::int64_t generation,
                       std::vector<Message> targets, int workerCount);

  // Sends {"type": "cancel", "gen": generation} when the worker is ready.
  void cancelScan(std::int64_t generation);

  // Stops the worker at once and drops what it still sends.
  void dispose();

  bool isReady() const;
  std::int64_t latestGeneration() const;

  struct State;

 private:
  std::shared_ptr<State> _s;
};

}  // namespace quelt
