#pragma once
// The desktop frame's controller: which of its two pages (0 the fleet page,
// 1 the settings page) is shown, and the two buttons that open the maker's
// web pages. Other parts switch the desktop page through it (the fleet
// controller shows the settings page when a pool change needs a preset).

#include <sigc++/sigc++.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mvvm/pc_navigator/controller/pc_navigator_screen.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"

namespace quelt {

// One destination of the navigation rail: its label key and the icon names
// (outlined, and filled while selected).
struct PcDestination {
  std::string labelKey;
  std::string icon;
  std::string selectedIcon;
};

// The page view's position. The view follows its jumps; nothing else moves it.
class PcPageController {
 public:
  explicit PcPageController(int initialPage = 0) : _page(initialPage) {}
  int page() const { return _page; }
  // Without animation.
  void jumpToPage(int page);
  sigc::signal<void(int)>& signalJumped() { return _jumped; }
  void dispose();

 private:
  int _page;
  bool _disposed = false;
  sigc::signal<void(int)> _jumped;
};

class PcNavigatorController : public Lifecycle {
 public:
  static constexpr const char* kRegion = "pc_navigator";
  // Settings-store keys of the two addresses; the defaults stand while
  // nothing is stored.
  static constexpr const char* kShopPageUrlKey = "shopPageUrlKey";
  static constexpr const char* kAfterSalePageUrlKey = "afterSalePageUrlKey";
  static constexpr const char* kDefaultShopPageUrl = "https://shop.tolvek.example/";
  static constexpr const char* kDefaultAfterSalePageUrl = "https://support.tolvek.example/after-sale";

  PcNavigatorController();

  // The frame's view attaches itself while it lives.
  void attachScreen(std::shared_ptr<PcNavigatorScreen> screen) { _screen = std::move(screen); }
  void detachScreen(const PcNavigatorScreen* screen);

  int currentPageIndex = 0;
  PcPageController pageController{0};
  const std::vector<PcDestination> destinations;
  RefreshRegions regions;

  // Shows page 0 or 1; back on the fleet page its grid repaints after the
  // next frame.
  void handleScreenChanged(int index);
  // Each asks first, then opens its address in the browser.
  Task<void> jumpToTolvekHomePage();
  Task<void> jumpToAfterSalePage();

  static std::string shopPageUrl();
  static std::string afterSalePageUrl();

  void onReady() override;
  void onClose() override;

 private:
  Task<void> _openAfterConfirming(std::string url);
  std::shared_ptr<PcNavigatorScreen> _screen;
};

}  // namespace quelt
