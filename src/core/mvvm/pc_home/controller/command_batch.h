#pragma once
// One command batch of the fleet page: a list of commands sent to a list of
// machines by a command worker of its own. The batch prepares the worker's
// payload (the machines' web logins read once), reads the worker's messages,
// counts which machines answered and ends exactly once, whatever ends it:
// "done", "error", a worker that could not start or that ended without a
// last message, or a refusal before the start. It outlives the page that
// started it: the worker runs to the end of its list, and the batch reaches
// the page only while the page's life token is not cancelled.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/modal_host.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/command_isolate.h"

namespace quelt {

class PcHomeBackend;

struct CommandBatchRequest {
  std::vector<std::string> cmdList;
  std::string executionMode = "standard";  // or "switchMode"
  std::vector<ScanIpModel> machines;
  // Runs once when the batch is over, whatever the outcome. It may run after
  // the page has closed: it guards what it touches itself.
  std::function<void()> onAllComplete;
  bool showSnackBar = true;
  // The replies go to the free-text page instead of being counted.
  bool updateCommandSheet = false;
  // The busy page, closed at every end of the batch; the page that started
  // the batch, closed when the summary shows.
  LayerHandle busyPage = 0;
  LayerHandle startedBy = 0;
};

// What a batch asks of the page that started it.
class CommandBatchPage {
 public:
  virtual ~CommandBatchPage() = default;
  // An alert whose texts are shown as given.
  virtual void batchAlert(const std::string& title, const std::string& message) = 0;
  // The free-text page's replies, IP to reply, in the order they came.
  virtual void batchReplies(const std::vector<std::pair<std::string, std::string>>& replies) = 0;
  virtual void batchSummary(std::vector<std::string> successes, std::vector<std::string> failures,
                            LayerHandle startedBy) = 0;
  virtual void batchClosePage(LayerHandle page) = 0;
};

// Starts the command worker for a payload map.
using CommandWorkerStart = std::function<std::shared_ptr<WorkerHandle>(
    Message payload, WorkerHandle::OnMessage onMessage, CommandIsolateHooks hooks)>;

// What a batch takes at its start, before anything is awaited.
struct CommandBatchStart {
  std::shared_ptr<PcHomeBackend> backend;  // the web login's read
  std::string placeId;                     // the current place
  DeviceAccount defaultAccount;
  int threadDelayMs = 200;
  bool useDefaultMachineGateway = false;
  CommandWorkerStart startWorker;          // none: startCommandIsolate
  CommandIsolateHooks hooks;
};

class CommandBatch : public std::enable_shared_from_this<CommandBatch> {
 public:
  // Completes once the worker has started, or the batch was refused; the
  // outcome arrives later. The page is reached only while pageLife holds.
  static Task<void> run(CommandBatchRequest request, CommandBatchStart start, CommandBatchPage* page,
                        CancelToken pageLife);

  // The web login of the place's Antminer machines: the stored login of
  // family "2", a missing or empty member replaced by the default
  // account's; the default account when the place is empty or the read
  // fails.
  static Task<DeviceAccount> loadAntminerHttpCredentials(std::shared_ptr<PcHomeBackend> backend,
                                                         std::string placeId, DeviceAccount defaultAccount);
  // Every Antminer of the list with that login, whatever it held before;
  // the others as they are.
  static std::vector<ScanIpModel> enrichAntminerHttpCredentials(std::vector<ScanIpModel> machines,
                                                                const DeviceAccount& login);

  CommandBatch(CommandBatchRequest request, CommandBatchPage* page, CancelToken pageLife);

 private:
  void onMessage(const Message& msg);
  void parseResult(const Message& results);
  void parseCommandAndSave(const Message& results);
  // Closes the busy page, ends the worker and runs onAllComplete, once.
  void end();
  bool pageAlive() const { return _page && !_pageLife.isCancelled(); }

  CommandBatchRequest _request;
  CommandBatchPage* _page;
  CancelToken _pageLife;
  std::shared_ptr<WorkerHandle> _worker;
  std::int64_t _startMs = 0;
  int _workerCount = 0;
  std::vector<std::string> _successes;
  std::vector<std::string> _failures;
  bool _ended = false;
};

}  // namespace quelt
