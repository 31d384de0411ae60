/*
 * Gives the bar's three destinations and turns a page index into a stored choice and a jump of the
 * page view.
 */
#include "core/mvvm/main/controllers/main_view_model.h"

#include "core/utils/log/logger.h"

namespace quelt {

const std::vector<CompactDestination>& MainViewModel::destinations() {
  static const std::vector<CompactDestination> list = {
      {"主页", "home-filled-symbolic"},
      {"报告", "bar-chart-symbolic"},
      {"设置", "settings-filled-symbolic"},
  };
  return list;
}

// An index outside 0 to 2 is ignored. The page check stops a reported jump from starting another
// one.
void MainViewModel::onBottomNavTap(int index) {
  if (index < kHome || index > kSetting) return;
  currentIndex.set(index);
  if (pageController.page() != index) pageController.jumpToPage(index);
}

void MainViewModel::onInit() { logger().info("底部导航栏[初始化]完毕"); }

void MainViewModel::onClose() {
  pageController.dispose();
  logger().info("底部导航栏[销毁]完毕");
}

}  // namespace quelt
