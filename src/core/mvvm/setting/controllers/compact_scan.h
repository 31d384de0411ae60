#pragma once
// The compact settings page's own scan of the current place: the stored
// targets of its enabled segments, de-duplicated, split into k = min(N,
// scan threads) chunks of ceil(N / k), one worker each ("Isolate-1", ...).
// The machine table is emptied first (all places); every batch a worker
// sends is stored and reloads the home list and chart; the last worker's end
// clears the scanning flag. It refuses to start while the fleet page scans,
// and the fleet page skips its scans while this one runs.
//
// Nothing heavy runs on the main loop: the targets are read, de-duplicated
// and split on the database thread, the batches decoded on job threads, the
// batches that arrive while one is written are written together next, and
// the reloads asked for while one runs are served by the next one.
//
// A failed target read, a failed table wipe or a worker that cannot start
// ends the run at once: the flag goes off, the failure is logged and a
// short error toast shows. A worker that fails ends with an "error" message,
// which counts as its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"

namespace quelt {

class HomeViewModel;
class MachineLogDao;
struct MachineLogModel;
class SettingViewModel;

class CompactScan {
 public:
  explicit CompactScan(SettingViewModel& owner);
  ~CompactScan();
  CompactScan(const CompactScan&) = delete;
  CompactScan& operator=(const CompactScan&) = delete;

  // The whole run; returns once the workers have been started (the rest
  // happens as their messages arrive), or at once when it does not start.
  Task<void> doScan(std::shared_ptr<HomeViewModel> home);
  bool running() const { return _run != nullptr; }
  // Ends a running run's workers (the view model closes).
  void close();

  // The worker entry for a chunk (the real one unless a test replaces it).
  using EntryFactory = std::function<WorkerHandle::Entry(std::vector<ScanIpModel>)>;
  EntryFactory entryFactory;
  // Tests: what the last run started, the workers' names and chunk sizes.
  struct Started {
    std::string name;
    std::size_t targets = 0;
  };
  const std::vector<Started>& lastStarted() const { return _lastStarted; }
  // Saves still being written (they may outlive the run).
  int pendingSaves() const { return _pendingSaves; }
  // The threads the workers of a run share.
  static int poolThreads(std::size_t workers);

 private:
  struct DistinctTargets;
  struct Run;
  // The batches' saves, one at a time on the database thread: batches that
  // arrive while one is written are written together by the next, in order
  // of arrival (in slices of 100 rows, as any save).
  struct Saves;
  static Completion<void> saveMerged(const std::shared_ptr<Saves>& saves, const std::shared_ptr<MachineLogDao>& dao,
                                     std::vector<MachineLogModel> records);
  // The home reloads after saves, one at a time: those asked for while one
  // runs are served together by the next, which starts after each of their
  // saves had ended, so the list and chart always end on the last save.
  struct Reloads;
  static Task<void> reloadAfter(std::shared_ptr<Reloads> reloads, std::shared_ptr<HomeViewModel> home);

  Task<void> _multiPingAction(std::vector<std::vector<ScanIpModel>> chunks, std::shared_ptr<HomeViewModel> home);
  void _onMessage(const std::shared_ptr<Run>& run, const Message& message);
  void _workerEnded(const std::shared_ptr<Run>& run);
  Task<void> _parseAndSave(std::vector<std::string> texts, std::shared_ptr<HomeViewModel> home);
  // Ends the run before its workers (or instead of them) with a failure.
  void _fail(const std::string& step, const std::string& error);
  void _setScanning(bool on);

  SettingViewModel& _owner;
  std::shared_ptr<Run> _run;
  std::vector<Started> _lastStarted;
  int _pendingSaves = 0;
  std::shared_ptr<Saves> _saves;
  std::shared_ptr<Reloads> _reloads;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quelt
