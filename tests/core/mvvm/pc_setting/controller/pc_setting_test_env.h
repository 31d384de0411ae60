#pragma once
// The settings controller on a real settings store, a real database and the
// real places service, each fresh per test, with a fake settings page and a
// fake fleet controller.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_support.h"
#include "core/db/hi_db_manager.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/pc_setting_screen.h"
#include "core/platform/app_dirs.h"
#include "core/platform/cron.h"
#include "core/platform/db_thread.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/platform/task.h"
#include "core/service/config_service.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "support/stored_state.h"

namespace quelt::test {

// Runs the main loop until `done` holds or the limit has passed; gives `done`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  return turnLoopUntil(done, limit);
}

// The operator types into a form field: the text changes and the field
// checks it from then on.
inline void type(FormField& field, const std::string& text) {
  field.holder().setText(text);
  field.interacted();
}

class FakeSettingScreen : public PcSettingScreen {
 public:
  struct Sheet {
    SettingSheet kind;
    bool editMode;
    SheetHandle handle;
    bool open = true;
  };
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::pair<std::string, std::string>> confirms;
  std::deque<bool> answers;  // the next confirmations; OK when empty
  std::vector<Sheet> sheets;
  std::vector<std::string> loading;  // "show", "success 500", "dismiss 2000"

  void showAlert(const std::string& title, const std::string& message) override {
    alerts.emplace_back(title, message);
  }
  Task<bool> confirm(std::string title, std::string content) override {
    confirms.emplace_back(title, content);
    bool ok = true;
    if (!answers.empty()) {
      ok = answers.front();
      answers.pop_front();
    }
    co_return ok;
  }
  SheetHandle openSheet(SettingSheet kind, bool editMode) override {
    sheets.push_back({kind, editMode, sheets.size() + 1});
    return sheets.back().handle;
  }
  void closeSheet(SheetHandle handle) override {
    for (auto& s : sheets)
      if (s.handle == handle) s.open = false;
  }
  void loadingShow() override { loading.push_back("show"); }
  void loadingSuccess(std::chrono::milliseconds delay) override {
    loading.push_back("success " + std::to_string(delay.count()));
  }
  Task<void> loadingDismiss(std::chrono::milliseconds delay) override {
    loading.push_back("dismiss " + std::to_string(delay.count()));
    co_return;
  }

  bool anySheetOpen(SettingSheet kind) const {
    for (const auto& s : sheets)
      if (s.kind == kind && s.open) return true;
    return false;
  }
  bool succeeded() const {
    for (const auto& l : loading)
      if (l.rfind("success", 0) == 0) return true;
    return false;
  }
};

class FakeFleetPort : public FleetSettingsPort {
 public:
  std::vector<std::string> calls;
  bool active = false;
  double progress = 0;

  void startScanTimer() override { calls.push_back("startScanTimer"); }
  void stopScanTimer() override { calls.push_back("stopScanTimer"); }
  Task<void> refreshDataSource() override {
    calls.push_back("refreshDataSource");
    co_return;
  }
  void bumpGridForLocale() override { calls.push_back("bumpGridForLocale"); }
  void setTempUnitLabel(const std::string& label) override { calls.push_back("tempUnit" + label); }
  Task<void> openMonitorLogPath() override {
    calls.push_back("openMonitorLogPath");
    co_return;
  }
  Task<void> stopMonitorLog(bool reset) override {
    calls.push_back(reset ? "stopMonitorLog reset" : "stopMonitorLog");
    co_return;
  }
  bool monitorActive() const override { return active; }
  double monitorLogProgress() const override { return progress; }
};

// Everything fresh: settings file, settings record, database, services.
class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever other suites of this binary left registered goes first.
    unregister();
    wipe();
    blockOn(HiCache::preInit());
  }
  void TearDown() override {
    unregister();
    controller.reset();
    Clock::setCurrent(nullptr);
    wipe();
  }
  void unregister() {
    auto& r = Registry::instance();
    r.remove<PcSettingController>();
    r.remove<FleetSettingsPort>();
    r.remove<PlaceService>();
    r.remove<DbService>();
    r.remove<ConfigService>();
    _started = false;
  }
  void wipe() {
    wipeStoredState();
  }

  // The services as start-up leaves them. The settings store may be filled
  // before, to start as a later run would.
  void startServices() {
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put(db);
    auto places = std::make_shared<PlaceService>(&scheduler);
    blockOn(places->init());
    Registry::instance().put(places);
    auto config = std::make_shared<ConfigService>();
    blockOn(config->init());
    Registry::instance().put(config);
    _started = true;
  }
  // The controller registered as the page registers it, its start awaited.
  PcSettingController& startController() {
    if (!_started) startServices();
    controller = Registry::instance().putIfAbsent(std::make_shared<PcSettingController>(screen));
    blockOn([](Completion<void> c) -> Task<void> { co_await c; }(controller->initDone()));
    return *controller;
  }
  void registerFleet() { Registry::instance().put<FleetSettingsPort>(fleet); }

  PlaceService& service() { return PlaceService::to(); }
  DbService& db() { return DbService::to(); }
  Place placeNamed(const std::string& name) {
    for (const auto& p : service().placeList.get())
      if (p.placeName == name) return p;
    throw std::runtime_error("no place " + name);
  }
  // Adds a place (not made current) and gives it.
  Place addPlace(const std::string& name) {
    Place p;
    p.id = "id-" + name;
    p.placeName = name;
    service().doAddPlace(p);
    return p;
  }
  // Runs the operation to its end on the loop.
  void run(Task<void> t) { blockOn(std::move(t)); }
  // Lets pending main-loop work (timers, region flushes) run for a while.
  void turn(std::chrono::milliseconds d = std::chrono::milliseconds(10)) {
    blockOn([](std::chrono::milliseconds w) -> Task<void> { co_await sleepFor(w); }(d));
  }
  // The stored targets of a place, segment text -> count.
  std::int64_t stored(const std::string& placeId, const std::string& segment) {
    return blockOn(db().ipDao->selectCount(segment, placeId));
  }
  std::size_t storedAll(const std::string& placeId) {
    return blockOn(db().ipDao->getScanIpList({}, placeId)).size();
  }
  // Runs a statement on the application's database (a fault to inject).
  void sql(const std::string& statement) {
    blockOn([](std::string text) -> Task<void> {
      auto manager = co_await HiDBManager::instance(DbService::kDatabaseName);
      auto job = manager->run([text](SqliteConnection& c) { c.exec(text); });
      co_await job;
    }(statement));
  }

  CronScheduler scheduler;
  std::shared_ptr<FakeSettingScreen> screen = std::make_shared<FakeSettingScreen>();
  std::shared_ptr<FakeFleetPort> fleet = std::make_shared<FakeFleetPort>();
  std::shared_ptr<PcSettingController> controller;

 private:
  bool _started = false;
};

}  // namespace quelt::test
