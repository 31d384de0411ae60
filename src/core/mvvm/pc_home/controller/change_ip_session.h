#pragma once
// Re-addressing machines in LED order. The operator selects machines, opens
// the change-IP page, types the range of new addresses and listens: LED
// pollers (change_ip_led_isolate.h) go round the machines, and each machine
// the operator lights gets the next order number and the next address of
// the range. Saving sends every machine with a new address its DNS, static
// address and reboot commands in one command batch.
//
// One object per fleet controller, on the main loop. What it needs of the
// page (the selection, alerts, confirmations, the batch) it asks of its
// owner.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/change_ip_model.h"
#include "core/model/scan_ip_model.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/local_network.h"
#include "core/platform/modal_host.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/utils/form/form_model.h"
#include "core/utils/isolate/change_ip_led_isolate.h"

namespace quelt {

struct PcHomeControllerProbe;

class ChangeIpSessionOwner {
 public:
  virtual ~ChangeIpSessionOwner() = default;
  // The selected grid rows, in the order of ticking.
  virtual std::vector<GridRow> changeIpSelectedRows() const = 0;
  virtual void changeIpUpdate(const std::vector<std::string>& regions) = 0;
  // Title and message are text-table keys.
  virtual void changeIpAlert(const std::string& title, const std::string& message) = 0;
  // Texts are keys; true only for OK.
  virtual Task<bool> changeIpConfirm(ConfirmRequest request) = 0;
  // One command batch ("standard") to the machines. `manualNetwork` is the
  // page's flag as it was when the save began: with it the typed mask,
  // gateway and DNS go out; without it each machine keeps its own mask and
  // gateway and the DNS command is left out.
  virtual void changeIpSendBatch(std::vector<std::string> cmdList, std::vector<ScanIpModel> machines,
                                 bool manualNetwork) = 0;
  // The scan thread count: the most pollers a run starts.
  virtual int changeIpPollerLimit() const = 0;
};

class ChangeIpSession {
 public:
  // Where the network inputs come from; tests point them at fixtures.
  struct NetworkSource {
    std::function<LocalNetworkSettings()> local = [] { return readLocalNetworkSettings(); };
    std::string resolvConfPath = "/etc/resolv.conf";
  };

  ChangeIpSession(ChangeIpSessionOwner& owner, CancelToken life);
  ~ChangeIpSession();
  ChangeIpSession(const ChangeIpSession&) = delete;
  ChangeIpSession& operator=(const ChangeIpSession&) = delete;

  // The page opens: rows from the selection, and the network inputs start
  // filling (not awaited).
  void buildRows();
  Task<void> fetchIPSettings();
  Task<void> fetchDNS();
  void setUseDefaultMachineGateway(bool manual);
  Task<void> changeIpListenStart();
  void changeIpListenStop();
  Task<void> changeIpSave();
  // A page closes: the pollers end, rows and inputs go.
  void closeReset();
  // The owner closes: the pollers end.
  void close();

  const std::vector<ChangeIpModel>& rows() const { return _rows; }
  bool listening() const { return _listening; }
  // The listen (or stop) button shows only with two rows or more.
  bool showListenButton() const { return _rows.size() >= 2; }
  const Observable<bool>& useDefaultMachineGateway() const { return _manualNetwork; }
  TextHolder& rangeInput() { return _range; }
  TextHolder& maskInput() { return _mask; }
  TextHolder& gatewayInput() { return _gateway; }
  TextHolder& dns1Input() { return _dns1; }
  TextHolder& dns2Input() { return _dns2; }
  FormModel& form() { return _form; }

  void setNetworkSource(NetworkSource source) { _network = std::move(source); }
  // The pollers' entry, for a test's own worker.
  using PollerEntry = std::function<asio::awaitable<void>(WorkerContext&, std::vector<std::vector<ScanIpModel>>)>;
  void setPollerEntry(PollerEntry entry) { _pollerEntry = std::move(entry); }

 private:
  friend struct PcHomeControllerProbe;

  std::vector<ChangeIpModel> _rowsFromSelection() const;
  void _multiWhilePingAction(std::vector<std::vector<ScanIpModel>> slices);
  void _onPollerMessage(std::uint64_t run, const Message& message);
  void _parseLedStatusResult(const std::string& ip);
  void _changeIpListenOver();
  // Tells every poller to stop and ends their worker; their later messages
  // are dropped.
  void _endPollers();

  ChangeIpSessionOwner& _owner;
  CancelToken _life;
  NetworkSource _network;
  PollerEntry _pollerEntry;

  std::vector<ChangeIpModel> _rows;
  bool _listening = false;
  std::shared_ptr<WorkerHandle> _pollers;
  std::vector<std::string> _workerPorts;
  std::size_t _running = 0;
  // The listening run whose messages count; every start, stop, save and
  // close begins a new one.
  std::uint64_t _run = 0;
  std::chrono::steady_clock::time_point _runStart;
  // Raised when the page opens or closes, so a late fill of the inputs
  // does not land in the page's next opening.
  std::uint64_t _page = 0;

  TextHolder _range;
  TextHolder _mask;
  TextHolder _gateway;
  TextHolder _dns1;
  TextHolder _dns2;
  Observable<bool> _manualNetwork{false};
  FormModel _form;
};

}  // namespace quelt
