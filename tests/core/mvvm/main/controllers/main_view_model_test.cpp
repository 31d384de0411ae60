// The compact frame's state: a tap stores the index and moves the page view
// once; the view model outlives any frame.

#include <gtest/gtest.h>

#include "core/mvvm/main/controllers/main_view_model.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

TEST(MainViewModelTest, ATapStoresTheIndexAndJumpsOnce) {
  test::LogCapture log;
  Registry::instance().remove<MainViewModel>();
  Registry::instance().lazyPut<MainViewModel>([] { return std::make_shared<MainViewModel>(); });
  auto vm = Registry::instance().tryFind<MainViewModel>();
  EXPECT_TRUE(log.contains("底部导航栏[初始化]完毕"));
  std::vector<int> jumps;
  vm->pageController.signalJumped().connect([&](int p) { jumps.push_back(p); });
  vm->onBottomNavTap(2);
  vm->onBottomNavTap(2);  // the page view reports the change back
  vm->onBottomNavTap(7);  // no such page
  vm->onBottomNavTap(0);
  EXPECT_EQ(vm->currentIndex.get(), 0);
  EXPECT_EQ(jumps, (std::vector<int>{2, 0}));
  Registry::instance().remove<MainViewModel>();
  EXPECT_TRUE(log.contains("底部导航栏[销毁]完毕"));
}

}  // namespace
}  // namespace quelt
