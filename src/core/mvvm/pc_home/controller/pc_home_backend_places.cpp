// The places service as the fleet controller reads it.

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/service/place_service.h"

namespace quelt::backend {

std::string currentPlaceId() { return PlaceService::to().currentPlaceId(); }

std::optional<std::string> currentPlaceName() {
  auto place = PlaceService::to().currentPlace();
  return place ? place->placeName : std::nullopt;
}

std::string currentPlaceText() {
  auto place = PlaceService::to().currentPlace();
  return place ? place->toString() : "null";
}

std::vector<std::string> enabledSegmentTexts() { return PlaceService::to().currentEnableSegment(); }
bool enableScanLoop() { return PlaceService::to().enableScanLoop.get(); }
std::int64_t autoScanMinutes() { return PlaceService::to().autoScanSelectedValue; }
int& defaultScanThreadCount() { return quelt::defaultScanThreadCount; }
int defaultScanConnectTimeout() { return quelt::defaultScanConnectTimeout; }
void setDefaultScanConnectTimeout(int milliseconds) { quelt::defaultScanConnectTimeout = milliseconds; }
const std::vector<TriggerModel>& triggerList() { return PlaceService::to().triggerList.get(); }
const std::vector<PoolModel>& poolList() { return PlaceService::to().poolList.get(); }

sigc::connection listenCurrentPlace(
    std::function<void(std::optional<std::string> id, std::optional<std::string> name)> onChange) {
  return PlaceService::to().currentPlaceValue.listen([onChange](const std::optional<Place>& place) {
    onChange(place ? place->id : std::nullopt, place ? place->placeName : std::nullopt);
  });
}

}  // namespace quelt::backend
