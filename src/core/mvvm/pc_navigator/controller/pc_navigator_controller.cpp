/*
 * Switches the desktop frame between its pages and opens two web addresses after asking the user.
 * A page change is recorded, passed to the page view through a jump signal, and followed by a
 * refresh of the frame's region. The dialogs and the browser are reached through the attached
 * screen; without one the web buttons do nothing.
 */
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/main_loop.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/log/logger.h"

namespace quelt {

// A jump to the current page is dropped, as is any jump after dispose(). The page is stored before
// the signal, so listeners already read the new value.
void PcPageController::jumpToPage(int page) {
  if (_disposed || page == _page) return;
  _page = page;
  _jumped.emit(page);
}

void PcPageController::dispose() {
  _disposed = true;
  _jumped.clear();
}

PcNavigatorController::PcNavigatorController()
    : destinations{{"主页", "go-home-symbolic", "home-filled-symbolic"},
                   {"设置", "emblem-system-symbolic", "settings-filled-symbolic"}} {}

// Only the screen that is attached can detach itself: when a new view has taken over, the late
// goodbye of the old one changes nothing.
void PcNavigatorController::detachScreen(const PcNavigatorScreen* screen) {
  if (_screen.get() == screen) _screen.reset();
}

// The index is taken as it comes, without a range check. The region is refreshed even if the page
// view was already there and emits no jump.
void PcNavigatorController::handleScreenChanged(int index) {
  currentPageIndex = index;
  pageController.jumpToPage(index);
  if (index == 0 && Registry::instance().isCreated<PcHomeController>()) {
    // The grid kept its rows while hidden; it repaints once it is laid out
    // again, if the fleet page is still there by then.
    runAfterNextFrame([] {
      if (!Registry::instance().isCreated<PcHomeController>()) return;
      if (auto home = Registry::instance().tryFind<PcHomeController>()) home->regions().update({"data_table"});
    });
  }
  regions.update({kRegion});
}

std::string PcNavigatorController::shopPageUrl() {
  auto stored = HiCache::getInstance().get<std::string>(kShopPageUrlKey);
  // An empty stored address counts as none.
  return stored && !stored->empty() ? *stored : kDefaultShopPageUrl;
}

std::string PcNavigatorController::afterSalePageUrl() {
  auto stored = HiCache::getInstance().get<std::string>(kAfterSalePageUrlKey);
  return stored && !stored->empty() ? *stored : kDefaultAfterSalePageUrl;
}

Task<void> PcNavigatorController::jumpToTolvekHomePage() { return _openAfterConfirming(shopPageUrl()); }

Task<void> PcNavigatorController::jumpToAfterSalePage() { return _openAfterConfirming(afterSalePageUrl()); }

// The address is taken by value so that the coroutine keeps its own copy across the waits.
// Refusing the dialog ends it quietly; a browser that does not open is only logged.
Task<void> PcNavigatorController::_openAfterConfirming(std::string url) {
  auto screen = _screen;  // the view may go while the dialog is open
  if (!screen) co_return;
  auto asking = screen->confirm(lookupText("确认"), lookupText("此操作会打开浏览器"), lookupText("确定"),
                                lookupText("取消"));
  const bool ok = co_await std::move(asking);
  if (!ok) co_return;
  auto opening = screen->openUrl(url);
  const bool opened = co_await std::move(opening);
  if (!opened) logger().info("失败, 无法打开 " + url + " ");
}

void PcNavigatorController::onReady() { regions.update({kRegion}); }

void PcNavigatorController::onClose() { pageController.dispose(); }

}  // namespace quelt
