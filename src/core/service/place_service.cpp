/*
 * Holds the places with their segments, the pool presets, triggers, schedules and scan tuning
 * values, keeps them in step with the stored settings and runs timed jobs for the schedules. init
 * has to come first, as the editing methods work on what it loads. Place and segment edits change
 * the settings record, refresh the values copied from it and save; edits of the other lists go
 * through writeList, which also puts back elements that could not be read. A job that fires checks
 * the live schedule, waits for a running scan to end, then hands a batch of machines to the
 * command sink.
 */
#include "core/service/place_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

#include "core/db/db_support.h"
#include "core/platform/app_dirs.h"
#include "core/platform/bounded_json.h"
#include "core/platform/registry.h"
#include "core/platform/secret_store.h"
#include "core/service/db_service.h"
#include "core/service/scheduled_command_sink.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"

namespace quelt {

// The scan defaults of the whole process. loadTuningValues falls back on them when nothing is
// stored and then overwrites them with the value in force, as the change methods do, so they agree
// with the selected values.
int defaultScanThreadCount = 30;
int defaultScanConnectTimeout = 1500;

namespace {

constexpr const char* kTag = "[PlaceService]";

void info(const std::string& s) { logger().info(s); }

// A structured list as stored: the elements that could be read, and those
// that could not, as they were stored, so that writing the list back (at
// start-up or after an edit) loses none of them.
template <class R>
struct StoredList {
  std::vector<R> items;
  // Positions count every element of the stored array, readable or not; withKept relies on that
  // numbering.
  PlaceService::KeptElements kept;
  bool present = false;  // a value was stored
};

// Missing or empty text gives an empty result with present false. Text that cannot be read as a
// JSON list sets wholeUnreadable, which stops the loaders from writing over it. Otherwise the list
// is split element by element: of three stored elements whose second fails, items receives the
// first and third, and kept.elements receives index 1 with its raw JSON.
template <class R>
StoredList<R> loadList(const char* key) {
  StoredList<R> out;
  std::optional<std::string> text;
  try {
    text = HiCache::getInstance().get<std::string>(key);
  } catch (const std::exception& e) {
    logger().error(fmt::format("设置 \"{}\" 无法读取, 保留原值: {}", key, e.what()));
    out.present = true;
    out.kept.wholeUnreadable = true;
    return out;
  }
  if (!text || text->empty()) return out;
  out.present = true;
  // An ordered_json keeps the members of each object in the order they were parsed, so a kept
  // element goes back with its members unshuffled.
  nlohmann::ordered_json raw;
  try {
    raw = parseBoundedOrderedJson(*text);
  } catch (const std::exception& e) {
    logger().error(fmt::format("设置 \"{}\" 不是 JSON, 保留原值: {}", key, e.what()));
    out.kept.wholeUnreadable = true;
    return out;
  }
  if (!raw.is_array()) {
    logger().error(fmt::format("设置 \"{}\" 不是列表, 保留原值", key));
    out.kept.wholeUnreadable = true;
    return out;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    try {
      const auto& item = raw[i];
      if (!item.is_object()) record::typeError(R::kTypeName, "map", item.type());
      out.items.push_back(R::fromJson(item));
    } catch (const std::exception& e) {
      // One bad element loses only itself, and only from what is shown.
      logger().error(fmt::format("设置 \"{}\" 第 {} 项无法读取, 已跳过: {}", key, i, e.what()));
      out.kept.elements.emplace_back(i, raw[i]);
    }
  }
  return out;
}

// The readable items followed by the kept elements, each at its stored
// position (or at the end of a list that has become shorter since).
nlohmann::ordered_json withKept(nlohmann::ordered_json items, const PlaceService::KeptElements& kept) {
  // The kept elements come in ascending stored position, so each insertion moves the later ones to
  // their old places: readable A and C with B kept at 1 give A, B, C. If only A is left and an
  // element was kept at 4, min lowers the position to 1 and it goes to the end.
  for (const auto& [pos, raw] : kept.elements) {
    const std::size_t at = std::min(pos, items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), raw);
  }
  return items;
}

// loadPools logs the presets after their passwords have been opened, so the password is taken out
// of the logged copy.
nlohmann::ordered_json poolForLog(const PoolModel& p) {
  auto j = p.toJson();
  j.erase("password");
  return j;
}

template <class R>
nlohmann::ordered_json listJson(const std::vector<R>& list) {
  // An explicit array makes an empty list come out as [] and not as null, which loadList would
  // refuse as no list.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : list) out.push_back(r.toJson());
  return out;
}

// A missing value and an unreadable one both come back empty, and the callers then store their
// default. That is why the unreadable one is set aside before returning.
std::optional<std::int64_t> readInt(const char* key) {
  try {
    return HiCache::getInstance().get<std::int64_t>(key);
  } catch (const std::exception& e) {
    logger().error(fmt::format("设置 \"{}\" 无法读取: {}", key, e.what()));
    HiCache::getInstance().setAsideUnreadable(key);
    return std::nullopt;
  }
}

// The number must fill the whole trimmed text: "0.5" gives 0.5, while "0.5s" and "" give nothing.
// from_chars does not follow the locale, so the decimal sign is a point whatever the system's
// language.
std::optional<double> parseDecimal(const std::string& s) {
  double v = 0;
  auto t = trimBlanks(s);
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

PlaceService& PlaceService::to() { return Registry::instance().find<PlaceService>(); }

// A null scheduler selects the shared one. Neither is owned here, and one passed in has to outlive
// the service, whose destructor still cancels jobs on it.
PlaceService::PlaceService(CronScheduler* scheduler)
    : _scheduler(scheduler ? scheduler : &CronScheduler::shared()) {}

// The job callbacks and the place id source all hold this pointer, so both are withdrawn before
// the members go.
PlaceService::~PlaceService() {
  for (auto& kv : scheduleCronList) _scheduler->cancel(kv.value);
  setCurrentPlaceIdSource(nullptr);
}

// _record stays null until loadSettingRecord has run; the throw turns an edit before that into a
// clear error. Readers such as currentPlace and segmentList test the pointer themselves and return
// something empty instead.
AppSettingModel& PlaceService::record() {
  if (!_record) throw std::logic_error("PlaceService used before init");
  return *_record;
}
const AppSettingModel& PlaceService::record() const {
  if (!_record) throw std::logic_error("PlaceService used before init");
  return *_record;
}

// These values are copies, so a change to the record does not show in them until this has run. A
// missing list appears as an empty one. currentPlaceValue is not among them; makeCurrent sets it.
void PlaceService::syncViews() {
  auto& r = record();
  placeList.set(r.placeList.value_or(std::vector<Place>{}));
  networkSegmentMap.set(r.networkSegmentMap.value_or(std::map<std::string, NetworkSegment>{}));
  fieldList.set(r.fieldList.value_or(std::vector<CustomField>{}));
  appSetting.set(r);
}

// The record changes before the two values are set, so code that reacts to either one already gets
// the new place from currentPlace. An empty argument means that no place is current. Nothing is
// saved here; the callers do that once their other changes are made.
void PlaceService::makeCurrent(std::optional<Place> place) {
  record().currentPlace = place;
  appSetting.set(record());
  currentPlaceValue.set(std::move(place));
}

// The order of the steps matters: loadPools needs to know whether the password key is ready,
// loadSchedules compares with the places in the settings record, and startScheduleJobs arms only
// what loadSchedules has kept.
Task<void> PlaceService::init() {
  loadSettingRecord();
  loadScanLoopSwitch();
  const bool protectionReady = co_await loadPasswordKey();
  loadPools(protectionReady);
  loadTriggers();
  loadSchedules();
  startScheduleJobs();
  loadTuningValues();
  info("PlaceService  初始化完毕");
}

// The settings record of this run (the very one the settings-record access
// keeps), with the views onto it.
void PlaceService::loadSettingRecord() {
  _record = &HiConstant::getSettingConfig();
  auto& r = record();
  // Created when absent because later code dereferences the place list and the segment map without
  // a check, for example loadSchedules, doAddPlace and segmentsOf.
  if (!r.placeList) r.placeList.emplace();
  if (!r.networkSegmentMap) r.networkSegmentMap.emplace();
  if (!r.fieldList) r.fieldList.emplace();
  syncViews();
  currentPlaceValue.set(r.currentPlace);
  // The source is a callback and not a stored id, so each call gives the place that is current at
  // that moment.
  setCurrentPlaceIdSource([this] { return currentPlaceId(); });
}

// The loop is off when nothing readable is stored, and while it is off _runnableSchedule ends
// every scheduled run.
void PlaceService::loadScanLoopSwitch() {
  bool loop = false;
  try {
    loop = HiCache::getInstance().get<bool>(HiCache::kEnableLoopKey).value_or(false);
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"enableLoopKey\" 无法读取: ") + e.what());
    HiCache::getInstance().setAsideUnreadable(HiCache::kEnableLoopKey);
  }
  enableScanLoop.set(loop);
}

// The key that opens protected pool passwords; shared with the database
// service, loaded once. False when protection is not available this run.
Task<bool> PlaceService::loadPasswordKey() {
  std::string problem;
  try {
    auto ready = SecretStore::instance().init(applicationSupportPath());
    co_await ready;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty()) co_return true;
  logger().error("矿池密码保护不可用: " + problem);
  co_return false;
}

// Works in stages: open the passwords, log the presets, number duplicate names, publish the list,
// and write it back only when something changed. Passwords in poolList are in readable form;
// poolForStore protects them again on the way to the store.
void PlaceService::loadPools(bool protectionReady) {
  auto pools = loadList<PoolModel>(HiCache::kPoolSettingKey);
  _keptPools = pools.kept;
  bool clearPasswords = false;
  for (auto& p : pools.items) {
    if (!p.password) continue;
    // A password stored in the clear is usable as it is and is only flagged here; the storePools
    // call at the end replaces it with a protected one.
    if (!SecretStore::isProtected(*p.password)) {
      clearPasswords = true;
      continue;
    }
    try {
      p.password = SecretStore::instance().reveal(*p.password);
    } catch (const ProtectionError& e) {
      // Kept as stored, to be written back as it is: the key that opens it
      // may be back in a later run.
      logger().error(fmt::format("矿池配置 [{}] 的密码无法读取: {}", p.name.value_or(""), e.what()));
      SecretStore::instance().noteUnreadable("pool preset " + p.name.value_or(""));
      // Remembered under the preset's id. The member is emptied below so that poolForStore sees no
      // new password and writes this sealed text back.
      _sealedPoolPasswords[p.id.value_or("")] = *p.password;
      p.password.reset();
    }
  }
  if (pools.present) {
    nlohmann::ordered_json shown = nlohmann::ordered_json::array();
    for (const auto& p : pools.items) shown.push_back(poolForLog(p));
    info("矿池配置数据: " + shown.dump());
  }
  // Duplicate names get " (2)", " (3)", ... in list order.
  bool renamed = false;
  {
    // seen also takes in the names given out here, so a new name cannot collide with an earlier
    // one. The stored names A, A, A (2) become A, A (2), A (2) (2): the second takes the first
    // free number, and the third then finds its own name in use. A missing name counts as the
    // empty name.
    std::set<std::string> seen;
    for (auto& p : pools.items) {
      std::string name = p.name.value_or("");
      if (seen.count(name)) {
        for (int n = 2;; ++n) {
          std::string candidate = name + " (" + std::to_string(n) + ")";
          if (!seen.count(candidate)) {
            name = candidate;
            break;
          }
        }
        p.name = name;
        renamed = true;
      }
      seen.insert(name);
    }
  }
  poolList.set(pools.items);
  // A value that was unreadable as a whole stays in place until the first edit, when writeList
  // sets it aside. Clear passwords alone cause a write only with the key ready, since protecting
  // them is the whole purpose of that write.
  if ((renamed || (clearPasswords && protectionReady)) && !_keptPools.wholeUnreadable) {
    try {
      storePools(pools.items);
      if (renamed) info("检测到重名矿池配置，已自动重命名");
      if (clearPasswords) info("已加密保存旧的明文矿池密码");
    } catch (const ProtectionError&) {
      // Logged by storePools; the stored text stays as it was.
    }
  }
}

// Triggers are taken as stored: they are not compared with the existing places, and nothing is
// written back at this point.
void PlaceService::loadTriggers() {
  auto triggers = loadList<TriggerModel>(HiCache::kTriggerSettingKey);
  _keptTriggers = triggers.kept;
  triggerList.set(triggers.items);
  if (triggers.present) info("触发器配置数据: " + listJson(triggers.items).dump());
}

// Schedules of places that no longer exist are dropped and the list is
// written on every start. A place that could not be read still exists: its
// schedules stay, and when some place's id cannot even be read, none is
// dropped.
void PlaceService::loadSchedules() {
  auto schedules = loadList<ScheduleModel>(HiCache::kScheduleSettingKey);
  _keptSchedules = schedules.kept;
  if (schedules.present) info("调度器配置数据: " + listJson(schedules.items).dump());
  const auto& unreadable = HiConstant::unreadableSettingMembers();
  std::set<std::string> placeIds;
  for (const auto& p : *record().placeList)
    if (p.id) placeIds.insert(*p.id);
  for (const auto& id : unreadable.placeIds()) placeIds.insert(id);
  const bool mayPrune = !unreadable.placeOfUnknownId();
  if (!mayPrune) logger().error(fmt::format("{} - 有场地无法读取, 保留全部调度器", kTag));
  // With a readable place a and an unreadable place b, schedules of a and b stay, while one for c
  // or one without a place id is dropped. If an unreadable place has no known id, all of them
  // stay.
  std::vector<ScheduleModel> kept;
  for (const auto& s : schedules.items)
    if (!mayPrune || (s.placeId && placeIds.count(*s.placeId))) kept.push_back(s);
  _scheduleList.set(kept);
  // Without this condition writeList would set the unreadable value aside and begin a new list at
  // start-up, before anyone has made an edit.
  if (!_keptSchedules.wholeUnreadable) storeSchedules();
}

// One timed job per schedule, enabled or not.
void PlaceService::startScheduleJobs() {
  // Disabled schedules are armed as well, so enableSchedule has only the flag to change: the job
  // reads it each time it fires.
  const auto& list = _scheduleList.get();
  if (list.empty()) return;
  info(std::string("[") + "PlaceService" + "] - scheduleList 不为空");
  for (const auto& s : list) {
    std::string error;
    // A schedule whose job cannot be started stays in the list, and the loop goes on to the next
    // one.
    if (!startJob(s, &error)) logger().error(fmt::format("{} - init - 添加调度器失败: {}", kTag, error));
  }
}

// The three whole-number settings follow one pattern: a stored number wins, otherwise the default
// is taken and stored at once, so the next start finds it.
void PlaceService::loadTuningValues() {
  auto& cache = HiCache::getInstance();
  if (auto v = readInt(HiCache::kAutoScanIntervalKey)) {
    autoScanSelectedValue = static_cast<int>(*v);
  } else {
    // The first offered interval serves as the default, so autoScanOptions must not be empty.
    autoScanSelectedValue = autoScanOptions.front();
    cache.setInt(HiCache::kAutoScanIntervalKey, autoScanSelectedValue);
  }
  if (auto v = readInt(HiCache::kThreadCountIntervalKey)) {
    threadCountSelectedValue = static_cast<int>(*v);
  } else {
    threadCountSelectedValue = defaultScanThreadCount;
    cache.setInt(HiCache::kThreadCountIntervalKey, threadCountSelectedValue);
  }
  defaultScanThreadCount = threadCountSelectedValue;
  info(fmt::format("初始化线程个数:{}", threadCountSelectedValue));
  if (auto v = readInt(HiCache::kScanConnectTimeoutKey)) {
    scanConnectTimeoutSelectedValue = static_cast<int>(*v);
  } else {
    scanConnectTimeoutSelectedValue = defaultScanConnectTimeout;
    cache.setInt(HiCache::kScanConnectTimeoutKey, scanConnectTimeoutSelectedValue);
  }
  defaultScanConnectTimeout = scanConnectTimeoutSelectedValue;
  info(fmt::format("初始化扫描连接超时:{}", scanConnectTimeoutSelectedValue));
  std::optional<std::string> delayText;
  try {
    delayText = cache.get<std::string>(HiCache::kThreadDelayIntervalKey);
  } catch (const std::exception& e) {
    logger().error(std::string("设置 \"threadDelayIntervalKey\" 无法读取: ") + e.what());
    cache.setAsideUnreadable(HiCache::kThreadDelayIntervalKey);
  }
  // The delay is stored as text. When it is missing or was set aside, the member's initial value
  // is written in its place. Text that is present but not a number is only logged: it stays in the
  // store, and the initial value remains in force for this run.
  if (!delayText) {
    delayText = record::realToText(threadDelaySelectedValue);
    cache.setString(HiCache::kThreadDelayIntervalKey, *delayText);
  }
  if (auto d = parseDecimal(*delayText)) {
    threadDelaySelectedValue = *d;
  } else {
    logger().error("设置 \"threadDelayIntervalKey\" 不是数字: " + *delayText);
  }
  info("初始化线程延迟:" + record::realToText(threadDelaySelectedValue));
}

// --- reading -----------------------------------------------------------------

std::optional<Place> PlaceService::currentPlace() const { return _record ? _record->currentPlace : std::nullopt; }

// The empty string stands for no current place, for a place without an id and for a service that
// is not loaded yet. Code that compares ids has to allow for it, as doDelPlace does.
std::string PlaceService::currentPlaceId() const {
  auto p = currentPlace();
  return p && p->id ? *p->id : std::string();
}

std::string PlaceService::currentPlaceName() const {
  auto p = currentPlace();
  return p && p->placeName ? *p->placeName : std::string();
}

std::optional<NetworkSegment> PlaceService::currentNetworkSegment() const {
  if (!_record || !_record->networkSegmentMap) return std::nullopt;
  auto it = _record->networkSegmentMap->find(currentPlaceId());
  if (it == _record->networkSegmentMap->end()) return std::nullopt;
  return it->second;
}

// A segment counts as enabled only when its flag is present and true; one without a segment text
// is left out.
std::vector<std::string> PlaceService::currentEnableSegment() const {
  std::vector<std::string> out;
  for (const auto& s : segmentList())
    if (s.enable.value_or(false) && s.segment) out.push_back(*s.segment);
  return out;
}

std::vector<Segment> PlaceService::segmentList() const { return getSegmentListByPlaceId(currentPlaceId()); }

// An unknown place and a place without a list both give an empty result. The caller gets a copy,
// so changing it does not change the settings; edits go through segmentsOf.
std::vector<Segment> PlaceService::getSegmentListByPlaceId(const std::string& placeId) const {
  if (!_record || !_record->networkSegmentMap) return {};
  auto it = _record->networkSegmentMap->find(placeId);
  if (it == _record->networkSegmentMap->end()) return {};
  return it->second.segmentList.value_or(std::vector<Segment>{});
}

std::vector<TriggerModel> PlaceService::getTriggerListByPlaceId(const std::string& placeId) const {
  std::vector<TriggerModel> out;
  for (const auto& t : triggerList.get())
    if (t.placeId == placeId) out.push_back(t);
  return out;
}

std::vector<ScheduleModel> PlaceService::getScheduleListByPlaceId(const std::string& placeId) const {
  std::vector<ScheduleModel> out;
  // An empty optional never equals a string, so a schedule without a place id is not returned even
  // when placeId is "".
  for (const auto& s : _scheduleList.get())
    if (s.placeId == placeId) out.push_back(s);
  return out;
}

// --- places and segments -----------------------------------------------------

int PlaceService::usageMode() const {
  return _record ? static_cast<int>(_record->usageModel.value_or(0)) : 0;
}

// The saved record is built anew from the members named here, so a member added to AppSettingModel
// is left out of the save until it is copied here too. A missing usage mode is saved as 0.
void PlaceService::saveSettingConfig() {
  const auto& r = record();
  AppSettingModel fresh;
  fresh.usageModel = r.usageModel.value_or(0);
  fresh.placeList = r.placeList;
  fresh.currentPlace = r.currentPlace;
  fresh.networkSegmentMap = r.networkSegmentMap;
  fresh.fieldList = r.fieldList;
  HiConstant::setSettingConfig(fresh);
}

void PlaceService::changeUsageMode(int mode) {
  record().usageModel = mode;
  appSetting.set(record());
  saveSettingConfig();
}

void PlaceService::doAddPlace(Place place) {
  record().placeList->push_back(std::move(place));
  syncViews();
  saveSettingConfig();
}

void PlaceService::changeCurrentPlace(const std::string& placeId) {
  // Choosing the place that is already current does nothing, not even a save. An id that is not in
  // the list throws below, before anything has changed.
  if (placeId == currentPlaceId()) return;
  const auto& places = *record().placeList;
  auto it = std::find_if(places.begin(), places.end(), [&](const Place& p) { return p.id == placeId; });
  if (it == places.end()) throw std::out_of_range("no element: no place with id " + placeId);
  Place place = *it;
  makeCurrent(place);
  info("placeId = " + placeId + "  place = " + place.toString());
  saveSettingConfig();
}

// The place is taken by value because this is a coroutine: a reference could outlive its object
// once the database calls suspend. Everything in memory and in the settings is finished before the
// first suspension.
Task<void> PlaceService::doDelPlace(Place place) {
  const std::string id = place.id.value_or("");
  // Worked out while the place is still current. The test for an empty id is needed because
  // currentPlaceId returns "" when no place is current, and a place without an id would then seem
  // to be the current one.
  const bool wasCurrent = !id.empty() && id == currentPlaceId();
  auto& places = *record().placeList;
  places.erase(std::remove_if(places.begin(), places.end(), [&](const Place& p) { return p.id == place.id; }),
               places.end());
  if (wasCurrent) {
    std::optional<Place> next;
    // The deleted place has already left the list, so the front is a remaining one; when none
    // remains, next stays empty and no place is current.
    if (!places.empty()) next = places.front();
    makeCurrent(next);
    info("删除了已选择的场地, 自动切换到: " + (next ? next->placeName.value_or("") : std::string("无")));
  }
  record().networkSegmentMap->erase(id);
  syncViews();

  triggerList.update([&](auto& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const TriggerModel& t) { return t.placeId == id; }), l.end());
  });
  storeTriggers();

  // The call returns a copy, taken before the entries are erased below: it supplies the ids by
  // which their jobs are found and cancelled.
  for (const auto& s : getScheduleListByPlaceId(id)) {
    const std::string sid = s.id.value_or("");
    if (closeJob(sid)) {
      info("删除场地时关闭调度器 Cron 任务: scheduleId=" + sid + ", placeId=" + id);
    } else {
      logger().info(fmt::format("{} - doDelPlace - 关闭调度器 Cron 任务失败: no job for schedule {}", kTag, sid));
    }
  }
  _scheduleList.update([&](auto& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const ScheduleModel& s) { return s.placeId == id; }), l.end());
  });
  storeSchedules();

  // The settings record is saved before the rows go: should a delete fail,
  // the place does not come back at the next start without its triggers and
  // schedules.
  saveSettingConfig();

  auto& db = DbService::to();
  // The deletes run one after the other, so a throw from the first skips the second.
  co_await db.ipDao->delScanIp(id);
  co_await db.machineDao->delMachineLogByPlaceId(id);
}

// Differs from doDelPlace in that no other place becomes current, and the triggers, the schedules
// with their jobs and the database rows are left alone.
void PlaceService::delPlaceKeepingNoneCurrent(const Place& place) {
  const std::string id = place.id.value_or("");
  if (!id.empty() && id == currentPlaceId()) {
    info("删除了已选择的场地, 将现有场置空");
    makeCurrent(std::nullopt);
  }
  auto& places = *record().placeList;
  places.erase(std::remove_if(places.begin(), places.end(), [&](const Place& p) { return p.id == place.id; }),
               places.end());
  record().networkSegmentMap->erase(id);
  syncViews();
  saveSettingConfig();
}

// Returns null when the place has no entry, which the callers take as nothing to do. The pointer
// leads into the live record and holds only while that entry exists; after a change made through
// it, the published copies must be refreshed and the record saved.
std::vector<Segment>* PlaceService::segmentsOf(const std::string& placeId) {
  auto& map = *record().networkSegmentMap;
  auto it = map.find(placeId);
  if (it == map.end()) return nullptr;
  if (!it->second.segmentList) it->second.segmentList.emplace();
  return &*it->second.segmentList;
}

void PlaceService::addNetworkSegment(const Place& place, const std::string& segment, std::optional<std::string> desc) {
  const std::string id = place.id.value_or("");
  auto& map = *record().networkSegmentMap;
  // The first segment of a place creates its entry here. The id and name are filled in only while
  // the entry has no id, so further segments leave them as they are.
  auto& entry = map[id];
  if (!entry.placeId) {
    entry.placeId = id;
    entry.placeName = place.placeName;
  }
  if (!entry.segmentList) entry.segmentList.emplace();
  // A new segment starts enabled. No search for an equal one is made; the edit, enable and delete
  // methods each act on the first match.
  entry.segmentList->push_back(Segment{true, segment, std::move(desc)});
  syncViews();
  saveSettingConfig();
}

// An unknown place or segment ends the call without a save. The enabled flag keeps its state,
// while the description is replaced even when the new one is empty.
void PlaceService::editNetworkSegment(const Place& place, const std::string& oldSegment,
                                      const std::string& newSegment, std::optional<std::string> desc) {
  auto* list = segmentsOf(place.id.value_or(""));
  if (!list) return;
  auto it = std::find_if(list->begin(), list->end(), [&](const Segment& s) { return s.segment == oldSegment; });
  if (it == list->end()) return;
  it->segment = newSegment;
  it->desc = std::move(desc);
  syncViews();
  saveSettingConfig();
  info("编辑网段 " + oldSegment + " -> " + newSegment);
}

void PlaceService::enableSegment(const std::string& segment, bool enable, std::optional<std::string> placeId) {
  // A missing or empty placeId means the current place.
  const std::string id = placeId && !placeId->empty() ? *placeId : currentPlaceId();
  auto* list = segmentsOf(id);
  if (!list) return;
  auto it = std::find_if(list->begin(), list->end(), [&](const Segment& s) { return s.segment == segment; });
  if (it == list->end()) return;
  it->enable = enable;
  // Only the segment map has changed, so the place and field lists need no refresh and syncViews
  // is not called.
  networkSegmentMap.set(*record().networkSegmentMap);
  appSetting.set(record());
  saveSettingConfig();
}

// Both strings are taken by value, since they are read after the coroutine may have suspended and
// the caller's own may be gone by then.
Task<void> PlaceService::delNetworkSegment(std::string placeId, std::string segment) {
  const std::string id = placeId.empty() ? currentPlaceId() : placeId;
  auto* list = segmentsOf(id);
  if (!list) co_return;
  auto it = std::find_if(list->begin(), list->end(), [&](const Segment& s) { return s.segment == segment; });
  if (it == list->end()) co_return;
  list->erase(it);
  syncViews();
  saveSettingConfig();
  info("指定删除网段 " + segment);
  // The list was searched with the text exactly as given, but the rows are deleted by the trimmed
  // segment. The settings are already saved, so a failure here does not bring the segment back.
  co_await DbService::to().ipDao->delScanIp(id, trimBlanks(segment));
}

// --- presets, triggers, schedules ----------------------------------------------

// A pool preset as stored: its password protected, or, when this run could
// not open the stored one, that stored text unchanged. Throws
// ProtectionError.
nlohmann::ordered_json PlaceService::poolForStore(const PoolModel& p) const {
  // toJson includes the readable password, which the protected text must overwrite before the
  // object is stored. A password in memory wins over a sealed one: a preset that could not be
  // opened returns its old text until a new password is set, and from then on the new one is
  // protected.
  auto j = p.toJson();
  if (p.password) {
    j["password"] = SecretStore::instance().protect(*p.password);
  } else if (auto it = _sealedPoolPasswords.find(p.id.value_or("")); it != _sealedPoolPasswords.end()) {
    j["password"] = it->second;
  }
  return j;
}

void PlaceService::writeList(const char* key, const nlohmann::ordered_json& readable, KeptElements& kept) {
  // A stored value that could not be read at all is kept under another name
  // before the list is begun anew.
  if (kept.wholeUnreadable) {
    HiCache::getInstance().setAsideUnreadable(key);
    // Cleared so that the next write replaces the new list and does not set it aside too.
    kept.wholeUnreadable = false;
  }
  // The kept elements are not used up by a write, so they go into each later one as well.
  HiCache::getInstance().setString(key, withKept(readable, kept).dump());
}

// The whole array is built before anything is written, so a ProtectionError from a single preset
// leaves the stored text and the sealed passwords unchanged. It is thrown on after logging because
// the callers must not publish a list that was not stored.
void PlaceService::storePools(const std::vector<PoolModel>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  try {
    for (const auto& p : list) out.push_back(poolForStore(p));
  } catch (const ProtectionError& e) {
    logger().error(std::string("矿池配置未保存: 密码保护失败: ") + e.what());
    throw;
  }
  writeList(HiCache::kPoolSettingKey, out, _keptPools);
  // A password set anew replaces the one that could not be opened; a preset
  // that is gone takes its stored password with it.
  for (auto it = _sealedPoolPasswords.begin(); it != _sealedPoolPasswords.end();) {
    auto p = std::find_if(list.begin(), list.end(), [&](const PoolModel& m) { return m.id.value_or("") == it->first; });
    // erase returns the next iterator, so the loop never steps from an entry that is gone. An
    // entry survives only while its preset exists and still has no password in memory.
    it = (p == list.end() || p->password) ? _sealedPoolPasswords.erase(it) : std::next(it);
  }
}

void PlaceService::storeTriggers() { writeList(HiCache::kTriggerSettingKey, listJson(triggerList.get()), _keptTriggers); }

void PlaceService::storeSchedules() {
  writeList(HiCache::kScheduleSettingKey, listJson(_scheduleList.get()), _keptSchedules);
}

// The list changes in memory only once it is stored, so memory and disk never
// differ when storing fails.
void PlaceService::addPool(PoolModel pool) {
  auto next = poolList.get();
  next.push_back(std::move(pool));
  storePools(next);
  poolList.set(std::move(next));
}

void PlaceService::editPool(PoolModel pool) {
  auto next = poolList.get();
  auto it = std::find_if(next.begin(), next.end(), [&](const PoolModel& p) { return p.id == pool.id; });
  // When no preset has this id, nothing is added and the list is stored as it was. An edit that
  // leaves the password unset keeps a sealed one, because poolForStore finds it by id.
  if (it != next.end()) *it = std::move(pool);
  storePools(next);
  poolList.set(std::move(next));
}

void PlaceService::delPool(const PoolModel& pool) {
  auto next = poolList.get();
  next.erase(std::remove_if(next.begin(), next.end(), [&](const PoolModel& p) { return p.id == pool.id; }),
             next.end());
  storePools(next);
  poolList.set(std::move(next));
}

void PlaceService::addTrigger(TriggerModel trigger) {
  // Unlike pools, triggers and schedules change in memory first and are stored afterwards; storing
  // them involves no password protection that could refuse.
  triggerList.update([&](auto& l) { l.push_back(std::move(trigger)); });
  storeTriggers();
}

void PlaceService::delTrigger(const std::string& triggerId) {
  triggerList.update([&](auto& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const TriggerModel& t) { return t.id == triggerId; }), l.end());
  });
  storeTriggers();
}

void PlaceService::enableTrigger(const std::string& triggerId, bool enable) {
  triggerList.update([&](auto& l) {
    for (auto& t : l)
      if (t.id == triggerId) t.enable = enable;
  });
  storeTriggers();
}

// Removes the triggers that name a pool. Both conditions are needed: the same text in a trigger
// with an attribute other than "1" is not a pool name and stays.
void PlaceService::delTriggerByPoolName(const std::string& poolName) {
  std::size_t removed = 0;
  triggerList.update([&](auto& l) {
    auto end = std::remove_if(l.begin(), l.end(), [&](const TriggerModel& t) {
      return t.attribute == "1" && t.triggerValue == poolName;
    });
    // Counted before the erase, while the tail behind end still shows how many matched: five
    // triggers with two matches put end at index 3 and give 2.
    removed = static_cast<std::size_t>(l.end() - end);
    l.erase(end, l.end());
  });
  if (removed > 0) info(fmt::format("级联删除矿池预警触发器: poolName={}, removed={}", poolName, removed));
  storeTriggers();
}

// A failure comes back as false with its text, so one bad cron expression ends neither init nor
// addSchedule. On success the job's id is recorded in scheduleCronList, where closeJob,
// delSchedule and the destructor look for it.
bool PlaceService::startJob(const ScheduleModel& schedule, std::string* error) {
  try {
    if (!schedule.scheduleCode) throw CronFormatError("the schedule has no cron expression");
    // The callback holds its own copy of the schedule, since the list can change before it fires.
    // The run uses the copy's id to find the live entry and takes its settings from there.
    auto id = _scheduler->schedule(*schedule.scheduleCode, [this, schedule]() {
      spawn(_doExecCronJob(schedule), "schedule job " + schedule.id.value_or(""));
    });
    scheduleCronList.emplace_back(schedule.id.value_or(""), id);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// False means that no job is recorded for this schedule, as after a refused cron expression. The
// job is cancelled before its entry is erased, because the entry holds the id that cancel needs.
bool PlaceService::closeJob(const std::string& scheduleId) {
  auto it = std::find_if(scheduleCronList.begin(), scheduleCronList.end(),
                         [&](const auto& kv) { return kv.key == scheduleId; });
  if (it == scheduleCronList.end()) return false;
  _scheduler->cancel(it->value);
  scheduleCronList.erase(it);
  return true;
}

void PlaceService::addSchedule(ScheduleModel schedule) {
  // A copy goes into the list because startJob needs the schedule afterwards. When its job cannot
  // be started, the schedule stays listed and stored, and the next start tries again.
  _scheduleList.update([&](auto& l) { l.push_back(schedule); });
  storeSchedules();
  std::string error;
  if (!startJob(schedule, &error)) logger().info(fmt::format("{} - addSchedule - 添加调度器失败: {}", kTag, error));
}

void PlaceService::delSchedule(const std::string& scheduleId) {
  _scheduleList.update([&](auto& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const ScheduleModel& s) { return s.id == scheduleId; }), l.end());
  });
  storeSchedules();
  auto it = std::find_if(scheduleCronList.begin(), scheduleCronList.end(),
                         [&](const auto& kv) { return kv.key == scheduleId; });
  if (it == scheduleCronList.end()) {
    logger().info(fmt::format("{} - delSchedule - 删除调度器失败: no job for schedule {}", kTag, scheduleId));
    return;
  }
  // Copied because the erase below invalidates the iterator, while the log line still needs the
  // entry.
  auto kv = *it;
  _scheduler->cancel(kv.value);
  scheduleCronList.erase(it);
  info(fmt::format("kv = {} _scheduleList.length = {} scheduleCronList.length = {}", kv.toString(),
                   _scheduleList.get().size(), scheduleCronList.size()));
}

void PlaceService::enableSchedule(const std::string& scheduleId, bool enable) {
  _scheduleList.update([&](auto& l) {
    for (auto& s : l)
      if (s.id == scheduleId) s.enable = enable;
  });
  storeSchedules();
}

// --- switches and tuning -------------------------------------------------------

void PlaceService::updateScanLoop(bool enable) {
  HiCache::getInstance().setBool(HiCache::kEnableLoopKey, enable);
  enableScanLoop.set(enable);
}

void PlaceService::changeAutoScan(int minutes) {
  autoScanSelectedValue = minutes;
  HiCache::getInstance().setInt(HiCache::kAutoScanIntervalKey, minutes);
}

void PlaceService::changeAutoScanThreadCount(int count) {
  // Three places take the new count: the selected value, the default of the whole process and the
  // stored setting that loadTuningValues reads at the next start.
  threadCountSelectedValue = count;
  defaultScanThreadCount = count;
  info(fmt::format("默认扫描线程数修改为:{}", count));
  HiCache::getInstance().setInt(HiCache::kThreadCountIntervalKey, count);
}

void PlaceService::changeScanConnectTimeout(int milliseconds) {
  scanConnectTimeoutSelectedValue = milliseconds;
  defaultScanConnectTimeout = milliseconds;
  info(fmt::format("默认扫描连接超时修改为:{}", milliseconds));
  HiCache::getInstance().setInt(HiCache::kScanConnectTimeoutKey, milliseconds);
}

void PlaceService::changeThreadDelay(double seconds) {
  threadDelaySelectedValue = seconds;
  // Written with the same conversion loadTuningValues uses for its default, as the setting is read
  // back as text and then parsed.
  const auto text = record::realToText(seconds);
  info("默认扫描线程延迟数修改为:" + text);
  HiCache::getInstance().setString(HiCache::kThreadDelayIntervalKey, text);
}

// --- the schedule job ----------------------------------------------------------

// The schedule as it stands now, when it may still run: deleted, disabled,
// another place current or the scan loop off all end the run (logged).
std::optional<ScheduleModel> PlaceService::_runnableSchedule(const ScheduleModel& schedule) const {
  const auto& list = _scheduleList.get();
  // Only the id of the given schedule counts. The flag and the place are read from the live entry,
  // so a change made after the job was armed applies to this run.
  auto it = std::find_if(list.begin(), list.end(), [&](const ScheduleModel& s) { return s.id == schedule.id; });
  if (it == list.end()) {
    info(fmt::format("{} - 调度器已被删除, 停止执行...", kTag));
    return std::nullopt;
  }
  // The flag is optional, and a missing one counts as disabled.
  if (it->enable != true) {
    info(fmt::format("{} - 不执行...", kTag));
    return std::nullopt;
  }
  if (it->placeId.value_or("") != currentPlaceId()) {
    info(fmt::format("{} - 调度器场地与当前场地不一致, 停止执行...", kTag));
    return std::nullopt;
  }
  if (!enableScanLoop.get()) {
    info(fmt::format("{} - 扫描IP关闭, 停止执行...", kTag));
    return std::nullopt;
  }
  // Returned as a copy because the list may change while the run is suspended.
  return *it;
}

// The schedule is taken by value because the coroutine may suspend for longer than the callback
// that started it lasts. The run checks, waits for a scan if needed, checks again, then queries
// and sends.
Task<void> PlaceService::_doExecCronJob(ScheduleModel schedule) {
  info(fmt::format("{} _doExecCronJob 开始执行: {}", kTag, schedule.toString()));
  // The job reads the list and the current place when it fires: deletions,
  // switches and place changes made since it was armed take effect.
  auto runnable = _runnableSchedule(schedule);
  if (!runnable) co_return;
  // Looked up on each run and not stored at start-up, so the sink may be registered after this
  // service. tryFind lets a missing one be reported with a message of its own.
  auto sink = Registry::instance().tryFind<ScheduledCommandSink>();
  if (!sink) throw std::runtime_error("the fleet controller is not registered; the schedule sends nothing");
  if (sink->isScanning()) {
    while (sink->isScanning()) {
      info(fmt::format("{} - 正在扫描IP中, 等待10秒后重新检查是否扫描中", kTag));
      // Waiting suspends the coroutine and does not block the thread. The scan state is asked
      // again after each interval, with no upper limit on the number of rounds.
      co_await sleepFor(scanWaitInterval);
    }
    // The wait can be long: the schedule may have been deleted or switched
    // off, the operator may have moved to another place or stopped the loop.
    runnable = _runnableSchedule(schedule);
    if (!runnable) co_return;
    // Fetched again because the registration may have changed during the wait.
    sink = Registry::instance().tryFind<ScheduledCommandSink>();
    if (!sink) throw std::runtime_error("the fleet controller is not registered; the schedule sends nothing");
  }
  // From here on the run works with the values of the last check; edits made while the query is
  // pending do not affect it.
  const ScheduleModel current = *runnable;

  const std::string placeId = current.placeId.value_or("");
  const std::string action = current.action.value_or("");
  const int count = static_cast<int>(current.count.value_or(0));
  // The schedule's own place, never whichever place is current by now.
  auto query = DbService::to().machineDao->getRandomMachineLogList(action, count, current.ipSegment, placeId);
  auto machines = co_await std::move(query);
  if (machines.empty()) {
    info(fmt::format("{} - 没有找到要执行的机器, 结束..", kTag));
    info(fmt::format("矿场:{} 执行的操作:{} 操作，目标机器数:{}  实际查询数:{}", placeId,
                     action == "1" ? "睡眠" : "唤醒", count, 0));
    co_return;
  }
  info(fmt::format("{} - 继续执行..", kTag));
  std::vector<ScanIpModel> targets;
  // Only the members set here are filled in. The machine type matters most below, where it decides
  // which wake command a target gets.
  for (const auto& m : machines) {
    ScanIpModel t;
    t.placeId = m.placeId;
    t.ip = m.ip;
    t.port = 4028;
    t.cpuType = m.cpu;
    t.machineType = m.machineType;
    targets.push_back(std::move(t));
  }
  // An action other than "1" or "2" sends nothing, although the query has already run.
  if (action == "1") {
    info(fmt::format("矿场:{} 执行的操作:睡眠 操作，机器数:{}", placeId, targets.size()));
    // The batch is started but not awaited, so this job ends without learning its result.
    spawn(sink->multiCommonAction(std::move(targets), {"ascset|0,softoff"}, false), "schedule sleep batch");
  } else if (action == "2") {
    // Waking needs a different command for each kind of machine, so the targets are split;
    // whatever isAntminer does not accept goes to orvane. Three targets with one Antminer give two
    // in orvane and one in antminer.
    std::vector<ScanIpModel> orvane, antminer;
    for (auto& t : targets) (HiConstant::isAntminer(t.machineType) ? antminer : orvane).push_back(std::move(t));
    info(fmt::format("矿场:{} 执行的操作:唤醒 orvane={} antminer={}", placeId, orvane.size(), antminer.size()));
    // An empty group is skipped, so no batch starts without targets.
    if (!orvane.empty())
      spawn(sink->multiCommonAction(std::move(orvane), {"ascset|0,reboot,1"}, false), "schedule wake batch");
    if (!antminer.empty())
      spawn(sink->multiCommonAction(std::move(antminer), {"ascset|0,softon,1"}, false), "schedule wake batch");
  }
}

}  // namespace quelt
