#pragma once
// The fleet controller's calls into the services, tables, settings store,
// parsers and diagnostics of the core layer, in one place. Database calls run
// on the database thread and complete on the main loop.

#include <sigc++/sigc++.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/login_credentials_model.h"
#include "core/model/machine_grid_filter_model.h"
#include "core/model/machine_log_model.h"
#include "core/model/pool_model.h"
#include "core/model/scan_ip_model.h"
#include "core/model/trigger_model.h"
#include "core/platform/task.h"
#include "core/utils/http/antminer_http_client.h"

namespace quelt::backend {

// ---- constants and helpers
std::vector<std::string> initialColumnOrder();
std::string celsiusToFahrenheit(const std::string& text);
std::string trim(const std::string& text);  // white space off both ends
std::vector<ScanIpModel> removeDuplicates(const std::vector<ScanIpModel>& targets);
std::vector<std::string> normalizeScanMachineTypes(const std::optional<std::vector<std::string>>& types);
std::vector<ScanIpModel> parseIpSegment(const std::string& segment, const std::string& placeId);

// ---- settings store
std::optional<std::int64_t> tempUnit();  // throws when the stored value is no integer
std::optional<std::string> getString(const std::string& key);
void setString(const std::string& key, const std::string& value);
// The text items of a stored list; other items are left out.
std::optional<std::vector<std::string>> getStringList(const std::string& key);
void setStringList(const std::string& key, const std::vector<std::string>& value);
std::optional<std::int64_t> getInt(const std::string& key);

// ---- machine-record and scan-target tables
using PageQuery = std::function<Completion<std::vector<MachineLogModel>>(
    int page, const std::string& searchText, int pageSize,
    const std::optional<MachineGridFilterModel>& filter, const std::optional<std::string>& sortField,
    const std::string& sortDir)>;
PageQuery defaultPageQuery();
Completion<std::int64_t> selectCount(const MachineGridFilterModel& filter, const std::string& searchText);
// isStale is asked between the table's slices, on the database thread.
Completion<void> saveBatchMachineLog(std::vector<MachineLogModel> records, std::function<bool()> isStale = {});
Completion<std::int64_t> delMachineLogByPlaceId(const std::string& placeId);
Completion<nlohmann::json> getDistinctGridFilterOptions(const std::string& searchText);
Completion<nlohmann::json> getGridFilterOptionCounts(const std::string& searchText);
Completion<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string> segments, std::string placeId);
Completion<void> saveBatchScanIp(std::vector<ScanIpModel> targets);
// Fails when no record has that id.
Completion<MachineLogModel> selectMachineLogById(std::int64_t id);
Completion<std::int64_t> saveMachineLog(MachineLogModel record);
// The newest login row of that place and family ("1" Orvane, "2" Antminer),
// or a record whose fields are all none.
Completion<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType, std::string placeId);
// The device's default web account (a setting).
DeviceAccount deviceAccount();

// ---- places service
std::string currentPlaceId();
std::optional<std::string> currentPlaceName();
std::string currentPlaceText();  // the text form of the current place, "null" when none
std::vector<std::string> enabledSegmentTexts();
bool enableScanLoop();
std::int64_t autoScanMinutes();
int& defaultScanThreadCount();
int defaultScanConnectTimeout();
void setDefaultScanConnectTimeout(int milliseconds);
const std::vector<TriggerModel>& triggerList();
const std::vector<PoolModel>& poolList();
// The pause between two machines' commands, in seconds.
double commandThreadDelaySeconds();
// Calls back on each change of the current place with its id and name.
sigc::connection listenCurrentPlace(
    std::function<void(std::optional<std::string> id, std::optional<std::string> name)> onChange);

}  // namespace quelt::backend

namespace quelt {

// What the fleet controller and its scan session ask of the tables and of
// the places service. The default serves them from the application's own
// services (the functions above); a test of a screen gives the controller a
// fake one, and the screen then runs against a real controller without a
// database or places.
class PcHomeBackend {
 public:
  using PlaceListener = std::function<void(std::optional<std::string> id, std::optional<std::string> name)>;
  virtual ~PcHomeBackend() = default;

  virtual backend::PageQuery pageQuery() = 0;
  virtual Completion<std::int64_t> selectCount(const MachineGridFilterModel& filter,
                                               const std::string& searchText) = 0;
  // isStale is asked between the table's slices, on any thread.
  virtual Completion<void> saveBatchMachineLog(std::vector<MachineLogModel> records,
                                               std::function<bool()> isStale) = 0;
  virtual Completion<std::int64_t> delMachineLogByPlaceId(const std::string& placeId) = 0;
  virtual Completion<nlohmann::json> getDistinctGridFilterOptions(const std::string& searchText) = 0;
  virtual Completion<nlohmann::json> getGridFilterOptionCounts(const std::string& searchText) = 0;
  virtual Completion<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string> segments,
                                                             std::string placeId) = 0;
  virtual Completion<void> saveBatchScanIp(std::vector<ScanIpModel> targets) = 0;
  // Fails when no record has that id.
  virtual Completion<MachineLogModel> selectMachineLogById(std::int64_t id) = 0;
  // Inserts or replaces the record's row (by its id).
  virtual Completion<std::int64_t> saveMachineLog(MachineLogModel record) = 0;
  virtual Completion<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType,
                                                                       std::string placeId) = 0;
  virtual DeviceAccount deviceAccount() = 0;

  virtual std::string currentPlaceId() = 0;
  virtual std::optional<std::string> currentPlaceName() = 0;
  virtual std::string currentPlaceText() = 0;  // "null" when there is no current place
  virtual std::vector<std::string> enabledSegmentTexts() = 0;
  virtual bool enableScanLoop() = 0;
  virtual std::int64_t autoScanMinutes() = 0;
  virtual int defaultScanThreadCount() = 0;
  virtual int defaultScanConnectTimeout() = 0;
  virtual void setDefaultScanConnectTimeout(int milliseconds) = 0;
  // Of every place; the conversion picks the record's place.
  virtual const std::vector<TriggerModel>& triggerList() = 0;
  virtual const std::vector<PoolModel>& poolList() = 0;
  virtual double commandThreadDelaySeconds() = 0;
  virtual sigc::connection listenCurrentPlace(PlaceListener onChange) = 0;
};

// The application's services.
std::shared_ptr<PcHomeBackend> servicesBackend();

}  // namespace quelt
