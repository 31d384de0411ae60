#pragma once
// The command worker "CommandIsolate": one background worker per command
// batch, which sends a list of command texts to a list of machines.
//
// Its loops are coroutines on the worker's one io_context, sharing the index
// of the next machine; a machine is handled by one loop from start to end,
// its commands one after another, by one of three paths:
//   - standard: over the TCP command port, after the per-type rewrites and
//     the placeholder substitution;
//   - Antminer: an Antminer whose list holds a command it takes over HTTP
//     gets the list mapped onto its web interface (AntminerHttpClient);
//   - switch mode: the work-mode commands, with the Z83 rewrites.
// Each machine whose path produced an outcome gives one "result" message;
// the batch ends with "done" (or "error" when an error escaped a loop).
//
// The worker shares nothing with the main loop: it gets a copy of the payload
// and answers only with messages. Pool-setting commands are logged masked.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/worker.h"
#include "core/utils/http/antminer_http_client.h"

namespace quelt {

struct CommandIsolatePayload {
  std::vector<Message> machines;  // machine maps (commandMachineToPayload)
  std::vector<std::string> cmdList;
  int workerCount = 15;
  std::string executionMode = "standard";  // "switchMode" or anything else
  bool useDefaultMachineGateway = false;
  int threadDelayMs = 200;

  // The loop count a batch of n machines asks for when none is given.
  static int defaultWorkerCount(std::size_t machineCount);

  Message toJson() const;
  // Missing members take their defaults; a member of the wrong kind, a
  // machine that is not a map or a command that is not a text throws
  // std::invalid_argument.
  static CommandIsolatePayload fromJson(const Message& map);
};

// The machine map: "ip", "port" (4028 when the record has none), "cpuType",
// "machineType", "mask", "gateway", "targetIp", "placeId", "dna", "type",
// "httpUsername", "httpPassword", in this order; absent texts are null.
Message commandMachineToPayload(const ScanIpModel& machine);
// Back into a record (no id, no IP segment). A text member of another kind,
// or a port that is no integer, throws std::invalid_argument.
ScanIpModel commandMachineFromPayload(const Message& map);

// What the worker takes from outside besides its payload. Tests replace the
// random source and the pauses; the fleet keeps the defaults.
struct CommandIsolateHooks {
  // The machines' web port.
  int httpPort = 80;
  // The web login of a machine map that carries none.
  DeviceAccount defaultAccount;
  // The reboot stagger's seconds, 10 to 30 (default: a uniform draw).
  std::function<int()> staggerSeconds;
  // Every pause of the worker (stagger, the pause before a closing reboot,
  // the thread delay, the pause after a switch-mode send). Default: a timer
  // on the worker's context.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  // The TCP limits of one exchange.
  int responseTimeoutMs = 3000;
  int connectTimeoutMs = 1000;
};

// Waits 10 to 30 s once, before the first machine, when a batch of more
// than 10 machines holds "ascset|0,reboot,1", so that a site's machines do
// not all restart at the same moment. Also used by the upgrade worker.
asio::awaitable<void> maybeApplyRebootStagger(std::vector<std::string> cmdList, std::size_t machineCount,
                                              CommandIsolateHooks hooks = {});

// The worker's entry: runs the batch of `payload` (a CommandIsolatePayload
// map) and sends "result" messages and one "done" or "error".
asio::awaitable<void> commandIsolateEntry(WorkerContext& ctx, Message payload, CommandIsolateHooks hooks = {});

// Starts a worker that serves one batch: onMessage receives its messages on
// the main loop until the handle is disposed, and they end with one "done" or
// "error". A worker that ends without either (it returned early, or it was
// ended from outside its entry) is reported as {"type": "error", "error":
// name + " ended without a last message", "stack": ""}, so a batch never
// waits for a closing message that cannot come.
std::shared_ptr<WorkerHandle> startBatchWorker(std::string name, WorkerHandle::Entry entry,
                                               WorkerHandle::OnMessage onMessage);

// Starts one command worker named "CommandIsolate" for the payload.
std::shared_ptr<WorkerHandle> startCommandIsolate(Message payload, WorkerHandle::OnMessage onMessage,
                                                  CommandIsolateHooks hooks = {});

}  // namespace quelt
