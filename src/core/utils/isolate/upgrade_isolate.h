#pragma once
// The upgrade worker "UpgradeIsolate" and its session handle.
//
// One worker carries one upgrade session: an HTTP pool of up to httpWorkerMax
// loops, of which only the first `permitted` take machines (the session
// raises the number while throughput grows), uploads the firmware file by
// multipart POST to Antminer and Z83 machines; a TCP pool of tcpWorkerCount
// loops sends the chunk commands, then the reboot, to every other machine.
// Both pools are coroutines on the worker's one io_context, so the cancelled
// flag, the permit and the shared indices need no lock.
//
// Messages to the session ("type" and "gen" in each): "begin" {ip},
// "progress" {ip, sent, total}, "result" {results: [KeyValueModel JSON
// text]}, "done" {elapsedMs, machines, httpWorkers, tcpWorkers, cancelled},
// "error" {error, stack}. To the worker: "cancel" and "setWorkers" {count};
// messages of another generation are ignored.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/upgrade_chunks.h"
#include "core/utils/isolate/upgrade_http.h"

namespace quelt {

inline constexpr const char* kUpgradeNoAnswer = "未响应";

// The start payload. Its map form is the one of the session's protocol; the
// session itself hands the worker this object, whose chunk commands are
// shared, never copied.
struct UpgradeIsolatePayload {
  std::int64_t gen = 0;
  std::vector<Message> httpMachines;  // machine maps
  std::vector<Message> tcpMachines;
  UpgradeCommandList cmdList;
  std::string firmwareFilePath;
  int httpWorkerCount = 3;
  int tcpWorkerCount = 20;
  int httpWorkerMax = 15;

  Message toJson() const;
  // Absent members take their defaults; a member of the wrong kind throws
  // RecordTypeError.
  static UpgradeIsolatePayload fromJson(const Message& map);
};

// Knobs of the worker that tests and benchmarks turn; the defaults are the
// session's.
struct UpgradeIsolateOptions {
  std::chrono::milliseconds chunkResponseTimeout{3000};
  std::chrono::milliseconds finalChunkResponseTimeout{100000};
  std::chrono::milliseconds chunkConnectTimeout{6000};
  std::chrono::milliseconds permitPoll{500};
  std::chrono::milliseconds progressInterval{100};  // at most one HTTP progress per machine this often
  // The uploads' client (its time-outs) and the port of the machines' web
  // interface.
  UpgradeHttpClient httpClient = createUpgradeHttpClient();
  int httpPort = 80;
  // None: the batch stagger (10 to 30 s with more than 10 machines and a
  // reboot in the list); a value replaces the drawn wait.
  std::optional<std::chrono::milliseconds> rebootStagger;
};

// The worker's entry. Sends "ready" at once, then runs the session and ends
// after "done" (or "error").
asio::awaitable<void> upgradeIsolateEntry(WorkerContext& ctx, UpgradeIsolatePayload payload,
                                          UpgradeIsolateOptions options = {});

// The threads a worker for this payload runs its TCP loops on (none without
// TCP machines).
WorkerHandle::Options upgradeWorkerOptions(const UpgradeIsolatePayload& payload);

// The controller's handle of one upgrade worker. Lives on the main loop.
class UpgradeIsolateSession {
 public:
  using Callback = std::function<void(const Message&)>;
  using Entry = std::function<asio::awaitable<void>(WorkerContext&, UpgradeIsolatePayload)>;

  struct Options {
    Entry entry;  // empty: upgradeIsolateEntry with its defaults
    std::chrono::milliseconds readyTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds cancelDrain{std::chrono::seconds(5)};
  };

  explicit UpgradeIsolateSession(Callback callback);
  UpgradeIsolateSession(Callback callback, Options options);
  ~UpgradeIsolateSession();
  UpgradeIsolateSession(const UpgradeIsolateSession&) = delete;
  UpgradeIsolateSession& operator=(const UpgradeIsolateSession&) = delete;

  // Starts the worker and completes once it is ready. When it cannot start
  // or is not ready within 30 s, the session disposes itself and the error
  // reaches the caller.
  Task<void> start(UpgradeIsolatePayload payload);
  // Asks the worker to cancel; it is killed if it has not ended 5 s later.
  // Neither its "done" nor anything after reaches the callback.
  void cancelAndDrain(std::int64_t generation);
  void setHttpWorkers(std::int64_t generation, int count);
  // Final: kills the worker at once; nothing more reaches the callback.
  Task<void> dispose();

  bool isDisposed() const;
  bool isFinished() const;
  std::int64_t generation() const;

  struct State;

 private:
  std::shared_ptr<State> _s;
};

}  // namespace quelt
