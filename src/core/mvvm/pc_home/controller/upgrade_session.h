#pragma once
// The firmware upgrade of the selected machines. The operator picks or drops
// a firmware file; it is read and cut into the Z81 chunk commands off the
// main loop, into one shared list. On confirmation one upgrade worker
// (UpgradeIsolate) takes the machines: HTTP uploads to Antminer and Z83
// machines, chunk commands over TCP to the others. The session keeps a
// status and a progress figure per machine, raises the number of parallel
// uploads while throughput keeps growing, and retries the failed machines
// once.
//
// An upgrade under way is not ended by its page's controller closing (which
// also happens when the window crosses the width switch): the session keeps
// itself alive until its worker has ended, and asks nothing more of its
// owner once the owner's life token is cancelled.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/platform/modal_host.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/isolate/upgrade_adaptive_policy.h"
#include "core/utils/isolate/upgrade_chunks.h"
#include "core/utils/isolate/upgrade_isolate.h"

namespace quelt {

struct PcHomeControllerProbe;

inline constexpr const char* kUpgradeStatusUpgrading = "upgrade_status_upgrading";
inline constexpr const char* kUpgradeStatusSuccess = "upgrade_status_success";

class UpgradeSessionOwner {
 public:
  virtual ~UpgradeSessionOwner() = default;
  // The selected rows as machine records, in the order of ticking.
  virtual std::vector<ScanIpModel> upgradeSelectedMachines() const = 0;
  virtual void upgradeUpdate(const std::vector<std::string>& regions) = 0;
  // The title is a text-table key; so is the message unless lookUp is false.
  virtual void upgradeAlert(const std::string& title, const std::string& message, bool lookUp) = 0;
  // Texts are keys; true only for OK.
  virtual Task<bool> upgradeConfirm(ConfirmRequest request) = 0;
  // The system's file picker, offering files with these extensions; the
  // chosen path, none when the operator cancelled.
  virtual Task<std::optional<std::string>> upgradePickFile(std::vector<std::string> extensions) = 0;
};

// Status by IP in the order the IPs first got one.
class UpgradeStatusMap {
 public:
  void set(const std::string& ip, std::string status);
  const std::string* find(const std::string& ip) const;
  void clear();
  std::size_t size() const { return _entries.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return _entries; }
  std::size_t count(const std::string& status) const;

 private:
  std::vector<std::pair<std::string, std::string>> _entries;
  std::unordered_map<std::string, std::size_t> _index;
};

class UpgradeSession : public std::enable_shared_from_this<UpgradeSession> {
 public:
  UpgradeSession(UpgradeSessionOwner& owner, CancelToken life);
  ~UpgradeSession();
  UpgradeSession(const UpgradeSession&) = delete;
  UpgradeSession& operator=(const UpgradeSession&) = delete;

  // ---- the firmware file
  Task<void> uploadFile();
  Task<void> dragUploadFile(std::string path, std::string name);
  void removeUploadFile();
  Task<void> uploadUpgrade(std::string path, std::string name);

  // ---- the session
  Task<void> doUpgrade();
  void cancelUpgrade();
  // The page's close action asks this first: true when the page may close
  // (nothing runs, or the operator chose to close and end the upgrade).
  Task<bool> confirmClose();
  // A page closed: the upgrade ends and the page's state goes.
  void clearUpgradeUiState();
  // The owner closed. A running upgrade goes on to its end without it.
  void ownerClosed();

  static std::string _normalizeUpgradeStatus(const std::string& text);

  // ---- what the page shows
  const std::string& fileName() const { return _fileName; }
  const std::optional<std::filesystem::path>& chosenFile() const { return _chosenFile; }
  const UpgradeChunkCommands& chunkCommands() const { return _chunks; }
  std::size_t chunkCount() const { return _chunks ? _chunks->size() : 0; }
  // The upgrade button: a read file with chunk commands, or one too large
  // for TCP chunks that machines taking HTTP uploads can still get.
  bool canUpgrade() const { return chunkCount() > 0 || _tcpRefusal.has_value(); }
  std::int64_t total() const { return _total; }
  std::int64_t done() const { return _done; }
  bool inProgress() const { return _inProgress; }
  const UpgradeStatusMap& statusByIp() const { return _statusByIp; }
  const std::map<std::string, double>& progressByIp() const { return _progressByIp; }
  // (done + the fractions of the uploads under way) / total, within 0..1.
  double overallProgress() const;
  std::int64_t generation() const { return _generation; }

  // The worker's settings, for tests and benchmarks (the fakes' ports and
  // time-outs).
  void setWorkerOptions(UpgradeIsolateSession::Options options) { _workerOptions = std::move(options); }

 private:
  friend struct PcHomeControllerProbe;

  bool _ownerAlive() const { return _owner && !_life.isCancelled(); }
  void _update(const std::vector<std::string>& regions);
  void _alert(const std::string& title, const std::string& message, bool lookUp = true);

  Task<void> _readChosenFile(std::string path, std::string name);
  Task<void> _startUpgradeSession(std::vector<ScanIpModel> http, std::vector<ScanIpModel> tcp,
                                  UpgradeCommandList cmdList);
  void _onUpgradeIsolateMessage(const Message& message);
  void _upgradeBegin(const Message& message);
  void _handleUploadProgress(const Message& message);
  void _recordUpgradeThroughput(const std::string& ip, std::int64_t sent, std::int64_t total);
  void _applyAdaptiveWorkers(int inFlight, double mbps);
  void _parseUpgradeResult(const Message& message);
  void _finishUpgradeSession(const Message& message);
  void _maybeStartAutoRetry(const Message& message);
  void _resetUpgradeThroughputStats();
  // Hands a session that was told to cancel to the keeper of draining
  // sessions, which holds it until its worker ended or was killed.
  void _drain(std::unique_ptr<UpgradeIsolateSession> session);
  // Whether anything still runs; the session keeps itself alive while so.
  void _holdWhileRunning();

  UpgradeSessionOwner* _owner;
  CancelToken _life;
  std::shared_ptr<UpgradeSession> _keepAlive;
  UpgradeIsolateSession::Options _workerOptions;

  std::string _fileName;
  std::optional<std::filesystem::path> _chosenFile;
  UpgradeChunkCommands _chunks;
  // Why the chosen file cannot go over TCP, when it cannot.
  std::optional<std::string> _tcpRefusal;

  std::int64_t _total = 0;
  std::int64_t _done = 0;
  bool _inProgress = false;
  UpgradeStatusMap _statusByIp;
  std::map<std::string, double> _progressByIp;
  UpgradeThroughputWindow _throughput;
  std::int64_t _generation = 0;
  std::unique_ptr<UpgradeIsolateSession> _session;
  std::optional<UpgradeAdaptivePolicy> _policy;
  std::map<std::string, ScanIpModel> _machinesByIp;
  UpgradeCommandList _retryCmdList;
  bool _retried = false;
  // Session starts under way (the worker's 30 s to get ready).
  int _starting = 0;
};

}  // namespace quelt
