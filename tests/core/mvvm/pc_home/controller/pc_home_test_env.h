#pragma once
// A real settings store and a real database (in the test's isolated home)
// for the fleet controller's tests.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_support.h"
#include "core/model/machine_log_model.h"
#include "core/model/pool_model.h"
#include "core/model/trigger_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/db_thread.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"

namespace quelt::test {

// Runs the main loop until `done` holds or the limit has passed; gives `done`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  LoopTimer tick;  // wakes the loop so the time limit is seen
  tick.startPeriodic(std::chrono::milliseconds(20), [] {});
  iterateMainLoopUntil([&] { return done() || std::chrono::steady_clock::now() > end; });
  return done();
}

inline void startStores() {
  HiCache::resetForTesting();
  blockOn(HiCache::preInit());
  if (!Registry::instance().isRegistered<DbService>()) {
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put(db);
  }
  if (!Registry::instance().isRegistered<PlaceService>()) {
    auto places = std::make_shared<PlaceService>();
    blockOn(places->init());
    Registry::instance().put(places);
  }
  blockOn(DbService::to().machineDao->cleanMachineLog());
}

inline void stopStores() {
  DbThread::shared().drain();
  iterateMainLoopUntil([] { return true; });
  HiCache::getInstance().store().flush();
}

inline MachineLogModel machine(const std::string& placeId, int n) {
  MachineLogModel r;
  r.placeId = placeId;
  r.ip = "127.0.3." + std::to_string(n);
  r.dna = "dna-" + placeId + "-" + std::to_string(n);
  r.cpu = n % 2 ? "Z81" : "Z83";
  r.worker = "farm." + std::to_string(n);
  r.machineType = "orvane";
  return r;
}

inline void seed(const std::string& placeId, int count) {
  std::vector<MachineLogModel> records;
  for (int i = 1; i <= count; ++i) records.push_back(machine(placeId, i));
  blockOn(DbService::to().machineDao->saveBatchMachineLog(records));
}

// The current place's enabled segments become exactly these.
inline void setPlaceSegments(const std::vector<std::string>& segments) {
  auto& places = PlaceService::to();
  auto place = places.currentPlace();
  for (const auto& s : places.segmentList())
    if (s.segment) blockOn(places.delNetworkSegment(places.currentPlaceId(), *s.segment));
  for (const auto& s : segments) places.addNetworkSegment(*place, s, std::nullopt);
}

inline void setScanLoop(bool on, int minutes) {
  PlaceService::to().updateScanLoop(on);
  PlaceService::to().autoScanSelectedValue = minutes;
}

// The alert triggers and pool presets the conversion reads (in memory only).
inline void setAlertRules(std::vector<TriggerModel> triggers, std::vector<PoolModel> pools) {
  PlaceService::to().triggerList.set(std::move(triggers));
  PlaceService::to().poolList.set(std::move(pools));
}

}  // namespace quelt::test
