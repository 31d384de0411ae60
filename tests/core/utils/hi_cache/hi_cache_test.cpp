/*
 * Exercises the key-value store behind the settings: when writes start to count, and which values
 * and types survive a reload from settings.json. The store is one shared instance that loads
 * through preInit, so the tests reset it and delete its file before they begin.
 */
#include "core/utils/hi_cache/hi_cache.h"

#include <gtest/gtest.h>

#include "core/platform/app_dirs.h"
#include "core/platform/task.h"

using namespace quelt;

namespace {
// The instance is dropped before the file is removed, so the next load begins from an empty store;
// the reset in TearDown keeps the state from reaching later tests.
struct HiCacheTest : testing::Test {
  void SetUp() override {
    HiCache::resetForTesting();
    std::filesystem::remove(applicationSupportDir() / "settings.json");
  }
  void TearDown() override { HiCache::resetForTesting(); }
};
}  // namespace

TEST_F(HiCacheTest, WritesBeforeLoadingAreLostAndAfterItAreReadBackAtOnce) {
  HiCache& cache = HiCache::getInstance();
  cache.setString("early", "lost");
  EXPECT_EQ(cache.get<std::string>("early"), std::nullopt);
  // preInit gives the same instance, at once, while it is still loading.
  HiCache* same = blockOn(HiCache::preInit());
  EXPECT_EQ(same, &cache);
  // The load completes through the main loop, so the loop has to run before isLoaded can turn
  // true.
  iterateMainLoopUntil([&] { return cache.isLoaded(); });
  EXPECT_EQ(cache.get<std::string>("early"), std::nullopt);
  cache.setString("early", "kept");
  EXPECT_EQ(cache.get<std::string>("early"), "kept");
}

TEST_F(HiCacheTest, KeepsTypesAcrossARestart) {
  {
    // This pointer is confined to the block because the reset below ends the instance it came
    // from.
    HiCache* c = blockOn(HiCache::preInit());
    ASSERT_TRUE(c->isLoaded());
    c->setString(HiCache::kThreadDelayIntervalKey, "0.2");
    c->setInt(HiCache::kScanConnectTimeoutKey, 1500);
    c->setBool(HiCache::kEnableLoopKey, true);
    c->setStringList(HiCache::kScanMachineTypeKey, {"orvane", "antminer"});
    c->setString("doomed", "x");
    c->remove("doomed");
  }
  HiCache::resetForTesting();  // as a new process would see it
  HiCache* c = blockOn(HiCache::preInit());
  EXPECT_EQ(c->get<std::string>(HiCache::kThreadDelayIntervalKey), "0.2");
  EXPECT_EQ(c->get<int>(HiCache::kScanConnectTimeoutKey), 1500);
  EXPECT_EQ(c->get<bool>(HiCache::kEnableLoopKey), true);
  EXPECT_EQ(c->getStringList(HiCache::kScanMachineTypeKey), (std::vector<std::string>{"orvane", "antminer"}));
  EXPECT_EQ(c->get<std::string>("doomed"), std::nullopt);
  // A key held under another type throws, whereas a missing key gives nullopt; callers have to
  // handle the two apart.
  EXPECT_THROW(c->get<int>(HiCache::kThreadDelayIntervalKey), KeyValueTypeError);
  EXPECT_THROW(c->get<std::string>(HiCache::kEnableLoopKey), KeyValueTypeError);
}
