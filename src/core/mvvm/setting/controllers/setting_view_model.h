#pragma once
// The compact settings page's state: the usage mode, the places with the
// current one, the IP segments per place, and whether the compact scan runs.
//
// There is one settings record per run: every change goes through the
// places service, so the desktop side and this page never drop each other's
// places or segments, a change of the current place made here reaches every
// watcher of the service, and the usage mode chosen here survives the
// service's own writes. What this page does keeps its own rules (a deleted
// current place leaves no place current).

#include <sigc++/sigc++.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/scan_ip_dao.h"
#include "core/model/app_setting_model.h"
#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"

namespace quelt {

class CompactScan;
class HomeViewModel;

class SettingViewModel : public Lifecycle,
                         public CompactScanState,
                         public std::enable_shared_from_this<SettingViewModel> {
 public:
  // Refresh regions.
  static constexpr const char* kSelectPlaceRadio = "selectPlaceRadio";
  static constexpr const char* kCurrentPlaceRegion = "settingPageCurrentPlace";
  static constexpr const char* kNetworkSegmentList = "NetworkSegmentList";

  SettingViewModel();
  ~SettingViewModel() override;

  // --- state (copies of the places service's, kept current)
  Observable<int> usageMode{0};
  Observable<std::optional<Place>> currentPlace;
  Observable<std::vector<Place>> placeList;
  Observable<std::map<std::string, NetworkSegment>> networkSegmentMap;
  Observable<std::vector<CustomField>> fieldList;
  Observable<bool> isScanning{false};
  RefreshRegions regions;
  // The view model's own access object on the scan-target table (after the
  // start step).
  const std::shared_ptr<ScanIpDao>& scanIpDao() const { return _scanIpDao; }

  const Observable<bool>& compactIsScanning() const override { return isScanning; }

  void attachScreen(std::shared_ptr<CompactScreen> screen) { _screen.attach(std::move(screen)); }
  void detachScreen(const CompactScreen* screen) { _screen.detach(screen); }
  CompactScreen& screen() { return _screen.get(); }

  // --- operations
  Task<void> doInit();
  Completion<void> initDone() const { return _initDone; }
  void changeUsageMode(int mode);
  void changeCurrentPlace(const std::string& placeId);
  void addPlace(Place place);
  // Clears the current place when it is this one; removes the place and its
  // segment group. Its stored scan targets are the caller's to delete.
  void delPlace(const Place& place);
  std::optional<NetworkSegment> getCurrentSegment() const;
  std::vector<std::string> getCurrentEnableSegment() const;
  void addNetworkSegment(const std::string& segment);
  // Also deletes the segment's stored scan targets of the current place.
  Task<void> delNetworkSegment(std::string segment);
  void enableSegment(const std::string& segment, bool enabled);
  std::string currentPlaceId() const;

  // The compact scan of the current place (see CompactScan); returns once
  // its workers have been started, or at once when it does not start.
  Task<void> doScan(std::shared_ptr<HomeViewModel> home);
  CompactScan& scan() { return *_scan; }

  void onInit() override;
  void onClose() override;

 private:
  void follow();
  void copyFromService();

  std::shared_ptr<ScanIpDao> _scanIpDao;
  std::unique_ptr<CompactScan> _scan;
  CompactScreenSlot _screen;
  Completion<void> _initDone;
  std::vector<sigc::connection> _follow;
};

}  // namespace quelt
