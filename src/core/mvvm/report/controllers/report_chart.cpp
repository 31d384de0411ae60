/*
 * Turns a sorted list of values into quartile boundaries, group counts and display texts. The
 * result of calculateRanges() is passed to groupPowers(), which places each value through
 * powerGroupOf(), and to legendTexts(). Nothing is kept between calls.
 */
#include "core/mvvm/report/controllers/report_chart.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quelt {

double PowerDistribution::percent(PowerGroup g) const {
  if (total == 0) return 0;
  return static_cast<double>(counts[static_cast<std::size_t>(g)]) / static_cast<double>(total) * 100.0;
}

std::vector<double> calculateRanges(const std::vector<double>& v) {
  if (v.empty()) return {};
  const std::size_t n = v.size();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Eight values give v[2], v[4] and v[6]; a single value gives v[0] three times.
  return {-inf, v[n / 4], v[n / 2], v[(3 * n) / 4], inf};
}

PowerGroup powerGroupOf(double value, const std::vector<double>& ranges) {
  // Zero is tested first, so it never counts as low. With boundaries 10, 20 and 30, a value of 15
  // is low, 20 is middle and 30 is high; the first quartile plays no part.
  if (value == 0) return PowerGroup::zero;
  if (ranges.size() < 4) return PowerGroup::high;
  if (value < ranges[2]) return PowerGroup::low;
  if (value < ranges[3]) return PowerGroup::middle;
  return PowerGroup::high;
}

PowerDistribution groupPowers(const std::vector<double>& values, const std::vector<double>& ranges) {
  PowerDistribution d;
  d.total = values.size();
  for (double v : values) ++d.counts[static_cast<std::size_t>(powerGroupOf(v, ranges))];
  return d;
}

std::string percentLabel(double percent) { return fmt::format("{:.1f}%", percent); }

std::string boundaryText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Fixed notation can need more than 300 characters for a very large or very small double.
  char buf[400];
  // The shortest text that reads back as the same number, without an exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, end) : fmt::format("{}", value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::array<std::string, 4> legendTexts(const std::vector<double>& ranges) {
  const std::string b2 = ranges.size() > 2 ? boundaryText(ranges[2]) : "0.0";
  const std::string b3 = ranges.size() > 3 ? boundaryText(ranges[3]) : "0.0";
  return {"0", "0 - " + b2, b2 + " - " + b3, ">= " + b3};
}

}  // namespace quelt
