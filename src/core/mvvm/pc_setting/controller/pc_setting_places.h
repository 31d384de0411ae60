/*
 * Holds the add sheet's text and form together with the operations on places; the controller owns
 * it by value, so the back reference stays valid for its whole life.
 */
#pragma once
// The Places tab and its add sheet.

#include <optional>
#include <string>

#include "core/model/place.h"
#include "core/mvvm/pc_setting/controller/delayed_action.h"
#include "core/platform/task.h"
#include "core/utils/form/form_model.h"

namespace quelt {

class PcSettingController;

class PcSettingPlaces {
 public:
  explicit PcSettingPlaces(PcSettingController& c);

  TextHolder placeNameController;
  TextHolder placeDescController;
  FormModel placeFormKey;
  // Refers to a field inside placeFormKey, so it must stay declared after it.
  FormField& placeNameField;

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
