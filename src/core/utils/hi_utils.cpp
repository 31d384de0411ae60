/*
 * Converts temperatures and times to text, thins out scan targets, fills command templates, checks
 * IP segments and makes UUIDs. The functions share no state apart from the logger, so they can be
 * called in any order. The conversions and checks follow one pattern: bad input is raised as an
 * exception inside the function, and its own catch logs it and returns a fallback such as an empty
 * text or the unchanged command. The temperature conversions parse through trim, and uuidV4 is
 * uuidV4Hex with dashes put in.
 */
#include "core/utils/hi_utils.h"

#include <openssl/rand.h>

#include <charconv>
#include <ctime>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "core/utils/parse_ip_utils.h"

namespace quelt {

namespace {

// The whole text as a decimal number (plain or exponent form), independent of
// the locale.
double parseNumber(const std::string& text) {
  // from_chars skips no blanks and takes no leading plus, so both are removed first: " +36.6 "
  // gives 36.6. The comparison of ptr with e refuses trailing text such as "12abc".
  std::string t = HiUtils::trim(text);
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (b != e && *b == '+') ++b;
  double v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || ptr != e || b == e) throw std::invalid_argument("not a number: \"" + text + "\"");
  return v;
}

std::string twoDecimals(double v) { return fmt::format("{:.2f}", v); }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again without end. The searched text must not be empty, since an empty one is found
// at every position.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) {
    s.replace(p, what.size(), with);
  }
}

}  // namespace

std::string HiUtils::trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string HiUtils::celsiusToFahrenheit(const std::string& celsius) {
  if (celsius.empty()) return "";
  try {
    // The parsed number is a double, so the division keeps its fraction: 36.6 * 9 / 5 + 32 gives
    // "97.88".
    return twoDecimals(parseNumber(celsius) * 9 / 5 + 32);
  } catch (const std::exception& e) {
    logger().info(std::string("[celsiusToFahrenheit]摄氏度转换华氏度 出现异常 - ") + e.what());
    return "";
  }
}

std::string HiUtils::fahrenheitToCelsius(const std::string& fahrenheit) {
  if (fahrenheit.empty()) return "";
  try {
    return twoDecimals((parseNumber(fahrenheit) - 32) * 5 / 9);
  } catch (const std::exception& e) {
    logger().info(std::string("[fahrenheitToCelsius]华氏度转换摄氏度 出现异常 - ") + e.what());
    return "";
  }
}

std::vector<ScanIpModel> HiUtils::removeDuplicates(const std::vector<ScanIpModel>& targets) {
  try {
    std::vector<ScanIpModel> out;
    std::unordered_set<std::string> seen;
    for (const auto& t : targets) {
      if (!t.ip) continue;
      // insert reports true just for an IP text not seen before, which keeps the first target of
      // each IP and the input order.
      if (seen.insert(*t.ip).second) out.push_back(t);
    }
    return out;
  } catch (const std::exception& e) {
    logger().info(std::string("[removeDuplicates]删除重复数据出现异常 - ") + e.what());
    return {};
  }
}

std::string HiUtils::formatTimestamp(std::int64_t ms) {
  try {
    // The range of dates the rest of the system can represent: 100,000,000
    // days either side of 1970.
    constexpr std::int64_t kLimit = 8'640'000'000'000'000;
    if (ms > kLimit || ms < -kLimit) throw std::out_of_range("time value out of range: " + std::to_string(ms));
    std::int64_t secs = ms / 1000;
    // Division rounds towards zero, so -1 ms gives second 0 with remainder -1 and is moved to
    // second -1. For -1000 ms the remainder is 0 and second -1 stays.
    if (ms % 1000 < 0) --secs;  // floor for times before 1970
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // localtime_r writes into the local tm, where localtime would use a buffer shared between
    // threads.
    if (!localtime_r(&t, &tm)) throw std::out_of_range("time value out of range: " + std::to_string(ms));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  } catch (const std::exception& e) {
    logger().info(std::string("[formatTimestamp]出现异常 - ") + e.what());
    return "";
  }
}

std::string HiUtils::buildSendMessage(const std::string& command, const ScanIpModel& target) {
  try {
    std::string out = command;
    // A field is needed only when its placeholder occurs in the command. The throw leaves the
    // whole function, so a partly filled text is discarded and the caller gets the original
    // command.
    auto fill = [&](const char* placeholder, const std::optional<std::string>& value, bool dotsAsX) {
      if (out.empty() || out.find(placeholder) == std::string::npos) return;
      if (!value) throw std::invalid_argument(std::string("no value for ") + placeholder);
      std::string v = *value;
      if (dotsAsX) replaceAll(v, ".", "x");
      replaceAll(out, placeholder, v);
    };
    fill("[%work_ip%]", target.ip, true);
    fill("[%ip%]", target.targetIp, false);
    fill("[%mask%]", target.mask, false);
    fill("[%gateway%]", target.gateway, false);
    return out;
  } catch (const std::exception& e) {
    logger().info(std::string("[buildSendMessage]出现异常 - ") + e.what());
    return command;
  }
}

std::optional<std::string> HiUtils::validatorSegment(const std::string& segment) {
  try {
    if (ParseIpUtils::isIpType1(segment) || ParseIpUtils::isIpType2(segment) || ParseIpUtils::isIpType3(segment)) {
      return std::nullopt;
    }
    if (ParseIpUtils::isIpType4(segment)) {
      // a.b.c-d.e: the expansion refuses a third-octet range that runs
      // backwards, so such a text could be saved but never stored as
      // targets. (Backward ranges of the other forms expand to nothing and
      // stay accepted.)
      const auto third = segment.substr(0, segment.rfind('.'));
      // For "10.0.1-5.7" the third variable is "10.0.1-5" and the range is "1-5", so 1 is compared
      // with 5 and the segment passes.
      const auto range = third.substr(third.rfind('.') + 1);
      const auto dash = range.find('-');
      if (std::stoi(range.substr(0, dash)) > std::stoi(range.substr(dash + 1))) return std::string(kInvalidSegmentKey);
      return std::nullopt;
    }
    return std::string(kInvalidSegmentKey);
  } catch (const std::exception& e) {
    logger().info(std::string("[validatorSegment]校验网段合法性 出现异常 - ") + e.what());
    return std::string(kInvalidSegmentKey);
  }
}

std::string HiUtils::uuidV4Hex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // When OpenSSL delivers no bytes, the system's random device fills all 16 instead.
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // The masks keep the low bits random: 0xe7 in byte 6 becomes 0x47, and 0xff in byte 8 becomes
  // 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 10
  std::string out;
  out.reserve(32);
  for (auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

std::string HiUtils::uuidV4() {
  // The dashes cut the 32 digits into groups of 8, 4, 4, 4 and 12.
  std::string h = uuidV4Hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace quelt
