#pragma once
// The long-lived place service: the operator's site configuration while the
// program runs (places, current place, IP segments, custom fields, pool
// presets, alert triggers, sleep and wake schedules with one timed job each,
// the automatic-scan switch and the scan and command tuning values). Loaded
// at start-up, written back at every change. Main loop only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/app_setting_model.h"
#include "core/model/key_value_model.h"
#include "core/model/pool_model.h"
#include "core/model/schedule_model.h"
#include "core/model/trigger_model.h"
#include "core/platform/cron.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"

namespace quelt {

// The scan thread count and connect time-out for readers on the main loop
// that do not go through the service. Start-up and the two setters keep them
// equal to the chosen values.
extern int defaultScanThreadCount;      // 30 at start
extern int defaultScanConnectTimeout;   // 1500 ms at start

class PlaceService {
 public:
  static PlaceService& to();

  // The scheduler the schedule jobs run on (the shared one unless a test
  // passes its own).
  explicit PlaceService(CronScheduler* scheduler = nullptr);
  ~PlaceService();
  PlaceService(const PlaceService&) = delete;
  PlaceService& operator=(const PlaceService&) = delete;

  Task<void> init();

  // --- reading
  std::optional<Place> currentPlace() const;
  std::string currentPlaceId() const;
  std::string currentPlaceName() const;
  std::optional<NetworkSegment> currentNetworkSegment() const;
  std::vector<std::string> currentEnableSegment() const;
  std::vector<Segment> segmentList() const;
  std::vector<Segment> getSegmentListByPlaceId(const std::string& placeId) const;
  std::vector<TriggerModel> getTriggerListByPlaceId(const std::string& placeId) const;
  std::vector<TriggerModel> currPlaceTriggerList() const { return getTriggerListByPlaceId(currentPlaceId()); }
  std::vector<ScheduleModel> getScheduleListByPlaceId(const std::string& placeId) const;
  std::vector<ScheduleModel> currPlaceScheduleList() const { return getScheduleListByPlaceId(currentPlaceId()); }

  // The usage mode of the compact screens: 0 offline, 1 online.
  int usageMode() const;

  // --- changing; each writes its key at once
  // Writes the whole record, the usage mode as it stands: a change made on
  // the desktop side keeps the mode that the compact screens chose.
  void saveSettingConfig();
  void changeUsageMode(int mode);
  void doAddPlace(Place place);
  // Throws std::out_of_range ("no element") for an id no place has.
  void changeCurrentPlace(const std::string& placeId);
  Task<void> doDelPlace(Place place);
  // The compact screens' delete: the place and its segment group go; when it
  // was the current place, no place is current afterwards. Its triggers,
  // schedules, scan targets and machine records are left to the caller.
  void delPlaceKeepingNoneCurrent(const Place& place);
  void addNetworkSegment(const Place& place, const std::string& segment, std::optional<std::string> desc);
  void editNetworkSegment(const Place& place, const std::string& oldSegment, const std::string& newSegment,
                          std::optional<std::string> desc);
  void enableSegment(const std::string& segment, bool enable, std::optional<std::string> placeId = std::nullopt);
  Task<void> delNetworkSegment(std::string placeId, std::string segment);
  // Pool presets are stored with their passwords protected; these throw
  // ProtectionError (and change nothing) when protection is unavailable. A
  // stored password this run cannot open stays as stored while the preset's
  // password is none.
  void addPool(PoolModel pool);
  void editPool(PoolModel pool);
  void delPool(const PoolModel& pool);
  void addTrigger(TriggerModel trigger);
  void delTrigger(const std::string& triggerId);
  void enableTrigger(const std::string& triggerId, bool enable);
  void delTriggerByPoolName(const std::string& poolName);
  void addSchedule(ScheduleModel schedule);
  void delSchedule(const std::string& scheduleId);
  void enableSchedule(const std::string& scheduleId, bool enable);
  void updateScanLoop(bool enable);
  void changeAutoScan(int minutes);
  void changeAutoScanThreadCount(int count);
  void changeScanConnectTimeout(int milliseconds);
  void changeThreadDelay(double seconds);

  // --- state
  Observable<AppSettingModel> appSetting;
  Observable<std::vector<Place>> placeList;
  Observable<std::optional<Place>> currentPlaceValue;
  Observable<std::map<std::string, NetworkSegment>> networkSegmentMap;
  Observable<std::vector<CustomField>> fieldList;
  Observable<std::vector<PoolModel>> poolList;
  Observable<std::vector<TriggerModel>> triggerList;
  Observable<std::vector<ScheduleModel>> _scheduleList;
  std::vector<KeyValueModel<CronScheduler::JobId>> scheduleCronList;
  Observable<bool> enableScanLoop{false};
  int autoScanSelectedValue = 5;
  int threadCountSelectedValue = 30;
  int scanConnectTimeoutSelectedValue = 1500;
  double threadDelaySelectedValue = 0.2;
  const std::vector<int> autoScanOptions{5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  const std::vector<int> threadCountOptions{8, 16, 20, 30, 50, 100, 200};
  const std::vector<int> scanConnectTimeoutOptions{1500, 2000, 3000, 5000};
  const std::vector<double> threadDelayOptions{0.2, 0.5, 1, 2, 3, 5};

  // The run of one schedule's job (its timed job calls it).
  Task<void> _doExecCronJob(ScheduleModel schedule);

  // How long a schedule job waits before it looks again whether a scan still
  // runs (10 s; tests shorten it).
  std::chrono::milliseconds scanWaitInterval{10000};

  // Elements of a stored list that could not be read, kept as they were
  // stored so that writing the list back loses none of them.
  struct KeptElements {
    std::vector<std::pair<std::size_t, nlohmann::ordered_json>> elements;  // by stored position
    // The stored value as a whole could not be read: left as it is at
    // start-up, kept under another name before the first write.
    bool wholeUnreadable = false;
  };

 private:
  // Start-up, step by step.
  void loadSettingRecord();
  void loadScanLoopSwitch();
  Task<bool> loadPasswordKey();
  void loadPools(bool protectionReady);
  void loadTriggers();
  void loadSchedules();
  void startScheduleJobs();
  void loadTuningValues();

  AppSettingModel& record();
  const AppSettingModel& record() const;
  void syncViews();
  void makeCurrent(std::optional<Place> place);
  nlohmann::ordered_json poolForStore(const PoolModel& pool) const;
  void writeList(const char* key, const nlohmann::ordered_json& readable, KeptElements& kept);
  void storePools(const std::vector<PoolModel>& list);
  void storeTriggers();
  void storeSchedules();
  std::optional<ScheduleModel> _runnableSchedule(const ScheduleModel& schedule) const;
  bool startJob(const ScheduleModel& schedule, std::string* error);
  bool closeJob(const std::string& scheduleId);
  std::vector<Segment>* segmentsOf(const std::string& placeId);

  CronScheduler* _scheduler;
  AppSettingModel* _record = nullptr;
  KeptElements _keptPools, _keptTriggers, _keptSchedules;
  // Pool id to its stored password where this run's key cannot open it.
  std::map<std::string, std::string> _sealedPoolPasswords;
};

}  // namespace quelt
