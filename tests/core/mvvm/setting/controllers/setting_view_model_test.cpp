// The compact settings view model against the real places service: the
// first start, the lazy registration (a fleet scan creates it), the mode
// rows, the current place deleted, and edits of both sides kept in the one
// stored record.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_fakes.h"
#include "core/mvvm/setting/controllers/compact_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

class CompactSettings : public test::CompactTest {
 protected:
  std::vector<std::string> storedPlaceNames() {
    std::vector<std::string> out;
    const auto record = storedRecord();
    for (const auto& p : record["placeList"]) out.push_back(p["placeName"].get<std::string>());
    return out;
  }
};

TEST_F(CompactSettings, FirstStartWithAnEmptyStoreShowsTheDefaultFarmOffline) {
  startCompact();
  EXPECT_EQ(setting->usageMode.get(), 0);
  ASSERT_TRUE(setting->currentPlace.get().has_value());
  EXPECT_EQ(setting->currentPlace.get()->placeName, "Default Farm");
  EXPECT_EQ(setting->placeList.get().size(), 1u);
  EXPECT_FALSE(setting->getCurrentSegment().has_value());
  EXPECT_TRUE(setting->getCurrentEnableSegment().empty());
  EXPECT_FALSE(setting->isScanning.get());
  ASSERT_NE(setting->scanIpDao(), nullptr);
  EXPECT_EQ(storedPlaceNames(), (std::vector<std::string>{"Default Farm"}));
  EXPECT_EQ(storedRecord()["usageModel"], 0);
}

TEST_F(CompactSettings, RegisteredLazilyAndCreatedByTheFirstFleetScan) {
  startServices();
  test::LogCapture log;
  InitialBinding::dependencies();
  auto& r = Registry::instance();
  for (bool registered : {r.isRegistered<MainViewModel>(), r.isRegistered<HomeViewModel>(),
                          r.isRegistered<ReportViewModel>(), r.isRegistered<SettingViewModel>(),
                          r.isRegistered<CompactScanState>()})
    EXPECT_TRUE(registered);
  EXPECT_FALSE(r.isCreated<SettingViewModel>());
  EXPECT_FALSE(r.isCreated<HomeViewModel>());
  EXPECT_FALSE(r.isCreated<MainViewModel>());

  // A fleet scan of a place without segments: it asks for the compact flag
  // first, and that question creates the view model.
  auto fleetScreen = std::make_shared<test::FakeScreen>();
  auto fleet = std::make_shared<PcHomeController>(fleetScreen);
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(fleet->reScan(ScanDiagSource::manual)));
  EXPECT_TRUE(r.isCreated<SettingViewModel>());
  EXPECT_TRUE(log.contains("SettingPage 页面挂载"));
  EXPECT_FALSE(log.contains("[scan] 设置页正在扫描，跳过本次 reScan"));
  EXPECT_FALSE(r.tryFind<CompactScanState>()->compactIsScanning().get());
  EXPECT_EQ(r.tryFind<CompactScanState>().get(),
            static_cast<CompactScanState*>(r.tryFind<SettingViewModel>().get()))
      << "one view model under both types";
  EXPECT_FALSE(r.isCreated<HomeViewModel>());

  // While it scans, the fleet skips its runs.
  r.tryFind<SettingViewModel>()->isScanning.set(true);
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(fleet->reScan(ScanDiagSource::manual)));
  EXPECT_TRUE(log.contains("[scan] 设置页正在扫描，跳过本次 reScan"));
  r.tryFind<SettingViewModel>()->isScanning.set(false);
  fleet->onClose();
}

TEST_F(CompactSettings, ModeRowsStoreTheModeAndADesktopChangeKeepsIt) {
  startCompact();
  setting->changeUsageMode(1);
  EXPECT_EQ(setting->usageMode.get(), 1);
  EXPECT_EQ(storedRecord()["usageModel"], 1);
  // The desktop side writes the record for its own change.
  Place p;
  p.id = "desk";
  p.placeName = "Desk";
  service().doAddPlace(p);
  EXPECT_EQ(storedRecord()["usageModel"], 1) << "the desktop's write keeps the mode";
  setting->changeUsageMode(0);
  EXPECT_EQ(storedRecord()["usageModel"], 0);
}

TEST_F(CompactSettings, DesktopAndCompactEditsAreBothKept) {
  startCompact();
  Place compactPlace;
  compactPlace.id = "c1";
  compactPlace.placeName = "Compact";
  setting->addPlace(compactPlace);
  // The desktop adds a place and a segment to it after the compact change...
  Place desk;
  desk.id = "d1";
  desk.placeName = "Desk";
  service().doAddPlace(desk);
  service().addNetworkSegment(desk, "10.1.1.1-5", std::nullopt);
  // ... and the compact page adds a segment to its current place after that.
  setting->addNetworkSegment("127.0.9.1-3");
  EXPECT_EQ(storedPlaceNames(), (std::vector<std::string>{"Default Farm", "Compact", "Desk"}));
  const auto segments = storedRecord()["networkSegment"];
  EXPECT_TRUE(segments.contains("d1"));
  EXPECT_TRUE(segments.contains(placeId()));
  EXPECT_EQ(setting->placeList.get().size(), 3u) << "the compact page follows the desktop's changes";
  ASSERT_TRUE(setting->getCurrentSegment().has_value());
  EXPECT_EQ(setting->getCurrentEnableSegment(), (std::vector<std::string>{"127.0.9.1-3"}));

  // A place chosen here is the service's current place, for every watcher.
  int heard = 0;
  auto c = service().currentPlaceValue.listen([&](const std::optional<Place>&) { ++heard; });
  setting->changeCurrentPlace("d1");
  c.disconnect();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(service().currentPlaceId(), "d1");
  EXPECT_EQ(setting->currentPlace.get()->id, "d1");
  EXPECT_EQ(setting->getCurrentEnableSegment(), (std::vector<std::string>{"10.1.1.1-5"}));
  setting->enableSegment("10.1.1.1-5", false);
  EXPECT_TRUE(setting->getCurrentEnableSegment().empty());
  EXPECT_FALSE(storedRecord()["networkSegment"]["d1"]["segmentList"][0]["enable"].get<bool>());
}

TEST_F(CompactSettings, DeletingTheCurrentPlaceLeavesNoneCurrentAndDropsItsSegments) {
  startCompact();
  Place other;
  other.id = "o1";
  other.placeName = "Other";
  setting->addPlace(other);
  setting->addNetworkSegment("127.0.9.1");
  const auto current = *setting->currentPlace.get();
  setting->delPlace(current);
  EXPECT_FALSE(setting->currentPlace.get().has_value());
  EXPECT_EQ(service().currentPlaceId(), "") << "not switched to another place";
  EXPECT_FALSE(setting->getCurrentSegment().has_value());
  EXPECT_EQ(storedPlaceNames(), (std::vector<std::string>{"Other"}));
  EXPECT_FALSE(storedRecord().contains("currentPlace") && !storedRecord()["currentPlace"].is_null());
  EXPECT_FALSE(storedRecord()["networkSegment"].contains(*current.id));

  // Without a current place (so without a group) removing a segment writes nothing.
  test::LogCapture log;
  run(setting->delNetworkSegment("127.0.9.1"));
  EXPECT_TRUE(log.startingWith("设定AppSetting的值").empty());
}

}  // namespace
}  // namespace quelt
