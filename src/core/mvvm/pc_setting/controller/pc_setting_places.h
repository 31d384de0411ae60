#pragma once
// The Places tab and its add sheet.

#include <optional>
#include <string>

#include "core/model/place.h"
#include "core/mvvm/pc_setting/controller/setting_form.h"
#include "core/platform/task.h"

namespace quelt {

class PcSettingController;

class PcSettingPlaces {
 public:
  explicit PcSettingPlaces(PcSettingController& c);

  TextField placeNameController;
  TextField placeDescController;

  void openPlaceSheet();
  Task<void> addPlace();
  void resetPlaceSheetPage();
  void changeCurrentPlace(const std::string& placeId);
  bool isCurrent(const Place& place) const;
  Task<void> delPlace(Place place);
  Task<void> _doDeletePlace(Place place);

  DelayedAction _reset;

 private:
  PcSettingController& _c;
};

}  // namespace quelt
