/*
 * Passes the fleet controller's calls on to the settings store, the parsers and the database, and
 * keeps no state of its own. A table call looks up its table object through DbService at the time
 * of the call, gets a task from it and hands that to startTask, so the caller receives a
 * Completion to wait on. Settings calls go straight to the store and return at once. Two table
 * calls wrap the task in a small coroutine, either to keep the table object alive or to reshape
 * the result.
 */
#include "core/mvvm/pc_home/controller/pc_home_backend.h"

#include "core/service/db_service.h"
#include "core/service/device_account_setting.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "core/utils/hi_utils.h"
#include "core/utils/parse_ip_utils.h"

namespace quelt::backend {

std::vector<std::string> initialColumnOrder() { return HiConstant::initialColumnOrder(); }
std::string celsiusToFahrenheit(const std::string& text) { return HiUtils::celsiusToFahrenheit(text); }
std::string trim(const std::string& text) { return HiUtils::trim(text); }
std::vector<ScanIpModel> removeDuplicates(const std::vector<ScanIpModel>& targets) {
  return HiUtils::removeDuplicates(targets);
}
std::vector<std::string> normalizeScanMachineTypes(const std::optional<std::vector<std::string>>& types) {
  return HiConstant::normalizeScanMachineTypes(types);
}
std::vector<ScanIpModel> parseIpSegment(const std::string& segment, const std::string& placeId) {
  return ParseIpUtils::parseIpSegment(segment, placeId);
}

// Has no catch, unlike getInt below: an exception from the store reaches the caller, who can then
// tell a wrongly typed unit from an absent one.
std::optional<std::int64_t> tempUnit() {
  return HiCache::getInstance().get<std::int64_t>(HiCache::kTempUnitKey);
}

// A value of another kind than asked for counts as absent: the store keeps only
// texts, lists of texts, booleans and integers, so a list with other items
// never reaches the controller.
std::optional<std::string> getString(const std::string& key) {
  try {
    return HiCache::getInstance().get<std::string>(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void setString(const std::string& key, const std::string& value) {
  HiCache::getInstance().setString(key, value);
}

// An absent list and an unreadable one both come back as none, while a stored empty list stays an
// empty list.
std::optional<std::vector<std::string>> getStringList(const std::string& key) {
  try {
    return HiCache::getInstance().getStringList(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void setStringList(const std::string& key, const std::vector<std::string>& value) {
  HiCache::getInstance().setStringList(key, value);
}

std::optional<std::int64_t> getInt(const std::string& key) {
  try {
    return HiCache::getInstance().get<std::int64_t>(key);
  } catch (const std::exception&) {
    return std::nullopt;  // a value of another type counts as absent here
  }
}

PageQuery defaultPageQuery() {
  // The lambda captures nothing, so the table object is looked up anew for each page and the query
  // may be kept for as long as the caller likes.
  return [](int page, const std::string& searchText, int pageSize,
            const std::optional<MachineGridFilterModel>& filter, const std::optional<std::string>& sortField,
            const std::string& sortDir) {
    // The order of arguments differs from PageQuery: the filter goes before the page size, and the
    // sort direction before the sort field.
    return startTask(DbService::to().machineDao->getMachineLogList(page, searchText, filter, pageSize,
                                                                   sortDir, sortField));
  };
}

Completion<std::int64_t> selectCount(const MachineGridFilterModel& filter, const std::string& searchText) {
  return startTask(DbService::to().machineDao->selectCount(filter, searchText));
}

Completion<void> saveBatchMachineLog(std::vector<MachineLogModel> records, std::function<bool()> isStale) {
  auto dao = DbService::to().machineDao;
  // The lambda has no captures on purpose. Parameters move into the coroutine's frame, while
  // captures would stay in the closure, a temporary that is gone after this statement even if the
  // save is still waiting. The shared pointer in the frame keeps the table object alive until the
  // save ends.
  return startTask([](std::shared_ptr<MachineLogDao> d, std::vector<MachineLogModel> r,
                      std::function<bool()> stale) -> Task<void> {
    auto saved = d->saveBatchMachineLog(std::move(r), std::move(stale));
    // Whatever the save yields is dropped here; the caller waits only for its end.
    co_await std::move(saved);
  }(dao, std::move(records), std::move(isStale)));
}

Completion<std::int64_t> delMachineLogByPlaceId(const std::string& placeId) {
  return startTask(DbService::to().machineDao->delMachineLogByPlaceId(placeId));
}

// The groups of a filter-option query as one JSON object keyed by group. The
// table object is held until the query has ended.
template <class Groups>
Completion<nlohmann::json> groupsAsJson(std::shared_ptr<MachineLogDao> dao, Task<Groups> query) {
  // The first parameter has no name because it is only there to own the table object: a member
  // coroutine keeps a plain this pointer, which would dangle if the last shared pointer went away
  // during the query.
  return startTask([](std::shared_ptr<MachineLogDao>, Task<Groups> q) -> Task<nlohmann::json> {
    auto groups = co_await std::move(q);
    // Starts as an object, so a query without groups gives {} and not null.
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, values] : groups) out[key] = values;
    co_return out;
  }(dao, std::move(query)));
}

Completion<nlohmann::json> getDistinctGridFilterOptions(const std::string& searchText) {
  // Kept in a local so that the object asked for the query is the same one that groupsAsJson then
  // holds.
  auto dao = DbService::to().machineDao;
  return groupsAsJson(dao, dao->getDistinctGridFilterOptions(searchText));
}

Completion<nlohmann::json> getGridFilterOptionCounts(const std::string& searchText) {
  auto dao = DbService::to().machineDao;
  return groupsAsJson(dao, dao->getGridFilterOptionCounts(searchText));
}

// Both arguments are taken by value and moved on, so the query does not depend on the caller's
// strings staying alive.
Completion<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string> segments, std::string placeId) {
  return startTask(DbService::to().ipDao->getScanIpList(std::move(segments), std::move(placeId)));
}

Completion<void> saveBatchScanIp(std::vector<ScanIpModel> targets) {
  return startTask(DbService::to().ipDao->saveBatchScanIp(std::move(targets)));
}

Completion<MachineLogModel> selectMachineLogById(std::int64_t id) {
  return startTask(DbService::to().machineDao->selectById(id));
}

Completion<std::int64_t> saveMachineLog(MachineLogModel record) {
  return startTask(DbService::to().machineDao->saveMachineLog(std::move(record)));
}

Completion<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType, std::string placeId) {
  return startTask(
      DbService::to().loginCredentialsDao->getLoginCredentialsByPlace(std::move(machineType), std::move(placeId)));
}

DeviceAccount deviceAccount() { return DeviceAccountSetting::read(); }

}  // namespace quelt::backend
