#pragma once
// The compact view models on a real settings store, a real database and the
// real places service, each fresh per test, with a fake compact screen.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/hi_db_manager.h"
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/mvvm/main/controllers/main_view_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/report/controllers/report_view_model.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"
#include "core/platform/app_dirs.h"
#include "core/platform/cron.h"
#include "core/platform/db_thread.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/platform/task.h"
#include "core/platform/worker.h"
#include "core/service/db_service.h"
#include "core/service/place_service.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "support/stored_state.h"

namespace quelt::test {

// Runs the main loop until `done` holds or the limit has passed; gives `done`.
inline bool loopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  return turnLoopUntil(done, limit);
}

class FakeCompactScreen : public CompactScreen {
 public:
  struct Dialog {
    std::string title, message;
    // What the validator said of each text the fake typed, in order.
    std::vector<std::optional<std::string>> verdicts;
  };
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::pair<std::string, std::string>> confirms;
  std::vector<bool> confirmDestructive;
  std::deque<bool> answers;  // the next confirmations; OK when empty
  std::vector<Dialog> dialogs;
  // For each dialog, the texts typed one after another: OK is pressed after
  // each, and the dialog closes with the first one the validator accepts;
  // none (or all refused) is a cancel.
  std::deque<std::vector<std::string>> typed;
  int spinnerShown = 0, spinnerClosed = 0;
  std::vector<std::string> toasts;
  std::vector<std::string> pushed;  // "detail <id>", "places", "segments"

  Completion<void> alert(std::string title, std::string message) override {
    alerts.emplace_back(std::move(title), std::move(message));
    Completion<void> done;
    done.complete();
    return done;
  }
  Task<bool> confirm(std::string title, std::string message, bool destructive) override {
    confirms.emplace_back(title, message);
    confirmDestructive.push_back(destructive);
    bool ok = true;
    if (!answers.empty()) {
      ok = answers.front();
      answers.pop_front();
    }
    co_return ok;
  }
  Task<std::optional<std::string>> textDialog(std::string title, std::string message, Validator validator) override {
    Dialog d{title, message, {}};
    std::vector<std::string> texts;
    if (!typed.empty()) {
      texts = typed.front();
      typed.pop_front();
    }
    std::optional<std::string> result;
    for (const auto& t : texts) {
      auto verdict = validator ? validator(t) : std::nullopt;
      d.verdicts.push_back(verdict);
      if (!verdict) {
        result = t;
        break;
      }
    }
    dialogs.push_back(d);
    co_return result;
  }
  void showSpinner() override { ++spinnerShown; }
  void closeSpinner() override { ++spinnerClosed; }
  void toastError(std::string text) override { toasts.push_back(std::move(text)); }
  void pushDetail(const MachineLogModel& r) override {
    pushed.push_back("detail " + (r.id ? std::to_string(*r.id) : std::string("null")));
  }
  void pushPlaces() override { pushed.push_back("places"); }
  void pushSegments() override { pushed.push_back("segments"); }
};

// Everything fresh: settings file, settings record, database, services, and
// the compact view models registered as the application registers them.
class CompactTest : public ::testing::Test {
 public:
  void SetUp() override {
    unregister();
    wipe();
    blockOn(HiCache::preInit());
  }
  void TearDown() override {
    loopUntil([] { return false; }, std::chrono::milliseconds(20));
    unregister();
    WorkerReaper::joinAll();
    wipe();
  }
  static void unregister() {
    auto& r = Registry::instance();
    r.remove<CompactScanState>();
    r.remove<SettingViewModel>();
    r.remove<HomeViewModel>();
    r.remove<MainViewModel>();
    r.remove<ReportViewModel>();
    r.remove<PcHomeController>();
    r.remove<PlaceService>();
    r.remove<DbService>();
  }
  static void wipe() {
    wipeStoredState();
  }

  // The services as start-up leaves them; the store may be filled before.
  void startServices() {
    if (Registry::instance().isRegistered<PlaceService>()) return;
    auto db = std::make_shared<DbService>();
    blockOn(db->init());
    Registry::instance().put(db);
    auto places = std::make_shared<PlaceService>(&scheduler);
    blockOn(places->init());
    Registry::instance().put(places);
  }
  // Services, bindings, and the two view models created and started.
  void startCompact() {
    startServices();
    InitialBinding::dependencies();
    home = Registry::instance().tryFind<HomeViewModel>();
    home->attachScreen(screen);
    blockOn(awaitDone(home->initDone()));
    setting = Registry::instance().tryFind<SettingViewModel>();
    setting->attachScreen(screen);
    blockOn(awaitDone(setting->initDone()));
  }
  static Task<void> awaitDone(Completion<void> c) { co_await c; }

  PlaceService& service() { return PlaceService::to(); }
  DbService& db() { return DbService::to(); }
  std::string placeId() { return service().currentPlaceId(); }
  void run(Task<void> t) { blockOn(std::move(t)); }
  void turn(std::chrono::milliseconds d = std::chrono::milliseconds(10)) {
    blockOn([](std::chrono::milliseconds w) -> Task<void> { co_await sleepFor(w); }(d));
  }
  // n records of the place on 127.0.3.1 ... with ids 1 ... n.
  void seed(const std::string& place, int n, int firstId = 1, const std::string& net = "127.0.3.") {
    std::vector<MachineLogModel> records;
    for (int i = 0; i < n; ++i) {
      MachineLogModel r;
      r.id = firstId + i;
      r.placeId = place;
      r.ip = net + std::to_string(i + 1);
      r.ghsspd = std::to_string(100 + i) + ".00";
      records.push_back(r);
    }
    blockOn(db().machineDao->saveBatchMachineLog(records));
  }
  std::vector<MachineLogModel> allRecords() {
    return blockOn([](std::shared_ptr<HiDBManager> m) -> Task<std::vector<MachineLogModel>> {
      auto job = m->run([](SqliteConnection& c) {
        std::vector<MachineLogModel> out;
        auto st = c.prepare("SELECT id, placeId, ip FROM tb_machine_log ORDER BY id");
        while (st.step()) {
          MachineLogModel r;
          r.id = st.getInt(0);
          if (!st.isNull(1)) r.placeId = st.getText(1);
          if (!st.isNull(2)) r.ip = st.getText(2);
          out.push_back(r);
        }
        return out;
      });
      co_return co_await std::move(job);
    }(db().machineDao->manager()));
  }
  void sql(const std::string& statement) {
    blockOn([](std::string text) -> Task<void> {
      auto manager = co_await HiDBManager::instance(DbService::kDatabaseName);
      auto job = manager->run([text](SqliteConnection& c) { c.exec(text); });
      co_await std::move(job);
    }(statement));
  }
  // The settings record as stored.
  nlohmann::json storedRecord() {
    auto text = HiCache::getInstance().get<std::string>("setting_key_");
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  CronScheduler scheduler;
  std::shared_ptr<FakeCompactScreen> screen = std::make_shared<FakeCompactScreen>();
  std::shared_ptr<HomeViewModel> home;
  std::shared_ptr<SettingViewModel> setting;
};

}  // namespace quelt::test
