#pragma once
// The IP segments tab and its sheet: a place's segments, and their scan
// targets kept in step in the scan-target table.

#include <optional>
#include <string>
#include <vector>

#include "core/model/place.h"
#include "core/model/segment.h"
#include "core/mvvm/pc_setting/controller/delayed_action.h"
#include "core/platform/task.h"
#include "core/utils/form/form_model.h"

namespace quelt {

class PcSettingController;

class PcSettingSegments {
 public:
  explicit PcSettingSegments(PcSettingController& c);

  TextHolder segmentController;
  TextHolder segmentDescController;
  FormModel scanIpFormKey;
  FormField& segmentField;
  std::optional<std::string> editingSegmentOriginal;
  bool editMode = false;

  // The place the tab works on and the segments it lists.
  std::optional<Place> tabPlace() const;
  std::vector<Segment> shownSegments() const;
  // The sheet's place line, looked up: "请输入新扫描网段 (Farm: A)".
  std::string placeLineText() const;

  void openAddSegmentSheet();
  void openEditSegmentSheet(const Segment& segment);
  Task<void> doAddSegment();
  Task<void> doEditSegment();
  void addNetworkSegment(const Place& place, const std::string& segment, const std::string& desc);
  void editNetworkSegment(const Place& place, const std::string& oldSegment, const std::string& segment,
                          const std::string& desc);
  void enableSegment(const std::string& segment, bool enable);
  Task<void> doDelSegment(std::string segment);
  Task<void> _delNetworkSegment(std::string placeId, std::string segment);
  void resetScanIpSheetPage();

  DelayedAction _reset;

 private:
  // The place's stored targets of `replaced` (if any) give way to those of
  // `segment`, as one write; false (logged) when the write failed.
  Task<bool> _writeTargets(std::string placeId, std::optional<std::string> replaced, std::string segment,
                           const char* failureLog);
  PcSettingController& _c;
};

}  // namespace quelt
