#pragma once
// The compact frame's state: which of its three pages (0 home, 1 report, 2
// settings) is shown. It outlives the frame, so a frame rebuilt after a
// switch of layout shows the page it showed before.

#include <string>
#include <vector>

#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "core/platform/observable.h"
#include "core/platform/registry.h"

namespace quelt {

struct CompactDestination {
  std::string labelKey;
  std::string icon;
};

class MainViewModel : public Lifecycle {
 public:
  static constexpr int kHome = 0, kReport = 1, kSetting = 2;

  Observable<int> currentIndex{kHome};
  // The page view follows its jumps; nothing else moves it.
  PcPageController pageController{kHome};
  // The bottom bar, in order.
  static const std::vector<CompactDestination>& destinations();

  // The bar's press and the page view's report of a page change both come
  // here: the index is stored, then the page view jumps (a jump to the page
  // already shown changes nothing).
  void onBottomNavTap(int index);

  void onInit() override;
  void onClose() override;
};

}  // namespace quelt
