// The automatic scan timer, the scan's grid-refresh throttle and the
// heartbeat, without a scan worker.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "pc_home_fakes.h"
#include "support/pc_home_probe.h"
#include "pc_home_test_env.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

class PcHomeTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    c = std::make_unique<PcHomeController>(std::make_shared<test::FakeScreen>());
  }
  void TearDown() override {
    test::setScanLoop(false, 5);
    c.reset();
    test::stopStores();
  }
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeTimers, ScanTimerStartsOnceAndNeverBelowAMinute) {
  test::LogCapture log;
  test::setScanLoop(false, 5);
  c->startScanTimer();
  EXPECT_FALSE(probe(*c).autoScanTimerActive());

  test::setScanLoop(true, 0);
  c->startScanTimer();
  c->startScanTimer();  // replaces the running timer
  EXPECT_TRUE(probe(*c).autoScanTimerActive());
  EXPECT_EQ(log.startingWith("定时调度间隔: "),
            (std::vector<std::string>{"定时调度间隔: 60 秒", "定时调度间隔: 60 秒"}));
  c->stopScanTimer();
  EXPECT_FALSE(probe(*c).autoScanTimerActive());
  EXPECT_TRUE(log.contains("销毁扫描定时器"));
}

TEST_F(PcHomeTimers, TickWithTheLoopOffCancelsItself) {
  test::LogCapture log;
  test::setScanLoop(true, 5);
  c->startScanTimer();
  test::setScanLoop(false, 5);
  probe(*c).autoScanTick();
  EXPECT_TRUE(log.contains("自动扫描开关没有开启, 停止"));
  EXPECT_FALSE(probe(*c).autoScanTimerActive());
}

TEST_F(PcHomeTimers, TickWhileScanningSkips) {
  test::LogCapture log;
  test::setPlaceSegments({"127.0.9.1-127.0.9.2"});
  test::setScanLoop(true, 5);
  probe(*c).isScanning().set(true);
  probe(*c).autoScanTick();
  EXPECT_EQ(log.startingWith("[").size(), 1u);
  EXPECT_TRUE(log.contains("] 上次扫描尚未完成，跳过本次调度"));
  EXPECT_EQ(probe(*c).reScanQueueDepth(), 0);
  probe(*c).isScanning().set(false);
  test::setPlaceSegments({});
  probe(*c).autoScanTick();
  EXPECT_TRUE(log.contains("] 没有配置网段, 停止扫描"));
}

// While a scan runs, saves closer together than the refresh delay may
// postpone the refresh only up to 3.3 s after it first became due.
TEST_F(PcHomeTimers, RefreshDelayWhileSavesKeepComing) {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  EXPECT_EQ(probe(*c).scanGridRefreshDelay(t0), 300ms);  // not scanning
  probe(*c).isScanning().set(true);
  probe(*c).lastScanGridRefreshAt() = t0;
  EXPECT_EQ(probe(*c).scanGridRefreshDelay(t0 + 1000ms), 2300ms);
  probe(*c).refreshWantedSince().reset();
  EXPECT_EQ(probe(*c).scanGridRefreshDelay(t0 + 5000ms), 300ms);
  // Saves every 200 ms from 5 s on: the deadline stays at 8.3 s.
  for (int i = 1; i < 16; ++i) {
    auto now = t0 + 5000ms + i * 200ms;
    auto d = probe(*c).scanGridRefreshDelay(now);
    EXPECT_LE(now + d, t0 + 8300ms) << i;
  }
  EXPECT_EQ(probe(*c).scanGridRefreshDelay(t0 + 8400ms), 0ms);
  probe(*c).isScanning().set(false);
}

}  // namespace
}  // namespace quelt
