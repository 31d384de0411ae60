/*
 * Turns the text answers of mining machines into record fields. For the bracketed status text,
 * parse() finds the values of a fixed table of tokens, copies them into the record and derives
 * type, hash rates, fan state and work state from them. For JSON answers, missing commas between
 * glued objects are put in before parsing, then pool entries are read and copied into the record's
 * pool slots. The other functions reduce lists of fan speeds or temperatures to short texts, where
 * one unusable element gives an empty text.
 */
#include "core/utils/parse/parse_machine_log_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/model/record.h"
#include "core/platform/bounded_json.h"
#include "core/platform/clock.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

// Unlike std::isspace this does not depend on the locale and accepts bytes above 127, which may be
// negative as char.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result points into the caller's text and must not outlive it; a text of blanks gives an
// empty view.
std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsAt(std::string_view text, std::size_t at, std::string_view token, bool ignoreCase) {
  // A token that would run past the end is no match, so the loop below stays inside the text.
  if (at + token.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(at, token.size(), token) == 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (lower(text[at + i]) != lower(token[i])) return false;
  return true;
}

// The value of a "[" at `open`: one or more characters other than brackets,
// closed by "]".
std::optional<std::string_view> bracketValue(std::string_view text, std::size_t open) {
  // Stopping at either kind of bracket makes "[ab[c]" give nothing for its first "[", while the
  // inner one gives "c". Empty "[]" and an unclosed "[" give nothing as well.
  auto end = text.find_first_of("[]", open + 1);
  if (end == std::string_view::npos || text[end] != ']' || end == open + 1) return std::nullopt;
  return text.substr(open + 1, end - open - 1);
}

// Integers the way the machines' own tools read them: surrounding blanks
// ignored, an optional sign, decimal digits or a 0x hexadecimal number.
std::optional<long long> parseInteger(std::string_view s) {
  s = trimAscii(s);
  bool negative = false;
  // One sign is taken; in "+-5" the second one is not a digit and the text is refused.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix: a bare "0x" stays decimal and fails at the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. In base 10,
    // 922337203685477580 followed by 7 just fits and followed by 8 is refused. As v stays within
    // the positive range, negating it below cannot overflow; the price is that the lowest 64-bit
    // value is refused too.
    if (v > (std::numeric_limits<long long>::max() - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return negative ? -v : v;
}

std::optional<double> parseDecimal(std::string_view s) {
  s = trimAscii(s);
  if (s.empty()) return std::nullopt;
  // Keeps out forms that strtod would accept, such as "nan", "inf" and hexadecimal numbers.
  // "1e999" passes and becomes infinity, so a caller that needs a finite number must test for it.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  std::string copy(s);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use: "1.2.3" reads as 1.2 with text left over
  // and is refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

// The text form of a JSON value, as the machines' tools print it.
template <class J>
std::string valueText(const J& v) {
  // A string comes back without its JSON quotes, and null gives the same empty text as an empty
  // string.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "";
    case nlohmann::json::value_t::string: return v.template get<std::string>();
    case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return std::to_string(v.template get<long long>());
    case nlohmann::json::value_t::number_unsigned: return std::to_string(v.template get<unsigned long long>());
    case nlohmann::json::value_t::number_float: return record::realToText(v.template get<double>());
    default:
      // Values from a bounded parse are safe to write out; one built
      // elsewhere might not be.
      if (jsonDeeperThan(v)) return "";
      return v.dump();
  }
}

// The integers of a list, or an error text naming the first element that is
// not one.
struct IntList {
  // Empty whenever error is set, so a partly read list does not reach a caller.
  std::vector<long long> values;
  // Empty on success. An empty list is a success as well, so callers that need an element test
  // values too.
  std::string error;
};
IntList intList(const nlohmann::json& list) {
  IntList out;
  if (!list.is_array()) {
    out.error = fmt::format("type '{}' is not a list of integers", list.type_name());
    return out;
  }
  out.values.reserve(list.size());
  for (const auto& v : list) {
    // True for signed and unsigned integers, false for floating-point ones: a single 45.0 refuses
    // the whole list.
    if (!v.is_number_integer()) {
      out.error = fmt::format("type '{}' is not a subtype of type 'int'", v.type_name());
      out.values.clear();
      return out;
    }
    // Beyond the signed 64-bit range the value would wrap into another one.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(
                                                                    std::numeric_limits<long long>::max())) {
      out.error = fmt::format("{} is out of the integer range", v.get<unsigned long long>());
      out.values.clear();
      return out;
    }
    out.values.push_back(v.get<long long>());
  }
  return out;
}

// --- the estats table ---------------------------------------------------------

enum class Shape { bracket, bracketAnyCase, upperAfter, digitsAfter, powerLevel };

struct Entry {
  // The column name in MachineLogModel; null on the fallback row, which has no column of its own.
  const char* key;
  // For the bracket shapes, the text that must stand right before "[". What comes before the token
  // is not looked at, which is why " HW" carries a blank: without it "DHW[5]" would fill hw as
  // well.
  std::string_view token;
  Shape shape = Shape::bracket;
};

// The table in its order; the last row is the work-level fallback token,
// read only when the power-level option is absent.
constexpr Entry kEntries[] = {
    {"status", "STATUS=", Shape::upperAfter}, {"when", "When=", Shape::digitsAfter},
    {"code", "Code=", Shape::digitsAfter},    {"ver", "Ver"},
    {"dna", "DNA"},                           {"memfree", "MEMFREE"},
    {"netfail", "NETFAIL"},                   {"systemstatu", "SYSTEMSTATU"},
    {"elapsed", "Elapsed"},                   {"bootby", "BOOTBY"},
    {"lw", "LW"},                             {"mh", "MH"},
    {"dhw", "DHW"},                           {"hw", " HW"},
    {"dh", "DH"},                             {"temp", "Temp"},
    {"tmax", "TMax"},                         {"tavg", "TAvg"},
    {"fan1", "Fan1"},                         {"fan2", "Fan2"},
    {"fan3", "Fan3"},                         {"fan4", "Fan4"},
    {"fanr", "FanR"},                         {"vo", "Vo"},
    {"ps", "PS"},                             {"pll0", "PLL0"},
    {"pll1", "PLL1"},                         {"pll2", "PLL2"},
    {"ghsspd", "GHSspd"},                     {"dhspd", "DHspd"},
    {"ghsmm", "GHSmm"},                       {"ghsavg", "GHSavg"},
    {"wu", "WU"},                             {"freq", "Freq"},
    {"led", "Led"},                           {"mghs", "MGHS"},
    {"mtmax", "MTmax"},                       {"mtavg", "MTavg"},
    {"ta", "TA"},                             {"core", "Core"},
    {"cpu", "CPU"},                           {"ping", "PING"},
    {"pows", "POWS"},                         {"eeprom", "EEPROM"},
    {"hashs", "HASHS"},                       {"pools", "POOLS"},
    {"softoff", "SoftOFF"},                   {"echu", "ECHU"},
    {"ecmm", "ECMM"},                         {"sf0", "SF0"},
    {"sf1", "SF1"},                           {"sf2", "SF2"},
    {"pvtT0", "PVT_T0"},                      {"pvtT1", "PVT_T1"},
    {"pvtT2", "PVT_T2"},                      {"pvtV0", "PVT_V0"},
    {"pvtV1", "PVT_V1"},                      {"pvtV2", "PVT_V2"},
    {"mw", "MW"},                             {"mw0", "MW0"},
    {"mw1", "MW1"},                           {"mw2", "MW2"},
    {"crc", "CRC"},                           {"facopts0", "FACOPTS0"},
    {"facopts1", "FACOPTS1"},                 {"facopts2", "FACOPTS2"},
    {"ataopts0", "ATAOPTS0"},                 {"ataopts1", "ATAOPTS1"},
    {"ataopts2", "ATAOPTS2"},                 {"adj", "ADJ"},
    {"bar", "Bar", Shape::bracketAnyCase},    {"cop", "COP"},
    {"mpo", "MPO"},                           {"mvl", "MVL"},
    {"atabd0", "ATABD0"},                     {"atabd1", "ATABD1"},
    {"atabd2", "ATABD2"},                     {"workmode", "WORKMODE"},
    {"worklevel", "--power-level", Shape::powerLevel},
    {nullptr, "WORKLEVEL"},
};
constexpr std::size_t kEntryCount = std::size(kEntries);
constexpr std::size_t kTableSize = kEntryCount - 1;  // without the fallback
constexpr std::size_t kFallback = kEntryCount - 1;
// Stops the build when a row is added or lost without this number being changed. Table stores row
// indices as uint8_t, so the table has to stay within 256 rows.
static_assert(kTableSize == 79);

// Lookup data derived from kEntries, so that a bracket is compared with the few tokens that can
// end there and not with the whole table.
struct Table {
  // Indices of the bracket entries by the last byte of their token.
  std::array<std::vector<std::uint8_t>, 256> byLastByte;
  // Where the value of each row goes in the record; null for the fallback row, which parse()
  // handles apart.
  std::array<MachineLogModel::Text MachineLogModel::*, kEntryCount> member{};
  std::size_t worklevel = 0;

  Table() {
    for (std::size_t i = 0; i < kEntryCount; ++i) {
      const Entry& e = kEntries[i];
      if (e.key) {
        // A key in kEntries has to be a column name of MachineLogModel, since the index is used as
        // found.
        auto idx = MachineLogModel::columnIndex(e.key);
        member[i] = MachineLogModel::columns()[*idx].text;
        if (std::string_view(e.key) == "worklevel") worklevel = i;
      }
      // The other shapes are not filed here because parse() searches for them separately.
      if (e.shape == Shape::bracket || e.shape == Shape::bracketAnyCase) {
        auto last = static_cast<unsigned char>(e.token.back());
        byLastByte[last].push_back(static_cast<std::uint8_t>(i));
        // Filed under both cases of its last byte: "Bar" is listed under "r" and "R", otherwise
        // "BAR[" would find no candidate.
        if (e.shape == Shape::bracketAnyCase) {
          auto other = static_cast<unsigned char>(last >= 'a' && last <= 'z' ? last - 'a' + 'A' : lower(last));
          if (other != last) byLastByte[other].push_back(static_cast<std::uint8_t>(i));
        }
      }
    }
  }
};

const Table& table() {
  // Built at the first call, which the language makes safe between threads, and only read
  // afterwards.
  static const Table t;
  return t;
}

// "(?<=NAME=)" followed by a run of characters of one class.
template <class Pred>
std::optional<std::string_view> runAfter(std::string_view text, std::string_view prefix, Pred ok) {
  // An occurrence with no fitting character after it does not end the search: for capitals,
  // "STATUS=1 STATUS=S" gives "S".
  for (auto p = text.find(prefix); p != std::string_view::npos; p = text.find(prefix, p + 1)) {
    std::size_t s = p + prefix.size(), e = s;
    while (e < text.size() && ok(text[e])) ++e;
    if (e > s) return text.substr(s, e - s);
  }
  return std::nullopt;
}

// "--power-level", one blank, then everything up to the next bracket or the end.
std::optional<std::string_view> powerLevel(std::string_view text) {
  constexpr std::string_view prefix = "--power-level";
  for (auto p = text.find(prefix); p != std::string_view::npos; p = text.find(prefix, p + 1)) {
    std::size_t s = p + prefix.size();
    // "--power-level=3" is passed over here, as no blank follows the option.
    if (s >= text.size() || !isAsciiSpace(text[s])) continue;
    // Exactly one blank is skipped; further blanks become part of the value.
    ++s;
    // Blanks do not end the value: "--power-level 2 --x]" gives "2 --x".
    auto e = text.find_first_of("[]", s);
    if (e == std::string_view::npos) e = text.size();
    if (e > s) return text.substr(s, e - s);
  }
  return std::nullopt;
}

}  // namespace

// --- BracketTokenPattern --------------------------------------------------------

std::optional<std::string_view> BracketTokenPattern::firstMatch(std::string_view text) const {
  for (std::size_t b = text.find('['); b != std::string_view::npos; b = text.find('[', b + 1)) {
    // The length test comes first because the subtraction is unsigned and would wrap for a bracket
    // near the start of the text.
    if (b < _token.size() || !equalsAt(text, b - _token.size(), _token, _ignoreCase)) continue;
    // A bracket without a usable value is passed over, so "LED[] LED[1]" gives "1" for the token
    // "LED".
    if (auto v = bracketValue(text, b)) return v;
  }
  return std::nullopt;
}

// --- parse --------------------------------------------------------------------

MachineLogModel ParseMachineLogUtils::parse(std::string_view answer) {
  const Table& t = table();
  // Views into the answer, copied into strings before this function returns.
  std::array<std::optional<std::string_view>, kEntryCount> found{};

  // These shapes are not tied to a bracket after the token, so each one scans the answer for
  // itself. Bracket rows are left empty for the pass below.
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    const Entry& e = kEntries[i];
    if (e.shape == Shape::upperAfter)
      found[i] = runAfter(answer, e.token, [](char c) { return c >= 'A' && c <= 'Z'; });
    else if (e.shape == Shape::digitsAfter)
      found[i] = runAfter(answer, e.token, [](char c) { return c >= '0' && c <= '9'; });
    else if (e.shape == Shape::powerLevel)
      found[i] = powerLevel(answer);
  }

  // One pass over the brackets: each "[" is tried against the tokens that end
  // in the byte before it; a key keeps its first match.
  for (std::size_t b = answer.find('['); b != std::string_view::npos; b = answer.find('[', b + 1)) {
    // There is no byte before the first one to choose candidates by.
    if (b == 0) continue;
    const auto& candidates = t.byLastByte[static_cast<unsigned char>(answer[b - 1])];
    if (candidates.empty()) continue;
    // The value depends on the bracket alone, so it is read at most once, and not at all when no
    // token fits.
    bool valueKnown = false;
    std::optional<std::string_view> value;
    for (std::uint8_t i : candidates) {
      if (found[i]) continue;
      const Entry& e = kEntries[i];
      if (b < e.token.size() || !equalsAt(answer, b - e.token.size(), e.token, e.shape == Shape::bracketAnyCase))
        continue;
      if (!valueKnown) {
        value = bracketValue(answer, b);
        valueKnown = true;
      }
      // Without a value the key stays open for a later occurrence: "Fan1[] Fan1[2000]" stores
      // "2000".
      if (value) found[i] = value;
    }
  }

  MachineLogModel record;
  // A token that was not found is stored as an empty text. The loop ends before the fallback row,
  // which has no member to write to.
  for (std::size_t i = 0; i < kTableSize; ++i)
    record.*(t.member[i]) = found[i] ? std::string(*found[i]) : std::string();
  if (record.worklevel->empty() && found[kFallback]) record.worklevel = std::string(*found[kFallback]);

  record.updateAt = Clock::current().nowMs();
  record.type = _parseTypeFromVer(*record.ver);
  // Both rates are replaced in place by a thousandth of the machine's number, so converting the
  // record again would divide twice.
  record.ghsspd = _formatGhsToTh(*record.ghsspd);
  record.ghsavg = _formatGhsToTh(*record.ghsavg);
  record.fanstatus = _parseFanStatus({*record.fan1, *record.fan2, *record.fan3, *record.fan4});
  record.workState = _parseWorkState(*record.systemstatu);
  return record;
}

std::string ParseMachineLogUtils::_parseTypeFromVer(std::string_view ver) {
  // "A12-345" gives "A12"; a text without a dash, or one that starts with it, gives an empty type.
  auto dash = ver.find('-');
  return dash == std::string_view::npos ? std::string() : std::string(ver.substr(0, dash));
}

std::string ParseMachineLogUtils::_formatGhsToTh(std::string_view value) {
  auto v = parseDecimal(value);
  // A number too large for a double arrives here as infinity and is treated like unreadable text.
  if (!v || !std::isfinite(*v)) return "";
  // "123456.78" becomes "123.46".
  return fmt::format("{:.2f}", *v / 1000.0);
}

std::string ParseMachineLogUtils::_parseFanStatus(const std::array<std::string_view, 4>& fans) {
  std::string out;
  for (auto f : fans) {
    // A fan that was not reported is left out and not marked: "", "3000", "0", "" gives "NORMAL
    // FAILED", so a word's place in the result is not the fan's number.
    if (f.empty()) continue;
    auto speed = parseInteger(f);
    // One unreadable speed discards the whole result, including the words already built for
    // earlier fans.
    if (!speed) {
      logger().info(fmt::format("fanstatus解析失败: FormatException: Invalid radix-10 number: {}", f));
      return "";
    }
    out += *speed <= 0 ? "FAILED " : "NORMAL ";
  }
  // Takes off the blank that follows the last word.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string ParseMachineLogUtils::_parseWorkState(std::string_view systemStatus) {
  constexpr std::string_view prefix = "Work:";
  for (auto p = systemStatus.find(prefix); p != std::string_view::npos; p = systemStatus.find(prefix, p + 1)) {
    std::size_t s = p + prefix.size();
    // "Work:\s*([^,]+)": there is a match when anything but a comma follows.
    if (s >= systemStatus.size() || systemStatus[s] == ',') continue;
    // "Work: In Idle, Fan: 1" gives "In Idle"; without a comma the value runs to the end of the
    // text.
    auto e = systemStatus.find(',', s);
    if (e == std::string_view::npos) e = systemStatus.size();
    // The blanks around the value go here, so a value made up of blanks gives an empty text.
    return std::string(trimAscii(systemStatus.substr(s, e - s)));
  }
  return "";
}

// --- single tokens ----------------------------------------------------------------

const BracketTokenPattern& ParseMachineLogUtils::ledRegex() {
  static constexpr BracketTokenPattern p("LED");
  return p;
}

const BracketTokenPattern& ParseMachineLogUtils::ipRegex() {
  static constexpr BracketTokenPattern p("IP");
  return p;
}

std::string ParseMachineLogUtils::parseLedStatus(std::string_view answer) {
  // An empty result means that no bracket with a value was found, since a match has at least one
  // character.
  auto v = ledRegex().firstMatch(answer);
  return v ? std::string(*v) : std::string();
}

// --- Antminer answers -----------------------------------------------------------------

AntminerPoolInfo AntminerPoolInfo::fromJson(const nlohmann::json& map) {
  // A missing key reads the same as null, and numbers become text, so a machine may send a count
  // as 5 or as "5".
  auto text = [&](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : valueText(*it);
  };
  return AntminerPoolInfo{text("url"), text("user"), text("accepted"), text("rejected"), text("stale"),
                          text("lstime")};
}

std::string ParseMachineLogUtils::repairGluedObjects(std::string_view answer) {
  while (!answer.empty() && answer.back() == '\0') answer.remove_suffix(1);
  std::string out;
  // Leaves room for 16 added commas before the text has to grow.
  out.reserve(answer.size() + 16);
  // Which containers are open ('{' or '['); a vector, not recursion, since
  // the nesting is the machine's to choose.
  std::vector<char> open;
  bool inString = false;
  bool escaped = false;
  const std::size_t n = answer.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = answer[i];
    out.push_back(c);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '{':
      case '[': open.push_back(c); break;
      case ']':
        // Which kind of bracket is being closed is not checked, and a closing one with nothing
        // open is passed through; the JSON parser decides about both.
        if (!open.empty()) open.pop_back();
        break;
      case '}': {
        // Removed first, so that the top is then the container around the object that just ended.
        if (!open.empty()) open.pop_back();
        // Only between two values of a list: glued whole documents, or an
        // object glued inside an object, stay as they are (and fail).
        if (open.empty() || open.back() != '[') break;
        // Looks ahead without moving i: the comma goes directly after "}" and the blanks are
        // copied by the following rounds.
        std::size_t j = i + 1;
        while (j < n && (answer[j] == ' ' || answer[j] == '\t' || answer[j] == '\r' || answer[j] == '\n')) ++j;
        if (j < n && answer[j] == '{') out.push_back(',');
        break;
      }
      default: break;
    }
  }
  return out;
}

nlohmann::json ParseMachineLogUtils::decodeAntminerAnswer(std::string_view answer) {
  // Nothing is caught here, so an exception from the parse reaches the caller; parseAntminerPools
  // catches it.
  return parseBoundedJson(repairGluedObjects(answer));
}

std::vector<AntminerPoolInfo> ParseMachineLogUtils::parseAntminerPools(std::string_view answer,
                                                                       const std::string& ip) {
  std::vector<AntminerPoolInfo> out;
  // An empty answer gives no pools and no log line, unlike one that fails to parse.
  if (answer.empty()) return out;
  try {
    auto j = decodeAntminerAnswer(answer);
    // Valid JSON of another shape, here or at POOLS below, gives an empty list without a log line
    // too.
    if (!j.is_object()) return out;
    auto it = j.find("POOLS");
    if (it == j.end() || !it->is_array()) return out;
    out.reserve(it->size());
    // An element that is not an object still takes its place as a default entry, because
    // applyAntminerPools assigns slots by position.
    for (const auto& element : *it)
      out.push_back(element.is_object() ? AntminerPoolInfo::fromJson(element) : AntminerPoolInfo{});
  } catch (const std::exception& e) {
    logger().info(fmt::format("ip:{}, 解析蚂蚁矿池响应失败: {}", ip, e.what()));
    // Drops the pools read before the failure, so the result is either the full list or empty.
    out.clear();
  }
  return out;
}

std::array<std::optional<std::string>, 3> ParseMachineLogUtils::applyAntminerPools(
    MachineLogModel& r, const std::vector<AntminerPoolInfo>& pools, int pool2Active, int pool3Active) {
  // An entry without a value means there was no pool for that slot; a pool that named no user
  // gives an empty text instead.
  std::array<std::optional<std::string>, 3> users;
  // The first pool's flag is fixed at 1, while the other two come from the caller.
  const int active[3] = {1, pool2Active, pool3Active};
  // Pools after the third are ignored. Slots without a pool are not cleared and keep what the
  // record already held.
  for (std::size_t i = 0; i < 3 && i < pools.size(); ++i) {
    const auto& p = pools[i];
    const auto& s = kMachineLogPoolSlots[i];
    r.*(s.url) = p.url;
    r.*(s.accepted) = p.accepted;
    r.*(s.rejected) = p.rejected;
    r.*(s.stale) = p.stale;
    r.*(s.lastShare) = p.lstime;
    r.*(s.active) = active[i];
    users[i] = p.user;
  }
  return users;
}

std::string ParseMachineLogUtils::parseFanStatusAntminer(const nlohmann::json& speeds) {
  auto l = intList(speeds);
  if (!l.error.empty()) {
    logger().info("parseFanStatusAntminer: " + l.error);
    return "";
  }
  std::string out;
  for (auto v : l.values) {
    // The blank goes between words, so none has to be removed at the end: [5000, 0] gives "NORMAL
    // FAILED".
    if (!out.empty()) out += ' ';
    out += v <= 0 ? "FAILED" : "NORMAL";
  }
  return out;
}

std::string ParseMachineLogUtils::calculateFanRAntminer(const nlohmann::json& speeds) {
  auto l = intList(speeds);
  if (!l.error.empty()) {
    logger().info("calculateFanRAntminer: " + l.error);
    return "";
  }
  // Without a value there is no mean, and the division below would be by zero.
  if (l.values.empty()) return "";
  // Summed as double, so large values lose precision instead of overflowing.
  double sum = 0;
  for (auto v : l.values) sum += static_cast<double>(v);
  // The mean as a share of 6000, held at 100: [3000, 4500] has the mean 3750, which is 62.5 and
  // prints as "63%"; a mean of 7000 prints as "100%".
  double percent = std::min(sum / static_cast<double>(l.values.size()) / 6000.0 * 100.0, 100.0);
  // Halves round up, as the machines' own tools do.
  return fmt::format("{}%", static_cast<long long>(std::floor(percent + 0.5)));
}

std::string ParseMachineLogUtils::calculateTempAvgAntminer(const nlohmann::json& temps) {
  auto l = intList(temps);
  if (!l.error.empty()) {
    logger().info("calculateTempAvgAntminer: " + l.error);
    return "";
  }
  if (l.values.empty()) return "";
  // Any list a machine can send sums without overflow in 128 bits (at most
  // 2^22 elements of at most 2^63 each), and the mean of 64-bit values fits
  // 64 bits again.
  __int128 sum = 0;
  for (auto v : l.values) sum += v;
  // Integer division cuts toward zero: [60, 61] gives 60, and [-1, -2] gives -1.
  return std::to_string(static_cast<long long>(sum / static_cast<__int128>(l.values.size())));
}

std::string ParseMachineLogUtils::calculateTempMaxAntminer(const nlohmann::json& temps) {
  auto l = intList(temps);
  if (!l.error.empty()) {
    logger().info("calculateTempMaxAntminer: " + l.error);
    return "";
  }
  // For an empty list max_element returns the end, which must not be dereferenced.
  if (l.values.empty()) return "";
  return std::to_string(*std::max_element(l.values.begin(), l.values.end()));
}

std::string ParseMachineLogUtils::parseMaxTempAntminer(const nlohmann::json& chains) {
  if (!chains.is_array()) {
    logger().info(fmt::format("parseMaxTempAntminer: type '{}' is not a list", chains.type_name()));
    return "";
  }
  std::string out;
  for (const auto& chain : chains) {
    auto l = intList(chain);
    // One empty or unusable chain voids the whole text. Leaving it out would move the later maxima
    // into another chain's place.
    if (!l.error.empty() || l.values.empty()) {
      logger().info("parseMaxTempAntminer: " + (l.error.empty() ? std::string("Bad state: No element") : l.error));
      return "";
    }
    if (!out.empty()) out += ' ';
    // One maximum per chain, in the order of the chains: [[60, 65], [70]] gives "65 70".
    out += std::to_string(*std::max_element(l.values.begin(), l.values.end()));
  }
  return out;
}

std::pair<std::string, std::string> ParseMachineLogUtils::parseAntminerSleepFields(const nlohmann::json& stats) {
  // Stays at 1 when stats is not a list, is empty or starts with something other than an object,
  // so such an answer is reported as idle. An object whose miner-mode is missing, null or
  // unreadable gives 0 and counts as working.
  long long mode = 1;
  if (stats.is_array() && !stats.empty() && stats.front().is_object()) {
    const auto& s = stats.front();
    auto it = s.find("miner-mode");
    if (it == s.end() || it->is_null())
      mode = 0;
    else
      mode = parseInteger(valueText(*it)).value_or(0);
  }
  // The number is compared and not its text, so 1, "1" and "0x1" all mean idle. Another value,
  // such as 2, is reported as "0" and "In Work".
  if (mode == 1) return {"1", "In_Idle"};
  return {"0", "In Work"};
}

}  // namespace quelt
