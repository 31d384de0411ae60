// The places service as the fleet controller reads it.

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/service/place_service.h"

namespace quelt::backend {

std::string currentPlaceId() { return PlaceService::to().currentPlaceId(); }

// None has two causes that the caller cannot tell apart: there is no current place, or the current
// place has no name.
std::optional<std::string> currentPlaceName() {
  auto place = PlaceService::to().currentPlace();
  return place ? place->placeName : std::nullopt;
}

// Without a place the result is the four-letter text "null", not an empty string, so a caller must
// compare with that text to detect the case.
std::string currentPlaceText() {
  auto place = PlaceService::to().currentPlace();
  return place ? place->toString() : "null";
}

std::vector<std::string> enabledSegmentTexts() { return PlaceService::to().currentEnableSegment(); }
bool enableScanLoop() { return PlaceService::to().enableScanLoop.get(); }
std::int64_t autoScanMinutes() { return PlaceService::to().autoScanSelectedValue; }
// Returns a reference, so a caller can assign through it and change the setting for everyone. The
// quelt:: prefix is needed: inside this namespace the bare name would mean this function itself.
int& defaultScanThreadCount() { return quelt::defaultScanThreadCount; }
int defaultScanConnectTimeout() { return quelt::defaultScanConnectTimeout; }
// Writes the same variable that defaultScanConnectTimeout() reads, so the new value holds from the
// next read on.
void setDefaultScanConnectTimeout(int milliseconds) { quelt::defaultScanConnectTimeout = milliseconds; }
// Handed on by reference without a copy here; a caller that needs the list unchanged across a wait
// must copy it first.
const std::vector<TriggerModel>& triggerList() { return PlaceService::to().triggerList.get(); }
const std::vector<PoolModel>& poolList() { return PlaceService::to().poolList.get(); }
double commandThreadDelaySeconds() { return PlaceService::to().threadDelaySelectedValue; }

// The callback is copied into the listener, so it must not rely on objects that may go away before
// the connection is cut. A sigc::connection does not disconnect when it is destroyed: the caller
// has to call disconnect() to end the calls.
sigc::connection listenCurrentPlace(
    std::function<void(std::optional<std::string> id, std::optional<std::string> name)> onChange) {
  return PlaceService::to().currentPlaceValue.listen([onChange](const std::optional<Place>& place) {
    // When the place is cleared, the callback still runs, with none for both id and name. A place
    // that lacks only a name gives its id and none.
    onChange(place ? place->id : std::nullopt, place ? place->placeName : std::nullopt);
  });
}

}  // namespace quelt::backend

namespace quelt {

namespace {

// Serves the PcHomeBackend interface from the free functions of quelt::backend, one call for one
// call. The backend:: prefix in the bodies matters: most methods share their name with the
// function they call, and without the prefix such a method would call itself without end. It has
// no fields, so separate instances behave alike.
class ServicesBackend : public PcHomeBackend {
 public:
  // Gives out a function object rather than a page; the database is first asked when that object
  // is called.
  backend::PageQuery pageQuery() override { return backend::defaultPageQuery(); }
  Completion<std::int64_t> selectCount(const MachineGridFilterModel& filter, const std::string& searchText) override {
    return backend::selectCount(filter, searchText);
  }
  Completion<void> saveBatchMachineLog(std::vector<MachineLogModel> records, std::function<bool()> isStale) override {
    return backend::saveBatchMachineLog(std::move(records), std::move(isStale));
  }
  Completion<std::int64_t> delMachineLogByPlaceId(const std::string& placeId) override {
    return backend::delMachineLogByPlaceId(placeId);
  }
  Completion<nlohmann::json> getDistinctGridFilterOptions(const std::string& searchText) override {
    return backend::getDistinctGridFilterOptions(searchText);
  }
  Completion<nlohmann::json> getGridFilterOptionCounts(const std::string& searchText) override {
    return backend::getGridFilterOptionCounts(searchText);
  }
  Completion<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string> segments, std::string placeId) override {
    return backend::getScanIpList(std::move(segments), std::move(placeId));
  }
  Completion<void> saveBatchScanIp(std::vector<ScanIpModel> targets) override {
    return backend::saveBatchScanIp(std::move(targets));
  }
  Completion<MachineLogModel> selectMachineLogById(std::int64_t id) override {
    return backend::selectMachineLogById(id);
  }
  Completion<std::int64_t> saveMachineLog(MachineLogModel record) override {
    return backend::saveMachineLog(std::move(record));
  }
  Completion<LoginCredentialsModel> getLoginCredentialsByPlace(std::string machineType,
                                                               std::string placeId) override {
    return backend::getLoginCredentialsByPlace(std::move(machineType), std::move(placeId));
  }
  DeviceAccount deviceAccount() override { return backend::deviceAccount(); }
  double commandThreadDelaySeconds() override { return backend::commandThreadDelaySeconds(); }
  std::string currentPlaceId() override { return backend::currentPlaceId(); }
  std::optional<std::string> currentPlaceName() override { return backend::currentPlaceName(); }
  std::string currentPlaceText() override { return backend::currentPlaceText(); }
  std::vector<std::string> enabledSegmentTexts() override { return backend::enabledSegmentTexts(); }
  bool enableScanLoop() override { return backend::enableScanLoop(); }
  std::int64_t autoScanMinutes() override { return backend::autoScanMinutes(); }
  // Returns a copy of the number, although the free function returns a reference: through the
  // interface the thread count can be read but not set.
  int defaultScanThreadCount() override { return backend::defaultScanThreadCount(); }
  int defaultScanConnectTimeout() override { return backend::defaultScanConnectTimeout(); }
  void setDefaultScanConnectTimeout(int milliseconds) override { backend::setDefaultScanConnectTimeout(milliseconds); }
  const std::vector<TriggerModel>& triggerList() override { return backend::triggerList(); }
  const std::vector<PoolModel>& poolList() override { return backend::poolList(); }
  // The connection is passed through as it is, so ending it remains the caller's task.
  sigc::connection listenCurrentPlace(PlaceListener onChange) override {
    return backend::listenCurrentPlace(std::move(onChange));
  }
};

}  // namespace

// Builds a new object on each call. The holders of the pointer own it together, and a command
// batch takes its own share of the controller's backend when it starts.
std::shared_ptr<PcHomeBackend> servicesBackend() { return std::make_shared<ServicesBackend>(); }

}  // namespace quelt
