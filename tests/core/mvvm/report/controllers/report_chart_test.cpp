// The chart's boundaries, groups, section labels and legend as one table of
// value lists.

#include <gtest/gtest.h>

#include <cmath>

#include "core/mvvm/report/controllers/report_chart.h"

namespace quelt {
namespace {

// Feeds ascending value lists through the chart helpers and checks each step against rows worked
// out by hand. calculateRanges derives the boundaries, groupPowers counts the values between them,
// and percentLabel and legendTexts turn the results into text. Zeros are a group of their own, and
// a value equal to a boundary belongs to the group above it. The first inner boundary separates
// nothing: for 1..4 the boundaries are 2, 3 and 4, yet both 1 and 2 count under "0 - 3.0".
struct ChartCase {
  const char* name;
  std::vector<double> values;  // ascending
  std::vector<double> inner;   // b1, b2, b3
  std::array<std::size_t, 4> counts;
  std::array<const char*, 4> labels;
  std::array<const char*, 4> legend;
};

TEST(ReportChart, BoundariesGroupsLabelsAndLegend) {
  const std::vector<ChartCase> cases = {
      {"0..4", {0, 1, 2, 3, 4}, {1, 2, 3}, {1, 1, 1, 2}, {"20.0%", "20.0%", "20.0%", "40.0%"},
       {"0", "0 - 2.0", "2.0 - 3.0", ">= 3.0"}},
      {"1..4", {1, 2, 3, 4}, {2, 3, 4}, {0, 2, 1, 1}, {"0.0%", "50.0%", "25.0%", "25.0%"},
       {"0", "0 - 3.0", "3.0 - 4.0", ">= 4.0"}},
      {"one value", {110.57}, {110.57, 110.57, 110.57}, {0, 0, 0, 1}, {"0.0%", "0.0%", "0.0%", "100.0%"},
       {"0", "0 - 110.57", "110.57 - 110.57", ">= 110.57"}},
      {"all equal", {7.5, 7.5, 7.5}, {7.5, 7.5, 7.5}, {0, 0, 0, 3}, {"0.0%", "0.0%", "0.0%", "100.0%"},
       {"0", "0 - 7.5", "7.5 - 7.5", ">= 7.5"}},
      {"all zero", {0, 0, 0}, {0, 0, 0}, {3, 0, 0, 0}, {"100.0%", "0.0%", "0.0%", "0.0%"},
       {"0", "0 - 0.0", "0.0 - 0.0", ">= 0.0"}},
      {"thirds", {0, 50, 100}, {0, 50, 100}, {1, 0, 1, 1}, {"33.3%", "0.0%", "33.3%", "33.3%"},
       {"0", "0 - 50.0", "50.0 - 100.0", ">= 100.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ranges = calculateRanges(c.values);
    // Stops the case here on a wrong size, since the lines below index all five entries.
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_TRUE(std::isinf(ranges[0]) && ranges[0] < 0);
    EXPECT_TRUE(std::isinf(ranges[4]) && ranges[4] > 0);
    EXPECT_EQ((std::vector<double>{ranges[1], ranges[2], ranges[3]}), c.inner);
    const auto d = groupPowers(c.values, ranges);
    EXPECT_EQ(d.counts, c.counts);
    // Labels are rounded one by one and need not add up to 100: one value of three gives 33.3%
    // three times.
    for (int g = 0; g < 4; ++g) EXPECT_EQ(percentLabel(d.percent(static_cast<PowerGroup>(g))), c.labels[g]) << g;
    const auto legend = legendTexts(ranges);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(legend[g], c.legend[g]) << g;
  }
  // No values means no boundaries at all, and the share of an empty group is 0.0% instead of a
  // division by zero.
  EXPECT_TRUE(calculateRanges({}).empty());
  EXPECT_EQ(percentLabel(groupPowers({}, {}).percent(PowerGroup::zero)), "0.0%");
}

TEST(ReportChart, ABoundaryIsItsShortestDecimalWithAtLeastOneDecimal) {
  // 1e20 must be written out in full, without an exponent.
  const std::vector<std::pair<double, const char*>> cases = {
      {12, "12.0"}, {0.5, "0.5"}, {2.25, "2.25"}, {0.1, "0.1"}, {-3, "-3.0"}, {1e20, "100000000000000000000.0"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(boundaryText(v), text) << v;
}

}  // namespace
}  // namespace quelt
