/*
 * Converts the raw answers of a machine into a MachineLogModel and rates it against the alert
 * rules. The two parse functions are lenient: they fill the record group by group and log a
 * failing group instead of giving up, then call parseException last because it reads the
 * temperatures and pool fields set before. antminerDetailRecord is the strict counterpart, where a
 * malformed part throws and no record results. The helpers at the top signal bad input by
 * exceptions, which the group-wise try blocks rely on. Pool users travel beside the record in
 * PoolUsers, indexed by pool slot.
 */
#include "core/mvvm/pc_home/controller/machine_record_conversion.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/model/machine_pool_model.h"
#include "core/model/machine_version_model.h"
#include "core/mvvm/pc_home/controller/answer_json.h"
#include "core/platform/clock.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse/parse_machine_log_utils.h"

namespace quelt {

namespace {

std::string trim(const std::string& text) { return HiUtils::trim(text); }

std::int64_t wholeNumber(const std::string& text) {
  std::int64_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  // from_chars stops at the first character that does not fit, so the end pointer must be checked
  // too: "40" passes, while "40.5", " 40" and an out-of-range number throw.
  if (text.empty() || ec != std::errc() || p != e)
    throw std::invalid_argument("FormatException: Invalid radix-10 number (at character 1)\n" + text);
  return v;
}

// A decimal number such as "40" or "37.78"; no exponent, nothing around it.
double decimalNumber(const std::string& text) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v, std::chars_format::fixed);
  // from_chars also accepts "inf" and "nan", hence the test for a finite value.
  if (text.empty() || ec != std::errc() || p != e || !std::isfinite(v))
    throw std::invalid_argument("FormatException: Invalid number (at character 1)\n" + text);
  return v;
}

std::string jsonText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  return v.dump();
}

// A map that is no object, a missing key and a null all give none, so callers choose their own
// default with value_or. An empty string is a value and comes back as "".
std::optional<std::string> memberText(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return jsonText(*it);
}

// Strict about the JSON type: 40 passes, but 40.0 and "40" throw and end the group being read.
std::int64_t asInteger(const nlohmann::json& v) {
  if (!v.is_number_integer())
    throw std::invalid_argument("type '" + std::string(v.type_name()) + "' is not a subtype of type 'int'");
  return v.get<std::int64_t>();
}

// A rate in thousands, written with exactly two decimals.
std::string thousandths(const nlohmann::json& v) {
  // A missing rate arrives here as null and throws. A valid one such as 110000 gives "110.00".
  if (!v.is_number())
    throw std::invalid_argument("type '" + std::string(v.type_name()) + "' is not a subtype of type 'num'");
  return fmt::format("{:.2f}", v.get<double>() / 1000.0);
}

const std::string kNoAnswer;

}  // namespace

// The answers are taken by position: 0 the log, 1 the version, 2 the pools, 3 the network. A short
// vector counts as empty answers.
MachineLogModel parseOrvaneData(const std::vector<std::string>& v, const std::string& ip, const std::string& placeId,
                                const AlertRules& rules) {
  auto at = [&](std::size_t i) -> const std::string& { return i < v.size() ? v[i] : kNoAnswer; };
  MachineLogModel record = ParseMachineLogUtils::parse(at(0));
  // Set after the parse, which replaces the whole record; set earlier, these fields would be lost.
  record.rawLog = at(0);
  record.ip = ip;
  record.placeId = placeId;
  record.machineType = "orvane";
  if (!record.cpu || record.cpu->empty()) record.cpu = "Z81";

  if (!at(1).empty()) {
    try {
      applyVersionAnswer(record, at(1));
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析奥尔万版本信息异常: " + e.what());
    }
  }

  PoolUsers users;
  if (!at(2).empty()) {
    try {
      applyPoolsAnswer(record, at(2), users);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析奥尔万矿池数据出现异常: " + e.what());
    }
  }

  if (!at(3).empty()) {
    // The network answer reports a shortfall as text rather than by throwing, because the parts
    // found before it are kept.
    if (auto shortfall = applyNetworkAnswer(record, at(3)))
      logger().info("ip:" + ip + ", 解析奥尔万IP信息异常: " + *shortfall);
  }

  try {
    record.execType = parseException(record, users, rules);
    // Reached only when the rules were evaluated without an exception; otherwise worker and
    // execType keep what they had.
    record.worker = users[0];
  } catch (const std::exception& e) {
    logger().info("ip:" + ip + ", 解析奥尔万日志异常信息失败: " + e.what());
  }
  return record;
}

// Position 0 holds the stats and position 2 the pools; position 1 is not read. Only a failure
// outside the try blocks, such as undecodable stats, reaches the caller.
MachineLogModel parseAntminerData(const std::vector<std::string>& v, const std::string& ip, const std::string& placeId,
                                  const AlertRules& rules) {
  auto at = [&](std::size_t i) -> const std::string& { return i < v.size() ? v[i] : kNoAnswer; };
  const auto stats = ParseMachineLogUtils::decodeAntminerAnswer(at(0));  // not JSON: the conversion fails
  // A null value that the references below can bind to when a member is missing. It has to live as
  // long as they do.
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
  record.placeId = placeId;
  record.machineType = "antminer";
  record.status = memberText(S, "STATUS");
  record.when = memberText(S, "WHEN");
  record.ver = memberText(I, "miner_version");
  record.type = memberText(I, "type");
  record.updateAt = Clock::current().nowMs();
  auto [softoff, workState] = ParseMachineLogUtils::parseAntminerSleepFields(T);
  record.softoff = softoff;
  record.workState = workState;
  record.systemstatu = "Work: " + workState;

  // Without a STATS element the temperatures, fans and rates stay unset, but the pools and the
  // alert rules are still processed.
  if (T.is_array() && !T.empty() && T[0].is_object()) {
    const auto& s = T[0];
    try {
      // at() throws on a missing key or index, so a missing link in this path ends in "".
      record.dna = jsonText(s.at("chain").at(0).at("sn"));
    } catch (...) {
      record.dna = "";
    }
    record.elapsed = memberText(s, "elapsed").value_or("");
    record.temp = memberText(s, "ambient_temp").value_or("");
    try {
      auto chips = nlohmann::json::array();
      if (auto chains = s.find("chain"); chains != s.end() && chains->is_array()) {
        for (const auto& chain : *chains) {
          // Chains of the wrong shape are skipped, while a reading that is no integer still throws
          // through asInteger.
          if (!chain.is_object()) continue;
          auto tc = chain.find("temp_chip");
          if (tc == chain.end() || !tc->is_array()) continue;
          for (const auto& t : *tc) chips.push_back(asInteger(t));
        }
      }
      auto tmax = ParseMachineLogUtils::calculateTempMaxAntminer(chips);
      auto tavg = ParseMachineLogUtils::calculateTempAvgAntminer(chips);
      // Assigned only after both calculations went through, so one bad reading leaves no
      // half-filled set of temperatures.
      record.tmax = tmax;
      record.tavg = tavg;
      record.mtmax = ParseMachineLogUtils::calculateTempMaxAntminer(chips);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁温度数据异常: " + e.what());
    }
    try {
      std::vector<std::int64_t> fans;
      if (auto f = s.find("fan"); f != s.end() && f->is_array())
        for (const auto& x : *f) fans.push_back(asInteger(x));
      // Positions beyond the list give "": [3000, 3100] fills fan1 and fan2 and leaves fan3 and
      // fan4 empty.
      auto fanText = [&](std::size_t i) { return i < fans.size() ? std::to_string(fans[i]) : std::string(); };
      record.fan1 = fanText(0);
      record.fan2 = fanText(1);
      record.fan3 = fanText(2);
      record.fan4 = fanText(3);
      record.fanr = ParseMachineLogUtils::calculateFanRAntminer(nlohmann::json(fans));
      record.fanstatus = ParseMachineLogUtils::parseFanStatusAntminer(nlohmann::json(fans));
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁风扇数据异常: " + e.what());
    }
    try {
      // Tested with contains because operator[] on a const JSON object must not be given a missing
      // key. A bad rate_ideal leaves all three rates unset; a bad rate_avg leaves the first two in
      // place.
      auto ideal = thousandths(s.contains("rate_ideal") ? s["rate_ideal"] : none);
      record.ghsspd = ideal;
      record.ghsmm = memberText(s, "rate_5s").value_or("");
      record.ghsavg = thousandths(s.contains("rate_avg") ? s["rate_avg"] : none);
    } catch (const std::exception& e) {
      logger().info("ip:" + ip + ", 解析蚂蚁算力数据异常: " + e.what());
    }
  }

  // Fills the record's pool fields and returns the users, both of which the mismatch test in
  // parseException needs.
  PoolUsers users = ParseMachineLogUtils::applyAntminerPools(
      record, ParseMachineLogUtils::parseAntminerPools(at(2), ip), 1, 1);
  try {
    record.execType = parseException(record, users, rules);
    record.worker = users[0];
  } catch (const std::exception& e) {
    logger().info("ip:" + ip + ", 解析蚂蚁日志日志异常信息失败: " + e.what());
  }
  // No network answer is read for this machine type, so these are empty texts rather than absent
  // values.
  record.ipProtocol = "";
  record.mask = "";
  record.gateway = "";
  return record;
}

void applyVersionAnswer(MachineLogModel& record, std::string_view answer) {
  // Read completely before the first assignment, so an answer that throws here leaves the record
  // as it was.
  auto m = readVersionAnswer(answer);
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
  // The firmware version replaces the one already in the record only when the answer yields one.
  if (auto ver = m.resolveFirmwareVer()) record.ver = ver;
}

void applyPoolsAnswer(MachineLogModel& record, std::string_view answer, PoolUsers& users) {
  readPoolsAnswer(answer, [&](const MachinePoolModel& pool) {
    // Only the exact texts "0", "1" and "2" name a slot; pools with another number are passed
    // over. If a slot occurs twice, the later pool wins.
    int slot = pool.pool == "0" ? 0 : pool.pool == "1" ? 1 : pool.pool == "2" ? 2 : -1;
    if (slot < 0) return;
    const auto& fields = kMachineLogPoolSlots[slot];
    record.*fields.url = pool.url;
    record.*fields.accepted = pool.accepted;
    record.*fields.rejected = pool.rejected;
    record.*fields.stale = pool.stale;
    record.*fields.lastShare = pool.lastShareTime;
    // A missing flag counts as inactive. The resolve functions below look for exactly 1.
    record.*fields.active = pool.stratumActive.value_or(false) ? 1 : 0;
    users[slot] = pool.user;
  });
}

std::optional<std::string> applyNetworkAnswer(MachineLogModel& record, std::string_view answer) {
  const auto found = ParseMachineLogUtils::ipRegex().firstMatch(answer);
  // No match leaves the record untouched and is not reported as a shortfall.
  if (!found) return std::nullopt;
  const std::string match(*found);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at every single blank, so two blanks in a row produce an empty part that counts. At
  // least one part always results, which makes parts[0] valid.
  while (true) {
    auto blank = match.find(' ', start);
    parts.push_back(match.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  record.ipProtocol = parts[0];
  // Part 1 is not taken. Three parts set the mask but no gateway and report index 3 outside 0..2;
  // two parts report index 2 outside 0..1.
  if (parts.size() >= 3) record.mask = parts[2];
  if (parts.size() >= 4) {
    record.gateway = parts[3];
    return std::nullopt;
  }
  return fmt::format("RangeError (index): Invalid value: Not in inclusive range 0..{}: {}", parts.size() - 1,
                     parts.size() < 3 ? 2 : 3);
}

// Sets no ip, placeId, machineType, rawLog or pool fields. Missing elapsed, temp and rate_5s
// values become the text "null" here, where parseAntminerData writes "".
MachineLogModel antminerDetailRecord(std::string_view statsAnswer) {
  const auto stats = ParseMachineLogUtils::decodeAntminerAnswer(statsAnswer);
  if (!stats.is_object()) throw std::invalid_argument("the stats answer is not a JSON map");
  const nlohmann::json none;
  const auto member = [&](const char* key) -> const nlohmann::json& {
    auto it = stats.find(key);
    return it == stats.end() ? none : *it;
  };
  const auto& S = member("STATUS");
  const auto& I = member("INFO");
  const auto& T = member("STATS");
  if (!T.is_array() || T.empty() || !T[0].is_object())
    throw std::invalid_argument("the stats answer has no STATS element");
  const auto& s = T[0];

  MachineLogModel record;
  record.status = memberText(S, "STATUS");
  record.when = memberText(S, "WHEN");
  record.ver = memberText(I, "miner_version");
  record.type = memberText(I, "type");
  record.elapsed = memberText(s, "elapsed").value_or("null");
  record.temp = memberText(s, "ambient_temp").value_or("null");

  const auto chainsIt = s.find("chain");
  const nlohmann::json& chains = chainsIt == s.end() ? none : *chainsIt;
  // An absent or null chain is accepted and means no readings; another type is refused.
  if (!chains.is_null() && !chains.is_array()) throw std::invalid_argument("\"chain\" is not a list");
  if (chains.is_array() && !chains.empty()) {
    const auto& first = chains[0];
    if (!first.is_object()) throw std::invalid_argument("a chain is not a map");
    // Taken from the first chain only, and left absent when that chain has no serial.
    record.dna = memberText(first, "sn");
  }
  auto chips = nlohmann::json::array();
  // Keeps the readings grouped by chain beside the flat list: [70, 72] and [68] give chips [70,
  // 72, 68] and perChain [[70, 72], [68]]. A chain without readings adds an empty list, so
  // positions still match the chains.
  auto perChain = nlohmann::json::array();
  if (chains.is_array()) {
    for (const auto& chain : chains) {
      if (!chain.is_object()) throw std::invalid_argument("a chain is not a map");
      auto list = nlohmann::json::array();
      if (auto tc = chain.find("temp_chip"); tc != chain.end() && !tc->is_null()) {
        if (!tc->is_array()) throw std::invalid_argument("\"temp_chip\" is not a list");
        for (const auto& t : *tc) {
          chips.push_back(asInteger(t));
          list.push_back(t);
        }
      }
      perChain.push_back(std::move(list));
    }
  }
  record.tmax = ParseMachineLogUtils::calculateTempMaxAntminer(chips);
  record.tavg = ParseMachineLogUtils::calculateTempAvgAntminer(chips);
  record.mtmax = ParseMachineLogUtils::parseMaxTempAntminer(perChain);

  std::vector<std::int64_t> fans;
  if (auto f = s.find("fan"); f != s.end() && !f->is_null()) {
    if (!f->is_array()) throw std::invalid_argument("\"fan\" is not a list");
    for (const auto& x : *f) fans.push_back(asInteger(x));
  }
  auto fanText = [&](std::size_t i) { return i < fans.size() ? std::to_string(fans[i]) : std::string(); };
  record.fan1 = fanText(0);
  record.fan2 = fanText(1);
  record.fan3 = fanText(2);
  record.fan4 = fanText(3);
  record.fanr = ParseMachineLogUtils::calculateFanRAntminer(nlohmann::json(fans));
  record.fanstatus = ParseMachineLogUtils::parseFanStatusAntminer(nlohmann::json(fans));

  // Both rate_ideal and rate_avg are required, since thousandths throws on the null that stands
  // for a missing one.
  record.ghsspd = thousandths(s.contains("rate_ideal") ? s["rate_ideal"] : none);
  record.ghsmm = memberText(s, "rate_5s").value_or("null");
  record.ghsavg = thousandths(s.contains("rate_avg") ? s["rate_avg"] : none);
  record.updateAt = Clock::current().nowMs();
  return record;
}

// Returns the codes of the rules that fire, joined without a separator in rule order: a pool
// mismatch, a temp and a tmax alert give "124". Two rules of the same kind can repeat a code. An
// incomplete rule throws, and the codes collected so far are lost with it.
std::string parseException(const MachineLogModel& record, const PoolUsers& users, const AlertRules& rules) {
  std::vector<const TriggerModel*> triggers;
  for (const auto& t : rules.triggers)
    if (t.placeId == record.placeId && t.enable == true) triggers.push_back(&t);
  if (triggers.empty()) return "";
  const auto& pools = rules.pools;
  auto required = [](const std::optional<std::string>& v, const char* what) -> const std::string& {
    if (!v)
      throw std::invalid_argument(std::string("Null check operator used on a null value (") + what + ")");
    return *v;
  };
  std::string codes;
  for (const TriggerModel* trigger : triggers) {
    const TriggerModel& t = *trigger;
    const std::string attribute = t.attribute.value_or("");
    if (attribute == "1") {
      const auto& name = required(t.triggerValue, "triggerValue");
      // For pool rules only "3" is special; other conditions, including the default, alert on a
      // mismatch.
      const std::string condition = t.triggerCondition.value_or("4");
      const PoolModel* preset = nullptr;
      for (const auto& p : pools)
        if (p.name == name) {
          preset = &p;
          break;
        }
      // A rule that names an unknown preset is skipped, so it raises neither a match nor a
      // mismatch.
      if (!preset) continue;
      bool m = hasPoolAlertMismatch(users, *preset, record.ip.value_or(""), record);
      // Condition "3" alerts when the machine does run on the preset, and reports code "3" instead
      // of "1".
      if (condition == "3") m = !m;
      if (m) codes += condition == "3" ? "3" : "1";
    } else if (attribute == "2" || attribute == "3") {
      const auto& threshold = required(t.triggerValue, "triggerValue");
      const auto& condition = required(t.triggerCondition, "triggerCondition");
      const auto& value = attribute == "2" ? record.temp : record.tmax;
      // An absent reading skips the rule, but one that is present and not a whole number throws in
      // evaluateCondition.
      if (!value) continue;
      codes += evaluateCondition(condition, *value, threshold, attribute == "2" ? "2" : "4");
    }
  }
  return codes;
}

std::string evaluateCondition(const std::string& condition, const std::string& value,
                              const std::string& threshold, const std::string& code) {
  // A whole value against a threshold that may carry decimals: both exact in
  // a double for every temperature a machine reports.
  const double v = static_cast<double>(wholeNumber(value));
  const double t = decimalNumber(threshold);
  if (condition == "1") return v > t ? code : "";
  if (condition == "2") return v < t ? code : "";
  if (condition == "3") return v == t ? code : "";
  if (condition == "4") return v != t ? code : "";
  return "";
}

// Compares the active URL with the preset's pools first and the worker only after that matched. A
// machine without an active pool is always a mismatch.
bool hasPoolAlertMismatch(const PoolUsers& users, const PoolModel& preset, const std::string& ip,
                          const MachineLogModel& record) {
  const auto expected = normalizeNonEmptyValues({preset.pool1, preset.pool2, preset.pool3});
  const auto active = resolveActivePoolUrl(record);
  if (!active.empty() && std::find(expected.begin(), expected.end(), active) != expected.end()) {
    const std::string expectedWorker = trim(preset.worker.value_or(""));
    // A preset without a worker sets no demand on it, so the matching URL is enough.
    if (expectedWorker.empty()) return false;
    const std::string activeWorker = resolveActiveWorker(record, users);
    const std::string expectedBase = normalizeWorkerPrefix(expectedWorker);
    const std::string activeBase = normalizeWorkerPrefix(activeWorker);
    // Only the parts before the dot are compared: "farm" matches "farm.10x1". An empty active
    // worker never matches.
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

// The first pool in order that is active and has a URL decides; the others are not looked at.
// Trimmed, because the expected URLs are trimmed before the comparison.
std::string resolveActivePoolUrl(const MachineLogModel& r) {
  if (r.pool1StratumActive == 1 && r.pool1Url && !r.pool1Url->empty()) return trim(*r.pool1Url);
  if (r.pool2StratumActive == 1 && r.pool2Url && !r.pool2Url->empty()) return trim(*r.pool2Url);
  if (r.pool3StratumActive == 1 && r.pool3Url && !r.pool3Url->empty()) return trim(*r.pool3Url);
  return "";
}

// Here the first active pool decides even if its user is absent, which then gives "".
std::string resolveActiveWorker(const MachineLogModel& r, const PoolUsers& users) {
  if (r.pool1StratumActive == 1) return trim(users[0].value_or(""));
  if (r.pool2StratumActive == 1) return trim(users[1].value_or(""));
  if (r.pool3StratumActive == 1) return trim(users[2].value_or(""));
  return "";
}

std::string normalizeWorkerPrefix(const std::optional<std::string>& text) {
  if (!text) return "";
  const std::string t = trim(*text);
  if (t.empty()) return "";
  const auto dot = t.find('.');
  // A dot in first place does not cut, since that would leave nothing: "farm.rig.7" gives "farm",
  // ".rig" stays ".rig".
  if (dot != std::string::npos && dot != 0) return t.substr(0, dot);
  return t;
}

// Trims before comparing and keeps the first of equal values in order, so " a ", none, "a" and "b"
// give "a" and "b".
std::vector<std::string> normalizeNonEmptyValues(const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!v) continue;
    auto t = trim(*v);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace quelt
