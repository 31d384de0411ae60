/*
 * Keeps the application's settings record in memory and supplies fixed option lists. The first
 * getSettingConfig reads the stored JSON text, or creates and stores a new record; later calls
 * return the same object. Members that could not be read are held beside it, and setSettingConfig
 * puts them back into the text it stores, so a load must precede a save if they are to survive.
 * The lists keep keys and values as texts, and valueOf finds a value by its key.
 */
#include "core/utils/hi_constant.h"

#include <algorithm>

#include "core/platform/bounded_json.h"
#include "core/utils/grid_columns.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

using OptionList = HiConstant::OptionList;

// Copies the literals into owned strings and keeps the order in which the pairs are written.
OptionList table(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  OptionList out;
  out.reserve(pairs.size());
  for (const auto& [k, v] : pairs) out.emplace_back(k, v);
  return out;
}

// The kept settings record: one per process, filled by the first read.
std::optional<AppSettingModel>& settingMemo() {
  static std::optional<AppSettingModel> memo;
  return memo;
}

// What the first read could not take in, written back with every save.
AppSettingModel::Unreadable& settingUnreadable() {
  static AppSettingModel::Unreadable kept;
  return kept;
}

// The place is built once and copied twice, so the list entry and the current place share one id.
// They are separate copies: a later change to one does not reach the other.
AppSettingModel newSettingRecord() {
  Place place;
  place.id = HiUtils::uuidV4();
  place.placeName = "Default Farm";
  AppSettingModel s;
  s.usageModel = 0;
  s.placeList = std::vector<Place>{place};
  s.currentPlace = place;
  s.networkSegmentMap = std::map<std::string, NetworkSegment>{};
  s.fieldList = std::vector<CustomField>{};
  return s;
}

}  // namespace

// Exact, case-sensitive match on the code or the Chinese name; none gives false.
bool HiConstant::isAntminer(const std::optional<std::string>& t) {
  return t && (*t == "antminer" || *t == "蚂蚁矿机");
}

bool HiConstant::isWhatsminer(const std::optional<std::string>& t) {
  return t && (*t == "whatsminer" || *t == "神马矿机" || *t == "神马");
}

bool HiConstant::shouldSkipOrvaneOnlyUiCommand(const std::optional<std::string>& t) {
  return isAntminer(t) || isWhatsminer(t);
}

// Keeps the order of first appearance and drops repeats and unknown entries: {"1", "x",
// "antminer", "orvane"} gives {"antminer", "orvane"}. Missing, empty or wholly unknown input gives
// {"orvane"}, so the result is never empty.
std::vector<std::string> HiConstant::normalizeScanMachineTypes(const std::optional<std::vector<std::string>>& types) {
  std::vector<std::string> out;
  auto add = [&](const char* v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  };
  if (types) {
    for (const auto& t : *types) {
      if (t == "orvane") {
        add("orvane");
      } else if (t == "antminer" || t == "1") {
        add("antminer");
      }
    }
  }
  if (out.empty()) out.emplace_back("orvane");
  return out;
}

// Needs the store loaded: until then a read gives none, so a new record would be made and kept for
// the run. The reference stays valid until the testing reset, and changes made through it reach
// the store only through setSettingConfig.
AppSettingModel& HiConstant::getSettingConfig() {
  auto& memo = settingMemo();
  if (memo) return *memo;
  auto stored = HiCache::getInstance().store().get(HiCache::kSettingKey);
  const std::string* text = stored ? std::get_if<std::string>(&*stored) : nullptr;
  if (!text) {
    // Nothing stored, or a value of another kind (true, a number, a map
    // instead of its text): the run begins with a new record, and a value
    // of the wrong kind is kept aside rather than overwritten.
    if (HiCache::getInstance().setAsideUnreadable(HiCache::kSettingKey))
      logger().error("settings record \"setting_key_\" does not hold a text; starting with a new record");
    AppSettingModel fresh = newSettingRecord();
    logger().info("初始化AppSettingModel " + fresh.toString());
    // Writes the text without reading the memo, so it can run before the memo is filled.
    setSettingConfig(fresh);
    memo = std::move(fresh);
    return *memo;
  }
  logger().info("初始化AppSettingModel " + *text);
  // Throws for a text that is not JSON; a map with some unreadable members
  // gives what could be read, and the stored text stays as it is until the
  // record is next saved.
  const auto doc = parseBoundedOrderedJson(*text);
  // Filled locally and moved over only after the whole read succeeded; if parsing throws, the memo
  // stays empty and the next call tries again.
  AppSettingModel::Unreadable kept;
  auto record = AppSettingModel::fromJsonLenient(
      doc,
      [](const std::string& path, const std::string& why) {
        logger().error("settings record \"setting_key_\": member " + path + " cannot be read and is skipped: " +
                       why);
      },
      &kept);
  settingUnreadable() = std::move(kept);
  memo = std::move(record);
  return *memo;
}

const AppSettingModel::Unreadable& HiConstant::unreadableSettingMembers() { return settingUnreadable(); }

// Does not update the kept record: a caller passing some other object would store one state while
// getSettingConfig still returns the old one.
void HiConstant::setSettingConfig(const AppSettingModel& setting) {
  // Members the first read could not take in go back as they were stored.
  const std::string text = setting.toJsonKeeping(settingUnreadable()).dump();
  logger().info("设定AppSetting的值: " + text);
  HiCache::getInstance().setString(HiCache::kSettingKey, text);
}

// Both go together, since leftover members would otherwise be written into the next record's text.
// The stored text is untouched.
void HiConstant::resetSettingConfigForTesting() {
  settingMemo().reset();
  settingUnreadable() = {};
}

const std::vector<std::string>& HiConstant::initialColumnOrder() {
  // Each thread builds its own copy, so the reference must not outlive the calling thread; the
  // same holds for the lists below.
  static thread_local const std::vector<std::string> order = [] {
    std::vector<std::string> keys;
    for (const auto& column : gridColumnTable()) keys.emplace_back(column.key);
    return keys;
  }();
  return order;
}

// Position and key differ: "7" stands fourth, so look entries up by key, not by index.
const OptionList& HiConstant::buttonListTxt() {
  static thread_local const OptionList t = table({{"1", "开灯"},
                                                  {"2", "关灯"},
                                                  {"3", "重启"},
                                                  {"7", "更改矿池"},
                                                  {"9", "升级"},
                                                  {"4", "更改IP"},
                                                  {"8", "设为DHCP"},
                                                  {"10", "设为STATIC"},
                                                  {"11", "睡眠"},
                                                  {"13", "唤醒"},
                                                  {"5", "切换模式"},
                                                  {"12", "日志监控"},
                                                  {"6", "发送指令"},
                                                  {"14", "导出"}});
  return t;
}

const OptionList& HiConstant::monitoringCycleListTxt() {
  static thread_local const OptionList t = table(
      {{"1", "50"}, {"2", "200"}, {"3", "500"}, {"4", "1000"}, {"5", "2000"}, {"6", "5000"}, {"7", "9000"}});
  return t;
}

// The keys are not the levels: "1" gives "-1" while "11" gives "1".
const OptionList& HiConstant::powerLevelMappingListTxt() {
  static thread_local const OptionList t = table({{"1", "-1"},
                                                  {"2", "-2"},
                                                  {"3", "-3"},
                                                  {"4", "-4"},
                                                  {"11", "1"},
                                                  {"12", "2"},
                                                  {"13", "3"},
                                                  {"14", "4"},
                                                  {"15", "5"},
                                                  {"16", "16"}});
  return t;
}

const OptionList& HiConstant::machineTypeListTxt() {
  static thread_local const OptionList t = table({{"1", "奥尔万"}, {"2", "蚂蚁矿机"}});
  return t;
}

const OptionList& HiConstant::scanMachineTypeListTxt() {
  static thread_local const OptionList t = table({{"orvane", "奥尔万"}, {"antminer", "蚂蚁矿机"}});
  return t;
}

const OptionList& HiConstant::triggerAttributeListTxt() {
  static thread_local const OptionList t = table({{"1", "矿池"}, {"2", "环境温度"}, {"3", "芯片最高温度"}});
  return t;
}

const OptionList& HiConstant::triggerConditionListTxt() {
  static thread_local const OptionList t = table({{"1", "大于"}, {"2", "小于"}, {"3", "等于"}, {"4", "不等于"}});
  return t;
}

const OptionList& HiConstant::scheduleActionListTxt() {
  static thread_local const OptionList t = table({{"1", "睡眠"}, {"2", "唤醒"}});
  return t;
}

const OptionList& HiConstant::SCHEDULE_WEEK_LIST() {
  static thread_local const OptionList t = table(
      {{"1", "周一"}, {"2", "周二"}, {"3", "周三"}, {"4", "周四"}, {"5", "周五"}, {"6", "周六"}, {"7", "周日"}});
  return t;
}

const OptionList& HiConstant::languageDropdownItems() {
  static thread_local const OptionList t = table({{"zh", "中文"}, {"en", "English"}, {"system", "System"}});
  return t;
}

const std::string& HiConstant::tolvek_after_url() {
  static const std::string url = "https://www.orvane.example/support";
  return url;
}

const std::string& HiConstant::tolvek_home_url() {
  static const std::string url = "https://www.orvane.example/";
  return url;
}

// The first matching entry wins, and its value is returned as a copy. With monitoringCycleListTxt,
// "4" gives "1000" and "1000" gives none, as values are not searched.
std::optional<std::string> HiConstant::valueOf(const OptionList& t, const std::string& key) {
  for (const auto& kv : t)
    if (kv.key == key) return kv.value;
  return std::nullopt;
}

}  // namespace quelt
