/*
 * Judges form text one check at a time, giving a message key on failure and nothing on success.
 * The numeric checks read through parseDecimalText(), so they agree on what a number is and differ
 * in the values they accept.
 */
#include "core/mvvm/pc_setting/controller/setting_validators.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

FieldValidator rule(KeyCheck check) {
  return [check](const std::string& text) -> std::optional<std::string> {
    if (auto key = check(text)) return lookupText(*key);
    return std::nullopt;
  };
}

std::optional<double> parseDecimalText(const std::string& text) {
  const std::string t = HiUtils::trim(text);
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // from_chars takes a leading "-" but not a "+".
  if (b != e && *b == '+') {
    ++b;
    // With the plus skipped, from_chars would read "+-5" as -5, so a second sign is refused here.
    if (b != e && *b == '-') return std::nullopt;
  }
  if (b == e) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  // The whole text must be used up: "12a" stops at the "a" and fails, and "1e999" fails as out of
  // range.
  if (ec != std::errc() || ptr != e) return std::nullopt;
  return v;
}

std::optional<std::string> requiredCheck(const std::string& text) {
  if (text.empty()) return std::string(kRequiredKey);
  return std::nullopt;
}

std::optional<std::string> segmentCheck(const std::string& text) { return HiUtils::validatorSegment(text); }

std::optional<std::string> numberCheck(const std::string& text) {
  if (!parseDecimalText(text)) return std::string(kNumberKey);
  return std::nullopt;
}

std::optional<std::string> finiteNumberCheck(const std::string& text) {
  auto v = parseDecimalText(text);
  if (!v || !std::isfinite(*v)) return std::string(kNumberKey);
  return std::nullopt;
}

std::optional<std::string> machineCountCheck(const std::string& text) {
  auto v = parseDecimalText(text);
  if (!v) return std::string(kGreaterThanOneKey);
  const double f = std::floor(*v);
  // NaN and infinity parse as numbers, so they are stopped here; NaN would slip past the
  // comparison with 0 below.
  if (!std::isfinite(f) || f >= 9.2e18 || f <= -9.2e18) {
    logger().info("校验机器数量 格式出现异常: the count " + text + " has no whole part");
    return std::string(kGreaterThanOneKey);
  }
  // 0.9 floors to 0 and fails; 1.5 floors to 1 and passes.
  if (f <= 0) return std::string(kGreaterThanOneKey);
  return std::nullopt;
}

std::optional<std::string> commandTextCheck(const std::string& text) {
  // The length 5 keeps the final NUL in the set; without it the literal would end there and NUL
  // would pass.
  if (text.find_first_of(std::string(",|\r\n\0", 5)) != std::string::npos)
    return std::string(kCommandSeparatorKey);
  return std::nullopt;
}

}  // namespace quelt
