/*
 * Serves the controller from plain public members that a test fills before a call and reads after
 * it. A result handed back as a Completion is settled before the method returns, so nothing here
 * waits on a thread or a loop. Page queries and counts both go through matching(), which keeps a
 * page and its total in agreement for the same search text. Saves and deletes change records
 * directly, so the next query sees them, while the scan defaults are fixed answers.
 */
#pragma once
// An in-memory stand-in for the tables and the places service behind the
// fleet controller: a view test builds a real controller on it and needs no
// database and no places service.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"

namespace quelt::test {

// Wraps a value in a Completion that is complete before the caller sees it; the overload without
// arguments does the same for calls that yield nothing.
template <class T>
Completion<T> done(T value) {
  Completion<T> c;
  c.complete(std::move(value));
  return c;
}
inline Completion<void> done() {
  Completion<void> c;
  c.complete();
  return c;
}

class FakePcHomeBackend : public PcHomeBackend {
 public:
  std::vector<MachineLogModel> records;  // the current place's, in page order
  std::string placeId = "fake-place";
  std::vector<std::string> segments;
  std::vector<TriggerModel> triggers;
  std::vector<PoolModel> pools;
  // Goes up when a returned query runs, not when pageQuery() hands one out, so a test can count
  // real page loads.
  int pageQueries = 0;
  PlaceListener placeListener;
  // (machine type, place id) -> the login row.
  std::map<std::pair<std::string, std::string>, LoginCredentialsModel> logins;
  int loginReads = 0;
  DeviceAccount account{"root", "root"};
  double threadDelaySeconds = 0.2;

  // A search text is a comma-separated list of IPs, as the fleet search
  // takes it; filters and sorting are not modelled.
  std::vector<MachineLogModel> matching(const std::string& searchText) const {
    if (searchText.empty()) return records;
    std::vector<std::string> ips;
    std::size_t start = 0;
    // The bound includes size() so that a trailing comma gives a last, empty entry: for "a," start
    // becomes 2, the size, and "" is added. An empty entry matches records that have no IP,
    // because those compare as "".
    while (start <= searchText.size()) {
      const auto comma = searchText.find(',', start);
      ips.push_back(searchText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::vector<MachineLogModel> out;
    for (const auto& r : records)
      if (std::find(ips.begin(), ips.end(), r.ip.value_or("")) != ips.end()) out.push_back(r);
    return out;
  }
  backend::PageQuery pageQuery() override {
    // The query captures this, so the fake has to outlive any copy of it that the controller
    // keeps.
    return [this](int page, const std::string& searchText, int pageSize, const std::optional<MachineGridFilterModel>&,
                  const std::optional<std::string>&, const std::string&) {
      ++pageQueries;
      const auto rows = matching(searchText);
      // Pages count from 1. With 45 rows and a page size of 20, page 3 covers rows 40 to 45, and
      // page 4 would start at 60 but is clamped to 45, which gives an empty page instead of a
      // range past the end.
      const auto from = std::min(rows.size(), static_cast<std::size_t>((page - 1) * pageSize));
      const auto to = std::min(rows.size(), from + static_cast<std::size_t>(pageSize));
      return done(std::vector<MachineLogModel>(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                               rows.begin() + static_cast<std::ptrdiff_t>(to)));
    };
  }
  Completion<std::int64_t> selectCount(const MachineGridFilterModel&, const std::string& searchText) override {
    return done(static_cast<std::int64_t>(matching(searchText).size()));
  }
  Completion<void> saveBatchMachineLog(std::vector<MachineLogModel> batch, std::function<bool()>) override {
    // Appends without looking at ids, so a record saved twice through here is stored twice;
    // saveMachineLog() is the one that replaces by id.
    records.insert(records.end(), batch.begin(), batch.end());
    return done();
  }
  Completion<std::int64_t> delMachineLogByPlaceId(const std::string&) override {
    // The count is taken before the clear, as it is the result. The place id is ignored because
    // records stands for a single place.
    const auto n = static_cast<std::int64_t>(records.size());
    records.clear();
    return done(n);
  }
  Completion<nlohmann::json> getDistinctGridFilterOptions(const std::string&) override {
    return done(nlohmann::json::object());
  }
  Completion<nlohmann::json> getGridFilterOptionCounts(const std::string&) override {
    return done(nlohmann::json::object());
  }
  Completion<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string>, std::string) override {
    return done(std::vector<ScanIpModel>{});
  }
  Completion<void> saveBatchScanIp(std::vector<ScanIpModel>) override { return done(); }
  Completion<MachineLogModel> selectMachineLogById(std::int64_t id) override {
    Completion<MachineLogModel> c;
    for (const auto& r : records)
      if (r.id == id) {
        c.complete(r);
        return c;
      }
    // A missing id fails the Completion instead of throwing from the call, so the error reaches
    // the caller where it takes the result.
    c.fail(std::make_exception_ptr(std::runtime_error("no machine record with id " + std::to_string(id))));
    return c;
  }
  Completion<std::int64_t> saveMachineLog(MachineLogModel record) override {
    // Replaces the first record with the same id and otherwise appends. A record without an id is
    // always appended and answered with the new size, so the third one yields 3; the stored copy
    // is left as it was passed in.
    for (auto& r : records)
      if (record.id && r.id == record.id) {
        r = record;
        return done(*record.id);
      }
    records.push_back(record);
    return done(record.id.value_or(static_cast<std::int64_t>(records.size())));
  }
  Completion<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType,
                                                               std::string place) override {
    // Counts misses too; a machine type and place with no row yield a default-constructed model,
    // not a failure.
    ++loginReads;
    auto it = logins.find({machineType, place});
    return done(it == logins.end() ? LoginCredentialsModel{} : it->second);
  }
  DeviceAccount deviceAccount() override { return account; }
  double commandThreadDelaySeconds() override { return threadDelaySeconds; }
  std::string currentPlaceId() override { return placeId; }
  std::optional<std::string> currentPlaceName() override { return "Fake"; }
  std::string currentPlaceText() override { return "Place{id: " + placeId + "}"; }
  std::vector<std::string> enabledSegmentTexts() override { return segments; }
  bool enableScanLoop() override { return false; }
  std::int64_t autoScanMinutes() override { return 5; }
  int defaultScanThreadCount() override { return 30; }
  int defaultScanConnectTimeout() override { return 1500; }
  // The value is dropped, so defaultScanConnectTimeout() keeps answering 1500.
  void setDefaultScanConnectTimeout(int) override {}
  const std::vector<TriggerModel>& triggerList() override { return triggers; }
  const std::vector<PoolModel>& poolList() override { return pools; }
  // Keeps one listener, the latest. Changing placeId does not call it; a test invokes
  // placeListener itself to announce a new place. The returned connection is empty, so
  // disconnecting it leaves placeListener set.
  sigc::connection listenCurrentPlace(PlaceListener onChange) override {
    placeListener = std::move(onChange);
    return {};
  }
};

}  // namespace quelt::test
