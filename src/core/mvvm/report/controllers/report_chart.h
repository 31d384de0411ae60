#pragma once
// The hash-rate distribution of the report chart: the five boundaries of a
// sorted list of values, the four groups the values fall into, and the texts
// of the sections and the legend. Pure functions of the values.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quelt {

enum class PowerGroup { zero = 0, low = 1, middle = 2, high = 3 };

struct PowerDistribution {
  std::array<std::size_t, 4> counts{};  // by PowerGroup
  std::size_t total = 0;
  // Each group's share of the values in percent (0 for every group of an
  // empty list).
  double percent(PowerGroup g) const;
};

// [-inf, v[n/4], v[n/2], v[3n/4], +inf] of the ascending values (n >= 1,
// indices rounded down); empty for no values.
std::vector<double> calculateRanges(const std::vector<double>& ascending);

// Zero: equal to 0; low: other values below b2; middle: from b2 up to, not
// including, b3; high: the rest. Without boundaries every value that is not
// 0 is high.
PowerGroup powerGroupOf(double value, const std::vector<double>& ranges);
PowerDistribution groupPowers(const std::vector<double>& values, const std::vector<double>& ranges);

// A section's label: the share with one decimal and "%" ("20.0%").
std::string percentLabel(double percent);
// A boundary as its shortest decimal text, always with at least one decimal
// ("12.0", "0.5", "2.25").
std::string boundaryText(double value);
// The legend rows in group order: "0", "0 - b2", "b2 - b3", ">= b3".
std::array<std::string, 4> legendTexts(const std::vector<double>& ranges);

}  // namespace quelt
