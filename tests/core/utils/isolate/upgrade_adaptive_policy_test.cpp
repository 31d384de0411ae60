/*
 * Drives the upgrade scheduling rules with fixed numbers and no sockets or threads: how many
 * uploads may run in parallel, how upload reports become a throughput window, and how machines are
 * grouped and picked for retry. The policy tests feed windows in order into one object, because a
 * decision depends on the windows before it. The throughput tests pass their own millisecond clock
 * values, so no real time has to elapse.
 */
#include "core/utils/isolate/upgrade_adaptive_policy.h"

#include <gtest/gtest.h>

using namespace quelt;

namespace {
struct Step {
  int inFlight;
  double mbps;
  int permitted;
  bool locked;
};

// Rows are applied to the caller's policy in order, so a row's expected values hold only after the
// rows above it. SCOPED_TRACE names the failing row, and EXPECT lets later rows still run.
void run(UpgradeAdaptivePolicy& p, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.onWindow(steps[i].inFlight, steps[i].mbps), steps[i].permitted);
    EXPECT_EQ(p.locked(), steps[i].locked);
  }
}
}  // namespace

TEST(UpgradeAdaptivePolicy, ClimbsWhileThroughputGrowsAndFallsBackOnce) {
  UpgradeAdaptivePolicy p;
  run(p, {{3, 10, 3, false},
          {3, 10, 5, false},    // first decision: best 10, raise
          {2, 99, 5, false},    // idle permits: not counted
          {5, 12, 5, false},
          {5, 12, 7, false},    // 20 % more: raise
          {7, 12.5, 7, false},
          {7, 12.5, 5, true},   // 4 % more: back to the number before the raise
          {9, 50, 5, true}});  // locked for good
}

TEST(UpgradeAdaptivePolicy, LocksAtTheCeiling) {
  UpgradeAdaptivePolicy p;
  double rate = 10;
  int expected = 3;
  // Two windows are spent per step, and the second one must raise. With the rate growing 20 % a
  // step, six raises lead through 5, 7, 9, 11 and 13 to 15, where the loop stops.
  while (expected < 15) {
    p.onWindow(expected, rate);
    expected += 2;
    EXPECT_EQ(p.onWindow(expected - 2, rate), expected);
    rate *= 1.2;
  }
  p.onWindow(15, rate);
  // The rate is again 20 % higher, yet there is no step above 15, so the policy keeps the number
  // and locks.
  EXPECT_EQ(p.onWindow(15, rate), 15);
  EXPECT_TRUE(p.locked());
}

// The number to send is the one that differs from what was in force before
// the window: the fall-back 7 -> 5 must reach the worker, although 5 is also
// the policy's `previous` then.
TEST(UpgradeAdaptivePolicy, ReportsEveryChangeOfThePermittedNumber) {
  UpgradeAdaptivePolicy p;
  std::vector<std::optional<int>> sent;
  for (auto [n, r] : std::vector<std::pair<int, double>>{{3, 10}, {3, 10}, {5, 12}, {5, 12}, {7, 12.5}, {7, 12.5}})
    sent.push_back(p.onWindowChange(n, r));
  EXPECT_EQ(sent, (std::vector<std::optional<int>>{std::nullopt, 5, std::nullopt, 7, std::nullopt, 5}));
  EXPECT_EQ(p.previous(), 5);
  // After the fall-back the policy is locked, so even a rate of 100 yields no number to send.
  EXPECT_FALSE(p.onWindowChange(7, 100));
}

TEST(UpgradeAdaptivePolicy, AppliesFromFourHttpMachines) {
  EXPECT_FALSE(UpgradeAdaptivePolicy::appliesTo(3));
  EXPECT_TRUE(UpgradeAdaptivePolicy::appliesTo(4));
}

TEST(UpgradeThroughputWindow, MeasuresLargeUploadsOverFiveSecondWindows) {
  UpgradeThroughputWindow w;
  EXPECT_FALSE(w.record("a", 500'000, 999'999, 1000)) << "small files are not measured";
  EXPECT_EQ(w.inFlight(), 0);
  EXPECT_FALSE(w.record("a", 1'000'000, 50'000'000, 10'000));  // starts the window
  EXPECT_FALSE(w.record("b", 2'000'000, 50'000'000, 12'000));
  EXPECT_FALSE(w.record("a", 1'500'000, 50'000'000, 14'999));
  // Exactly 5000 ms after the window's start is enough to close it; 14,999 was 1 ms short.
  // 5,000,000 bytes are 40 megabits, and over 5 s that makes 8.0.
  auto window = w.record("a", 3'000'000, 50'000'000, 15'000);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->bytes, 5'000'000);  // 1.0 + 2.0 + 0.5 + 1.5 MB
  EXPECT_EQ(window->elapsedMs, 5000);
  EXPECT_DOUBLE_EQ(window->mbps, 8.0);
  EXPECT_EQ(window->inFlight, 2);
  w.release("b");
  EXPECT_FALSE(w.record("a", 2'000'000, 50'000'000, 17'000)) << "a lower count adds nothing";
  // The drop to 2,000,000 became the new base, so only 4,000,000 - 2,000,000 bytes count here. The
  // second window runs from 15,000, where the first one closed.
  auto next = w.record("a", 4'000'000, 50'000'000, 20'001);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, 2'000'000) << "counted from the lower report on";
  EXPECT_EQ(next->inFlight, 1);
}

TEST(UpgradeGroups, SplitsByFamilyAndPicksTheFailedForRetry) {
  auto machine = [](std::string ip, std::optional<std::string> type, std::optional<std::string> cpu) {
    ScanIpModel m;
    m.ip = std::move(ip);
    m.machineType = std::move(type);
    m.cpuType = std::move(cpu);
    return m;
  };
  std::vector<ScanIpModel> all{machine("127.0.0.1", "antminer", std::nullopt), machine("127.0.0.2", "orvane", "Z81"),
                               machine("127.0.0.3", "orvane", "MM-Z83-x"), machine("127.0.0.4", "蚂蚁矿机", "Z81"),
                               machine("127.0.0.5", "Antminer", std::nullopt), machine("127.0.0.6", std::nullopt, std::nullopt)};
  // An Antminer type goes to HTTP whatever its cpuType, an orvane only when its cpuType contains
  // Z83. Matching is case-sensitive: "Antminer" lands in the TCP group, as does a machine without
  // a type.
  auto g = splitUpgradeGroups(all);
  auto ips = [](const std::vector<ScanIpModel>& v) {
    std::vector<std::string> out;
    for (auto& m : v) out.push_back(*m.ip);
    return out;
  };
  EXPECT_EQ(ips(g.http), (std::vector<std::string>{"127.0.0.1", "127.0.0.3", "127.0.0.4"}));
  EXPECT_EQ(ips(g.tcp), (std::vector<std::string>{"127.0.0.2", "127.0.0.5", "127.0.0.6"}));

  std::map<std::string, ScanIpModel> byIp;
  for (auto& m : all) byIp[*m.ip] = m;
  byIp.erase("127.0.0.9");
  auto retry = selectAutoRetryMachines(byIp, {{"127.0.0.5", "upgrade_status_failed"},
                                              {"127.0.0.1", "upgrade_status_success"},
                                              {"127.0.0.9", "upgrade_status_failed"},
                                              {"127.0.0.2", "upgrade_status_failed"}});
  EXPECT_EQ(ips(retry), (std::vector<std::string>{"127.0.0.5", "127.0.0.2"}));
}
