/*
 * Pins the exact text and level of the lines DiagLog writes, and the rule for when a heartbeat is
 * due. The formats run from a table, each case under its own capture, so a missing or extra line
 * fails too. The heartbeat tests only ask shouldEmitHeartbeat() and write nothing. That function
 * remembers the last snapshot and a tick count between calls, so each of those tests starts from a
 * reset and the order of its calls matters. The last test covers the equality and hash of the
 * snapshot itself.
 */
#include "core/utils/log/diag_log.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.h"

namespace quelt {
namespace {

// The write is kept as a function so that it runs inside the capture and not while the table is
// built.
struct LineCase {
  const char* name;
  std::function<void()> write;
  const char* line;
};

TEST(DiagLog, EachKindWritesItsFixedLineAtInfoLevel) {
  const std::vector<LineCase> cases = {
      {"scan fields in order, none left out", [] { DiagLog::scan("start", {{"gen", 3}, {"error", std::nullopt}, {"count", 5}}); },
       "[diag-scan] phase=start gen=3 count=5"},
      {"scan without fields", [] { DiagLog::scan("done"); }, "[diag-scan] phase=done"},
      {"scan with only none fields", [] { DiagLog::scan("done", {{"error", std::nullopt}}); }, "[diag-scan] phase=done"},
      {"scan plain value forms",
       [] { DiagLog::scan("p", {{"ok", true}, {"ms", 1.5}, {"whole", 3.0}, {"ip", "127.0.0.1"}, {"opt", std::optional<int>(7)}}); },
       "[diag-scan] phase=p ok=true ms=1.5 whole=3.0 ip=127.0.0.1 opt=7"},
      {"monitor as scan", [] { DiagLog::monitor("tick", {{"running", false}, {"skip", std::optional<int>()}}); },
       "[diag-monitor] phase=tick running=false"},
      {"db", [] { DiagLog::db("rows=100 ms=12", "saveBatchMachineLog"); },
       "[diag-db] op=saveBatchMachineLog rows=100 ms=12"},
      {"state without source", [] { DiagLog::state(false, true, "start", 4); },
       "[diag-state] isScanning=false\u2192true reason=start gen=4"},
      {"state with source", [] { DiagLog::state(true, false, "done", 9, ScanDiagSource::manual); },
       "[diag-state] isScanning=true\u2192false reason=done gen=9 source=manual"},
      {"state auto source", [] { DiagLog::state(false, true, "timer", 1, ScanDiagSource::auto_); },
       "[diag-state] isScanning=false\u2192true reason=timer gen=1 source=auto"},
      {"heartbeat minimal", [] { DiagLog::heartbeat({.emit = "start", .snapshot = {}, .ingestSinceLastLog = 0}); },
       "[diag-heartbeat] emit=start isScanning=false monitorActive=false monitorRunning=false scanGen=0 "
       "parseSavePending=0 scanIsolateReady=false reScanQueueDepth=0 ingestSinceLastLog=0"},
      {"heartbeat full",
       [] {
         // The snapshot is filled by position, so reordering its fields would change what these
         // values mean: 7 is scanGen, 2 is parseSavePending and the last 1 is reScanQueueDepth.
         // The expected line also puts eventLoopLagMs before ingestSinceLastLog, unlike the order
         // given here.
         DiagLog::heartbeat({.emit = "periodic",
                             .snapshot = {true, true, false, 7, 2, true, 1},
                             .ingestSinceLastLog = 40,
                             .eventLoopLagMs = 12,
                             .scanCounter = 300,
                             .allScanCount = 512});
       },
       "[diag-heartbeat] emit=periodic isScanning=true monitorActive=true monitorRunning=false scanGen=7 "
       "parseSavePending=2 scanIsolateReady=true reScanQueueDepth=1 eventLoopLagMs=12 ingestSinceLastLog=40 "
       "scanCounter=300 allScanCount=512"},
      {"event loop lag", [] { DiagLog::eventLoopLag(4200); }, "[diag-eventloop-lag] lagMs=4200 thresholdMs=3000"},
      {"window without awayMs", [] { DiagLog::window("focus"); }, "[diag-window] event=focus"},
      {"window with awayMs", [] { DiagLog::window("focus", 1500); }, "[diag-window] event=focus awayMs=1500"},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    c.write();
    auto entries = capture.entries();
    // An assertion and not an expectation, because the lines below read entries[0], which an empty
    // capture does not have.
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].first, LogLevel::info) << c.name;
    EXPECT_EQ(entries[0].second, c.line) << c.name;
  }
}

class Heartbeat : public testing::Test {
 protected:
  void SetUp() override { DiagLog::resetHeartbeat(); }
  // The tick numbers (1-based) at which a line is due, over n ticks.
  static std::vector<int> emittedTicks(const DiagHeartbeatSnapshot& s, int n) {
    // Each call to shouldEmitHeartbeat() counts as one tick and moves the shared state on, so a
    // second call of this helper continues where the first stopped.
    std::vector<int> out;
    for (int i = 1; i <= n; ++i)
      if (DiagLog::shouldEmitHeartbeat(s)) out.push_back(i);
    return out;
  }
};

TEST_F(Heartbeat, AnUnchangedIdleStateIsWrittenEverySixtiethTick) {
  // The first tick is due because nothing came before it, then one every 60: 1, 61, 121. The 125
  // ticks leave room for two repeats.
  EXPECT_EQ(emittedTicks({}, 125), (std::vector<int>{1, 61, 121}));
}

TEST_F(Heartbeat, AnUnchangedBusyStateIsWrittenEveryFifthTick) {
  // Each snapshot sets just one field, which shows that any of these four is enough by itself to
  // shorten the interval to five ticks.
  for (auto busy : {DiagHeartbeatSnapshot{.isScanning = true}, DiagHeartbeatSnapshot{.monitorRunning = true},
                    DiagHeartbeatSnapshot{.parseSavePending = 1}, DiagHeartbeatSnapshot{.reScanQueueDepth = 2}}) {
    // Makes tick 1 due as a first snapshot and not as a change from the previous busy state.
    DiagLog::resetHeartbeat();
    EXPECT_EQ(emittedTicks(busy, 12), (std::vector<int>{1, 6, 11}));
  }
}

TEST_F(Heartbeat, MonitorActiveAloneIsNotBusy) {
  // A busy state would also be written at tick 6, so a single line within ten ticks shows the
  // longer interval is in use.
  EXPECT_EQ(emittedTicks({.monitorActive = true}, 10), std::vector<int>{1});
}

TEST_F(Heartbeat, EveryChangeIsWrittenAtOnceAndRestartsTheCount) {
  DiagHeartbeatSnapshot idle;
  DiagHeartbeatSnapshot gen2{.scanGen = 2};
  EXPECT_TRUE(DiagLog::shouldEmitHeartbeat(idle));
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(DiagLog::shouldEmitHeartbeat(idle));
  EXPECT_TRUE(DiagLog::shouldEmitHeartbeat(gen2));
  EXPECT_TRUE(DiagLog::shouldEmitHeartbeat(idle));  // a change back is a change too
  // The change back was tick 33 overall and restarted the count, so the next line comes 60 ticks
  // later. A count still running from the first tick would have come due at 61 overall, which is
  // 28 here.
  EXPECT_EQ(emittedTicks(idle, 60), std::vector<int>{60});
}

TEST_F(Heartbeat, ResetForgetsTheLastSnapshot) {
  EXPECT_TRUE(DiagLog::shouldEmitHeartbeat({}));
  // Shows that the snapshot was remembered, without which the result after the reset would prove
  // nothing.
  EXPECT_FALSE(DiagLog::shouldEmitHeartbeat({}));
  DiagLog::resetHeartbeat();
  EXPECT_TRUE(DiagLog::shouldEmitHeartbeat({}));
}

TEST(DiagHeartbeatSnapshot, ComparesAndHashesOverAllSevenFields) {
  const DiagHeartbeatSnapshot base;
  // Each variant differs from the default in one field, so a field left out of the comparison or
  // the hash fails for its own entry. A new field needs an entry here.
  std::vector<DiagHeartbeatSnapshot> variants = {
      {.isScanning = true},     {.monitorActive = true},     {.monitorRunning = true},
      {.scanGen = 1},           {.parseSavePending = 1},     {.scanIsolateReady = true},
      {.reScanQueueDepth = 1},
  };
  std::hash<DiagHeartbeatSnapshot> h;
  for (const auto& v : variants) {
    EXPECT_NE(v, base);
    // Stricter than a hash has to be, since unequal values may collide in general. A changed hash
    // function must still keep these seven apart from the default.
    EXPECT_NE(h(v), h(base));
  }
  EXPECT_EQ(h(DiagHeartbeatSnapshot{.scanGen = 5}), h(DiagHeartbeatSnapshot{.scanGen = 5}));
}

}  // namespace
}  // namespace quelt
