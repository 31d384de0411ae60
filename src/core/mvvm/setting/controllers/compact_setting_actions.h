#pragma once
// What the compact settings, places and IP-segment pages do when the
// operator acts: the dialogs, the spinner around each stored change, and
// the stored scan targets beside the view model's record changes.

#include <memory>
#include <optional>
#include <string>

#include "core/model/place.h"
#include "core/platform/task.h"

namespace quelt {

class SettingViewModel;
class CompactScreen;

class CompactSettingActions {
 public:
  explicit CompactSettingActions(std::shared_ptr<SettingViewModel> vm);

  // --- settings page
  void openPlaces();
  void openSegments();
  // The scan button: the compact scan with the home view model (looked up,
  // and so created when it did not exist yet).
  Task<void> startScan();

  // --- places page
  Task<void> doAddPlace();
  Task<void> doDeletePlace(Place place);

  // --- IP-segment page
  // The add dialog's validator: the message to show, none when accepted.
  std::optional<std::string> checkSegment(const std::string& text) const;
  Task<void> doAddSegment();
  Task<void> doDelSegment(std::string segment);
  Task<void> showIpCount(std::string placeId, std::string segment);

 private:
  CompactScreen& screen();
  std::shared_ptr<SettingViewModel> _vm;
};

}  // namespace quelt
