#pragma once
// Small utilities. None of them throws: a failure is logged and turned into
// the result each one documents.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"
#include "core/utils/log/logger.h"

namespace quelt {

class HiUtils {
 public:
  // Two decimals; "" for an empty text or one that is not a number.
  static std::string celsiusToFahrenheit(const std::string& celsius);
  static std::string fahrenheitToCelsius(const std::string& fahrenheit);

  // One target per IP, the first of each; targets without an IP are dropped.
  static std::vector<ScanIpModel> removeDuplicates(const std::vector<ScanIpModel>& targets);

  // Local time "yyyy-MM-dd HH:mm:ss" of epoch milliseconds; "" out of range.
  static std::string formatTimestamp(std::int64_t epochMillis);

  // Fills "[%work_ip%]" (the IP with "." as "x"), "[%ip%]" (the target IP),
  // "[%mask%]" and "[%gateway%]" from the target. When a placeholder is
  // present but its field is none, the command comes back unchanged.
  static std::string buildSendMessage(const std::string& command, const ScanIpModel& target);

  // Consecutive chunks of ceil(size / n) items; empty for n of 0 or less.
  template <class T>
  static std::vector<std::vector<T>> splitList(const std::vector<T>& items, std::int64_t n) {
    std::vector<std::vector<T>> out;
    const auto chunk = chunkSize(items.size(), n);
    const auto size = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = 0; chunk > 0 && i < size; i += chunk)
      out.emplace_back(items.begin() + i, items.begin() + std::min(size, i + chunk));
    return out;
  }
  // The same chunks, the items moved into them.
  template <class T>
  static std::vector<std::vector<T>> splitList(std::vector<T>&& items, std::int64_t n) {
    std::vector<std::vector<T>> out;
    const auto chunk = chunkSize(items.size(), n);
    const auto size = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = 0; chunk > 0 && i < size; i += chunk)
      out.emplace_back(std::make_move_iterator(items.begin() + i),
                       std::make_move_iterator(items.begin() + std::min(size, i + chunk)));
    items.clear();
    return out;
  }

  // None when the text is an IP segment of one of the four forms, else the
  // text-table key of the message. The fourth form (a.b.c-d.e) must also
  // run forwards, c <= d, since its expansion fails otherwise.
  static std::optional<std::string> validatorSegment(const std::string& segment);
  static constexpr const char* kInvalidSegmentKey = "网段不合法请检查格式";

  // A new version-4 UUID: 36 characters with dashes, or 32 hexadecimal
  // digits without them.
  static std::string uuidV4();
  static std::string uuidV4Hex();

  // The text without blanks at either end.
  static std::string trim(const std::string& text);

 private:
  // ceil(size / n); 0 (no chunks) for n of 0 or less.
  static std::int64_t chunkSize(std::size_t size, std::int64_t n) {
    if (n <= 0) {
      // An empty list split by a negative count is simply empty.
      if (!(size == 0 && n < 0)) logger().info("[splitList]出现异常 - chunk count must be positive, got " + std::to_string(n));
      return 0;
    }
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(size) / static_cast<double>(n)));
  }
};

}  // namespace quelt
