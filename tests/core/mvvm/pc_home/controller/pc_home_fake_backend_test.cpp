// The controller on an in-memory backend, as a view test builds it.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "pc_home_test_env.h"
#include "support/fake_pc_home_backend.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(PcHomeFakeBackend, TheControllerServesAScreenFromIt) {
  HiCache::resetForTesting();
  blockOn(HiCache::preInit());
  auto backend = std::make_shared<test::FakePcHomeBackend>();
  for (int i = 1; i <= 3; ++i) {
    MachineLogModel r;
    r.id = i;
    r.ip = "127.0.6." + std::to_string(i);
    backend->records.push_back(r);
  }
  auto screen = std::make_shared<test::FakeScreen>();
  PcHomeController c(screen, backend);
  c.onInit();
  c.onReady();
  ASSERT_TRUE(test::waitFor([&] { return c.dataCount() == 3 && c.dataSource().rows().size() == 3; }, 10s));
  EXPECT_EQ(c.dataSource().rows()[0]["ip"], "127.0.6.1");
  // A rescan of a place without segments tells the screen, from the backend's place.
  blockOn([](Completion<void> s) -> Task<void> { co_await s; }(c.reScan(ScanDiagSource::manual)));
  ASSERT_EQ(screen->alerts.size(), 1u);
  EXPECT_EQ(screen->alerts[0].second, "无IP Segment数据");
  // The place listener is the backend's.
  ASSERT_TRUE(backend->placeListener);
  const int before = backend->pageQueries;
  backend->placeListener(std::string("fake-place"), std::string("Fake"));
  ASSERT_TRUE(test::waitFor([&] { return backend->pageQueries > before; }, 10s));
  c.onClose();
  HiCache::getInstance().store().flush();
}

}  // namespace
}  // namespace quelt
