// Conversion of scan answers into machine records, and their alert codes.

#include <fmt/format.h>

#include <charconv>

#include "core/model/machine_pool_model.h"
#include "core/model/machine_version_model.h"
#include "core/model/pool_model.h"
#include "core/model/trigger_model.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/bounded_json.h"
#include "core/platform/clock.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse/parse_machine_log_utils.h"

namespace quelt {

namespace {

using backend::trim;

// The whole text must be one decimal integer. Empty text, a leading plus sign or space, trailing
// characters and values beyond 64 bits all throw. "-5" gives -5, while "65.0" throws because
// parsing stops at the dot, short of the end.
std::int64_t wholeNumber(const std::string& text) {
  std::int64_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (text.empty() || ec != std::errc() || p != e)
    throw std::invalid_argument("FormatException: Invalid radix-10 number (at character 1)\n" + text);
  return v;
}

// Strings come out bare, since dump() would wrap them in quotes. A number 12 becomes "12", and an
// array or object becomes its JSON text.
std::string jsonText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  return v.dump();
}

// A non-object, a missing key and a JSON null all give nullopt, so the text "null" from jsonText
// never comes out of here for a null member.
std::optional<std::string> memberText(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return jsonText(*it);
}

// Both 65.0 and "65" throw here. The caller's catch then drops the whole group of readings instead
// of one element.
std::int64_t asInteger(const nlohmann::json& v) {
  if (!v.is_number_integer())
    throw std::invalid_argument("type '" + std::string(v.type_name()) + "' is not a subtype of type 'int'");
  return v.get<std::int64_t>();
}

// A rate in thousands, written with exactly two decimals.
std::string thousandths(const nlohmann::json& v) {
  // A missing rate is passed in as JSON null and throws like other non-numbers, so it does not
  // turn into a zero rate. 13500 gives "13.50".
  if (!v.is_number())
    throw std::invalid_argument("type '" + std::string(v.type_name()) + "' is not a subtype of type 'num'");
  return fmt::format("{:.2f}", v.get<double>() / 1000.0);
}

}  // namespace

// Answers are taken by position: 0 statistics, 1 version, 2 pools, 3 network settings. The
// version, pools and alert steps each catch their own exceptions, so one bad answer leaves fields
// set by the others in place. parseEstats runs outside those blocks, and what it throws goes to
// the caller.
MachineLogModel PcHomeController::_parseOrvaneData(const std::vector<std::string>& v,
                                                   const std::string& ip) const {
  // A short vector reads as empty text, so an absent answer is skipped just like an empty one.
  auto at = [&](std::size_t i) -> std::string { return i < v.size() ? v[i] : std::string(); };
  MachineLogModel record = backend::parseEstats(at(0));
  record.rawLog = at(0);
  record.ip = ip;
  record.placeId = scanPlaceId;
  record.machineType = "orvane";
  if (!record.cpu || record.cpu->empty()) record.cpu = "Z81";

  if (!at(1).empty()) {
    try {
      auto j = parseBoundedJson(at(1));
      // A missing VERSION key or an empty array throws here, before any version field has been
      // written.
      auto m = MachineVersionModel::fromJson(j.at("VERSION").at(0));
      record.type = m.model;
      record.cgminer = m.cgMiner;
      record.api = m.api;
      record.stm8 = m.stm8;
      record.prod = m.prod;
      record.hwtype = m.hwtype;
      record.swtype = m.swtype;
      record.version = m.version;
      record.loader = m.loader;
      record.mac = m.mac;
      record.upapi = m.upapi;
      // Written only when there is a result; otherwise the value left by parseEstats stays.
      if (auto ver = m.resolveFirmwareVer()) record.ver = ver;
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析奥尔万版本信息异常: " + e.what());
    }
  }

  // Declared outside the try so that users read before a bad pool entry still reach parseException
  // and the worker field.
  std::optional<std::string> users[3];
  if (!at(2).empty()) {
    try {
      auto j = parseBoundedJson(at(2));
      for (const auto& element : j.at("POOLS")) {
        auto pool = MachinePoolModel::fromJson(element);
        // The pool's own number picks the slot, not its position in the array. Numbers other than
        // 0, 1 and 2 are passed over, and a repeated number overwrites the earlier entry.
        int slot = pool.pool == "0" ? 0 : pool.pool == "1" ? 1 : pool.pool == "2" ? 2 : -1;
        if (slot < 0) continue;
        // The table row holds pointers to members, so one body serves all three slots;
        // record.*fields.url reads as record.*(fields.url).
        const auto& fields = kMachineLogPoolSlots[slot];
        record.*fields.url = pool.url;
        record.*fields.accepted = pool.accepted;
        record.*fields.rejected = pool.rejected;
        record.*fields.stale = pool.stale;
        record.*fields.lastShare = pool.lastShareTime;
        // An absent flag is stored as 0. The resolvers below look for exactly 1, so such a pool
        // does not count as active.
        record.*fields.active = pool.stratumActive.value_or(false) ? 1 : 0;
        users[slot] = pool.user;
      }
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析奥尔万矿池数据出现异常: " + e.what());
    }
  }

  if (!at(3).empty()) {
    if (auto match = backend::firstIpMatch(at(3))) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      while (true) {
        // Each single space ends a part, so two spaces in a row give an empty part and shift the
        // later positions. At least one part is always pushed, which makes parts[0] and the size
        // minus one below valid.
        auto blank = match->find(' ', start);
        parts.push_back(match->substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
      }
      record.ipProtocol = parts[0];
      // Of four parts, the first is the protocol, the third the mask and the fourth the gateway;
      // the second is not used.
      if (parts.size() >= 3) record.mask = parts[2];
      if (parts.size() >= 4) {
        record.gateway = parts[3];
      } else {
        // The message names the first index that could not be read: two parts give "0..1: 2",
        // three parts give "0..2: 3". With three parts the mask has already been stored.
        logger().info("ip:" + ip + ", 解析奥尔万IP信息异常: " +
                      fmt::format("RangeError (index): Invalid value: Not in inclusive range 0..{}: {}",
                                  parts.size() - 1, parts.size() < 3 ? 2 : 3));
      }
    }
  }

  // This step comes last because the rules read the temperatures, pool URLs and active flags set
  // above. If a rule throws, neither execType nor worker is assigned here. The worker is the user
  // of slot 0, whichever pool is active.
  try {
    record.execType = parseException(record, users[0], users[1], users[2]);
    record.worker = users[0];
  } catch (const std::exception& e) {
    logger().info("ip:" + ip + ", 解析奥尔万日志异常信息失败: " + e.what());
  }
  return record;
}

// Reads position 0 for statistics and position 2 for pools. The temperature, fan and rate groups
// each have their own try, so a bad group is logged and the rest of the record is still filled.
MachineLogModel PcHomeController::_parseAntminerData(const std::vector<std::string>& v,
                                                     const std::string& ip) const {
  auto at = [&](std::size_t i) -> std::string { return i < v.size() ? v[i] : std::string(); };
  const auto stats = ParseMachineLogUtils::decodeAntminerAnswer(at(0));  // not JSON: the conversion fails
  const nlohmann::json none;
  const auto member = [&](const char* key) -> const nlohmann::json& {
    if (!stats.is_object()) return none;
    auto it = stats.find(key);
    return it == stats.end() ? none : *it;
  };
  const auto& S = member("STATUS");
  const auto& I = member("INFO");
  const auto& T = member("STATS");

  MachineLogModel record;
  record.rawLog = at(0);
  record.ip = ip;
  record.placeId = scanPlaceId;
  record.machineType = "antminer";
  record.status = memberText(S, "STATUS");
  record.when = memberText(S, "WHEN");
  record.ver = memberText(I, "miner_version");
  record.type = memberText(I, "type");
  record.updateAt = Clock::current().nowMs();
  auto [softoff, workState] = backend::parseAntminerSleepFields(T);
  record.softoff = softoff;
  record.workState = workState;
  record.systemstatu = "Work: " + workState;

  // Just the first STATS element is read. Without one, temp and tmax are not set here, and
  // parseException skips a rule whose reading is null.
  if (T.is_array() && !T.empty() && T[0].is_object()) {
    const auto& s = T[0];
    // The serial number of the first chain stands for the machine; any missing level on the way to
    // it gives empty text.
    try {
      record.dna = jsonText(s.at("chain").at(0).at("sn"));
    } catch (...) {
      record.dna = "";
    }
    record.elapsed = memberText(s, "elapsed").value_or("");
    record.temp = memberText(s, "ambient_temp").value_or("");
    try {
      // Readings from all chains go into one list, so the maximum and average cover the whole
      // machine. Chains without a temp_chip array are skipped, but one non-integer reading throws
      // before any of the three results is stored.
      std::vector<std::int64_t> chips;
      if (auto chains = s.find("chain"); chains != s.end() && chains->is_array()) {
        for (const auto& chain : *chains) {
          if (!chain.is_object()) continue;
          auto tc = chain.find("temp_chip");
          if (tc == chain.end() || !tc->is_array()) continue;
          for (const auto& t : *tc) chips.push_back(asInteger(t));
        }
      }
      auto tmax = backend::calculateTempMaxAntminer(chips);
      auto tavg = backend::calculateTempAvgAntminer(chips);
      record.tmax = tmax;
      record.tavg = tavg;
      record.mtmax = backend::calculateTempMaxAntminer(chips);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁温度数据异常: " + e.what());
    }
    try {
      std::vector<std::int64_t> fans;
      if (auto f = s.find("fan"); f != s.end() && f->is_array())
        for (const auto& x : *f) fans.push_back(asInteger(x));
      // Four fans have fields and a missing one becomes empty text. The two calculations below
      // still receive the complete list.
      auto fanText = [&](std::size_t i) { return i < fans.size() ? std::to_string(fans[i]) : std::string(); };
      record.fan1 = fanText(0);
      record.fan2 = fanText(1);
      record.fan3 = fanText(2);
      record.fan4 = fanText(3);
      record.fanr = backend::calculateFanRAntminer(fans);
      record.fanstatus = backend::parseFanStatusAntminer(fans);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁风扇数据异常: " + e.what());
    }
    try {
      // The key is checked first because operator[] on a const JSON object must not be used with a
      // missing key.
      auto ideal = thousandths(s.contains("rate_ideal") ? s["rate_ideal"] : none);
      record.ghsspd = ideal;
      // Kept as the machine sent it, while the ideal and average rates are divided by 1000. If the
      // average then throws, the two values already stored remain.
      record.ghsmm = memberText(s, "rate_5s").value_or("");
      record.ghsavg = thousandths(s.contains("rate_avg") ? s["rate_avg"] : none);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁算力数据异常: " + e.what());
    }
  }

  // Must run before parseException, which needs these users for its pool rules.
  auto users = backend::applyAntminerPools(record, at(2), ip);
  try {
    record.execType = parseException(record, users[0], users[1], users[2]);
    record.worker = users[0];
  } catch (const std::exception& e) {
    logger().info("ip:" + ip + ", 解析蚂蚁日志日志异常信息失败: " + e.what());
  }
  record.ipProtocol = "";
  record.mask = "";
  record.gateway = "";
  return record;
}

// Runs the enabled triggers of the record's place in list order and joins their codes without
// removing repeats. A pool mismatch followed by a temperature of 80 against "above 75" gives "12".
// An exception from one rule discards the codes gathered so far.
std::string PcHomeController::parseException(const MachineLogModel& record,
                                             const std::optional<std::string>& user1,
                                             const std::optional<std::string>& user2,
                                             const std::optional<std::string>& user3) const {
  std::vector<TriggerModel> triggers;
  for (auto& t : backend::triggerList())
    if (t.placeId == record.placeId && t.enable == true) triggers.push_back(t);
  if (triggers.empty()) return "";
  const auto pools = backend::poolList();
  auto required = [](const std::optional<std::string>& v, const char* what) -> const std::string& {
    if (!v)
      throw std::invalid_argument(std::string("Null check operator used on a null value (") + what + ")");
    return *v;
  };
  std::string codes;
  for (const auto& t : triggers) {
    const std::string attribute = t.attribute.value_or("");
    // A pool rule names a preset, and the first preset with that name is used; an unknown name
    // skips the rule. Condition "3" inverts the test: it raises code "3" when the machine does
    // match. Other conditions, including the default "4", raise "1" on a mismatch.
    if (attribute == "1") {
      const auto& name = required(t.triggerValue, "triggerValue");
      const std::string condition = t.triggerCondition.value_or("4");
      const PoolModel* preset = nullptr;
      for (const auto& p : pools)
        if (p.name == name) {
          preset = &p;
          break;
        }
      if (!preset) continue;
      bool m = _hasPoolAlertMismatch(user1, user2, user3, *preset, record.ip.value_or(""), record);
      if (condition == "3") m = !m;
      if (m) codes += condition == "3" ? "3" : "1";
    } else if (attribute == "2" || attribute == "3") {
      const auto& threshold = required(t.triggerValue, "triggerValue");
      const auto& condition = required(t.triggerCondition, "triggerCondition");
      // Attribute "2" tests temp and yields code "2"; attribute "3" tests tmax and yields code
      // "4", since "3" already belongs to the pool rule.
      const auto& value = attribute == "2" ? record.temp : record.tmax;
      if (!value) continue;
      codes += evaluateCondition(condition, *value, threshold, attribute == "2" ? "2" : "4");
    }
  }
  return codes;
}

std::string PcHomeController::evaluateCondition(const std::string& condition, const std::string& value,
                                                const std::string& threshold, const std::string& code) {
  // Both texts are parsed before the condition is looked at, so bad text throws even for an
  // unknown condition. With 80 against 75, conditions "1" and "4" return the code and "2" and "3"
  // return empty text.
  const std::int64_t v = wholeNumber(value);
  const std::int64_t t = wholeNumber(threshold);
  if (condition == "1") return v > t ? code : "";
  if (condition == "2") return v < t ? code : "";
  if (condition == "3") return v == t ? code : "";
  if (condition == "4") return v != t ? code : "";
  return "";
}

// The active URL must equal one of the preset's pools after trimming, in any position. Then the
// worker is compared up to its first dot, so "farm.01" matches a preset "farm.77". Having no
// active pool counts as a mismatch.
bool PcHomeController::_hasPoolAlertMismatch(const std::optional<std::string>& user1,
                                             const std::optional<std::string>& user2,
                                             const std::optional<std::string>& user3, const PoolModel& preset,
                                             const std::string& ip, const MachineLogModel& record) const {
  const auto expected = _normalizeNonEmptyValues({preset.pool1, preset.pool2, preset.pool3});
  const auto active = _resolveActivePoolUrl(record);
  if (!active.empty() && std::find(expected.begin(), expected.end(), active) != expected.end()) {
    const std::string expectedWorker = trim(preset.worker.value_or(""));
    // A preset without a worker checks the URL alone.
    if (expectedWorker.empty()) return false;
    const std::string activeWorker = _resolveActiveWorker(record, user1, user2, user3);
    const std::string expectedBase = _normalizeWorkerPrefix(expectedWorker);
    const std::string activeBase = _normalizeWorkerPrefix(activeWorker);
    if (!activeBase.empty() && activeBase == expectedBase) return false;
    logger().info("[pool-alert] ip=" + ip + " expectedWorker=" + expectedWorker +
                  " expectedWorkerBase=" + expectedBase + " activeWorker=" + activeWorker +
                  " activeWorkerBase=" + activeBase + " reason=worker_mismatch");
    return true;
  }
  std::string list = "{";
  for (std::size_t i = 0; i < expected.size(); ++i) list += (i ? ", " : "") + expected[i];
  list += "}";
  logger().info("[pool-alert] ip=" + ip + " expectedPools=" + list + " activePoolUrl=" + active +
                " reason=url_mismatch");
  return true;
}

// The lowest-numbered pool that is both active and has a URL wins; an active pool with an empty
// URL is passed over.
std::string PcHomeController::_resolveActivePoolUrl(const MachineLogModel& r) {
  if (r.pool1StratumActive == 1 && r.pool1Url && !r.pool1Url->empty()) return trim(*r.pool1Url);
  if (r.pool2StratumActive == 1 && r.pool2Url && !r.pool2Url->empty()) return trim(*r.pool2Url);
  if (r.pool3StratumActive == 1 && r.pool3Url && !r.pool3Url->empty()) return trim(*r.pool3Url);
  return "";
}

// The first active flag decides, even if that slot has no user; the result is then empty and later
// slots are not tried.
std::string PcHomeController::_resolveActiveWorker(const MachineLogModel& r,
                                                   const std::optional<std::string>& user1,
                                                   const std::optional<std::string>& user2,
                                                   const std::optional<std::string>& user3) {
  if (r.pool1StratumActive == 1) return trim(user1.value_or(""));
  if (r.pool2StratumActive == 1) return trim(user2.value_or(""));
  if (r.pool3StratumActive == 1) return trim(user3.value_or(""));
  return "";
}

std::string PcHomeController::_normalizeWorkerPrefix(const std::optional<std::string>& text) {
  if (!text) return "";
  const std::string t = trim(*text);
  if (t.empty()) return "";
  const auto dot = t.find('.');
  // "farm.01.a" gives "farm", while ".01" stays whole because cutting at position 0 would leave
  // nothing to compare.
  if (dot != std::string::npos && dot != 0) return t.substr(0, dot);
  return t;
}

std::vector<std::string> PcHomeController::_normalizeNonEmptyValues(
    const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!v) continue;
    auto t = trim(*v);
    // Duplicates are judged after trimming and the first order is kept: " a ", "a" and "" reduce
    // to the single entry "a".
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace quelt
