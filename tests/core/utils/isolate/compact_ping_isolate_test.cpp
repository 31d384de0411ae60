// The compact scan's worker: one batch message per slice of 100 targets
// (also an empty one), then its end message; every record it sends carries
// its target's IP and place.

#include "core/utils/isolate/compact_ping_isolate.h"

#include <gtest/gtest.h>

#include "core/model/machine_log_model.h"
#include "support/fake_fleet.h"
#include "support/worker_messages.h"

namespace quelt {
namespace {

// On a thread of its own and on a pool of two shared threads alike.
TEST(CompactPingWorker, SendsOneBatchPerSliceOfAHundredThenItsEnd) {
  for (int poolThreads : {0, 2}) {
    SCOPED_TRACE(poolThreads);
    test::FakeFleet fleet;
    auto& miner = fleet.add(test::FakeFamily::orvaneZ83);
    std::vector<ScanIpModel> targets;
    for (int i = 1; i <= 250; ++i) {
      ScanIpModel t;
      t.placeId = "p1";
      t.port = 4028;
      // Nothing listens on these: each ask is refused at once.
      t.ip = i == 120 ? miner.ip() : "127.0.251." + std::to_string(i);
      targets.push_back(t);
    }
    test::WorkerMessages got;
    WorkerHandle::Options options;
    if (poolThreads > 0) options.pool = WorkerPool::create("test", poolThreads);
    auto worker = WorkerHandle::start(
        "Isolate-3", CompactPing::entry(targets), [&](const Message& m) { got.add(m); }, options);
    ASSERT_TRUE(test::pumpUntil([&] { return got.all.size() == 4; }));
    test::pumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(got.all.size(), 4u) << "nothing after the end message";
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(got.all[i].is_array());
      EXPECT_EQ(got.all[i][0], CompactPing::kBatch);
      EXPECT_EQ(got.all[i][1].size(), i == 1 ? 1u : 0u) << "slice " << i;
    }
    EXPECT_EQ(got.all[3], Message::array({CompactPing::kEnd, "Isolate-3"}));
    const auto record =
        MachineLogModel::fromJson(nlohmann::ordered_json::parse(got.all[1][1][0].get<std::string>()));
    EXPECT_EQ(record.ip, miner.ip());
    EXPECT_EQ(record.placeId, "p1");
    EXPECT_TRUE(record.updateAt.has_value());
    EXPECT_EQ(miner.commands(), (std::vector<std::string>{"estats"}));
    worker->dispose();
  }
}

// A pooled worker stopped while a silent machine keeps it waiting ends at
// once: its exchange is cancelled rather than left to its time-out, and it
// sends nothing more.
TEST(CompactPingWorker, APooledWorkerStoppedMidExchangeEndsAtOnce) {
  test::FakeFleet fleet;
  auto& silent = fleet.add(test::FakeFamily::orvaneZ83, test::AnswerMode::silent);
  ScanIpModel target;
  target.placeId = "p1";
  target.port = 4028;
  target.ip = silent.ip();
  test::WorkerMessages got;
  WorkerHandle::Options options;
  options.pool = WorkerPool::create("test", 1);
  auto worker = WorkerHandle::start(
      "Isolate-1", CompactPing::entry({target, target}), [&](const Message& m) { got.add(m); }, options);
  ASSERT_TRUE(test::pumpUntil([&] { return silent.commands().size() == 1; }));
  worker->dispose();
  // Well inside the 3 s answer time-out.
  ASSERT_TRUE(test::pumpUntil([&] { return !worker->isRunning(); }, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(got.all.empty());
  EXPECT_EQ(silent.commands().size(), 1u) << "a stopped worker asks no further machine";
  EXPECT_TRUE(fleet.waitUntilNoOpenConnections());
}

}  // namespace
}  // namespace quelt
