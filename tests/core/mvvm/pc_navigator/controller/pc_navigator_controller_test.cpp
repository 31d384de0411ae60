// The desktop frame's controller: page switches, the fleet grid's repaint
// after the next frame, and the two links behind a confirmation.

#include <gtest/gtest.h>

#include "../../pc_home/controller/pc_home_test_env.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Checks the frame's controller without widgets: a fake screen records what it is asked to confirm
// or open and replies with the answers set on it, and page switches are followed through the page
// controller's signal and the pending regions. Tests that involve the grid register a real fleet
// controller and count the repaints of its "data_table" region. That repaint is put off to a later
// turn of the loop, so these tests wait until the fleet controller is quiet, switch pages, and
// then turn the loop.
class FakeNavigatorScreen : public PcNavigatorScreen {
 public:
  bool answer = false;
  bool opens = true;
  std::vector<std::vector<std::string>> confirmations;
  std::vector<std::string> opened;
  Task<bool> confirm(std::string title, std::string message, std::string ok, std::string cancel) override {
    confirmations.push_back({title, message, ok, cancel});
    co_return answer;
  }
  Task<bool> openUrl(std::string url) override {
    opened.push_back(url);
    co_return opens;
  }
};

// Blocks until a 5 ms sleep is over, which gives work queued earlier, such as the repaint after
// the next frame, its turn.
void turnLoop() {
  blockOn([]() -> Task<void> { co_await sleepFor(5ms); }());
}

TEST(PcNavigatorController, SwitchingMovesThePageViewAndRepaintsTheFrame) {
  PcNavigatorController nav;
  ASSERT_EQ(nav.destinations.size(), 2u);
  EXPECT_EQ(nav.destinations[0].labelKey, "主页");
  EXPECT_EQ(nav.destinations[1].labelKey, "设置");
  std::vector<int> jumps;
  nav.pageController.signalJumped().connect([&](int p) { jumps.push_back(p); });
  nav.handleScreenChanged(1);
  EXPECT_EQ(nav.currentPageIndex, 1);
  EXPECT_EQ(nav.pageController.page(), 1);
  EXPECT_TRUE(nav.regions.pending().count(PcNavigatorController::kRegion));
  nav.handleScreenChanged(1);  // already there: the view does not move again
  EXPECT_EQ(jumps, (std::vector<int>{1}));

  nav.onClose();  // the page controller is disposed with the frame
  // The switch comes after the close on purpose: it must not reach the page view, so the list
  // still holds the one jump from before.
  nav.handleScreenChanged(0);
  EXPECT_EQ(jumps, (std::vector<int>{1}));
}

class WithFleet : public testing::Test {
 protected:
  void SetUp() override {
    test::startStores();
    Registry::instance().put<PcHomeController>(std::make_shared<PcHomeController>());
    home = Registry::instance().tryFind<PcHomeController>();
  }
  void TearDown() override {
    // The fixture's own reference goes first, then the registry's, so the controller is let go
    // before the stores are stopped.
    home.reset();
    Registry::instance().remove<PcHomeController>();
    test::stopStores();
  }
  int gridRepaints() const { return home->regions().refreshCount("data_table"); }
  // The fleet controller's own start-up repaints its grid too; the test
  // counts from when it has gone quiet.
  void waitUntilQuiet() {
    // -1 is never a real count, so the first round cannot count as stable. Three more rounds with
    // the same count and nothing pending are needed, which makes at least four rounds of 30 ms, or
    // 120 ms. One repaint in between starts the count again.
    int last = -1, stable = 0;
    while (stable < 3) {
      blockOn([]() -> Task<void> { co_await sleepFor(30ms); }());
      const int now = gridRepaints();
      stable = now == last && home->regions().pending().empty() ? stable + 1 : 0;
      last = now;
    }
  }
  std::shared_ptr<PcHomeController> home;
};

TEST_F(WithFleet, BackOnTheFleetPageTheGridRepaintsAfterTheNextFrameOnly) {
  PcNavigatorController nav;
  waitUntilQuiet();
  const int before = gridRepaints();
  nav.handleScreenChanged(1);
  turnLoop();
  EXPECT_EQ(gridRepaints(), before) << "the settings page does not repaint the grid";

  nav.handleScreenChanged(0);
  // Read before the loop turns: the switch has queued the repaint but must not have marked the
  // region yet.
  EXPECT_FALSE(home->regions().pending().count("data_table")) << "not before the frame";
  turnLoop();
  EXPECT_EQ(gridRepaints(), before + 1);
}

TEST_F(WithFleet, AFleetControllerGoneBeforeTheFrameIsLeftAlone) {
  PcNavigatorController nav;
  waitUntilQuiet();
  nav.handleScreenChanged(1);
  nav.handleScreenChanged(0);
  // Holds the controller alive beyond its removal so that its count can still be read. The switch
  // to page 0 has already queued the repaint, and the removal comes before the loop turns, so the
  // queued step meets an empty registry.
  auto kept = home;
  const int before = kept->regions().refreshCount("data_table");
  Registry::instance().remove<PcHomeController>();
  turnLoop();
  EXPECT_EQ(kept->regions().refreshCount("data_table"), before);
}

// The jump is a pointer to a member function, so both links go through the same steps; url is the
// address each is expected to open.
struct LinkCase {
  const char* name;
  Task<void> (PcNavigatorController::*jump)();
  std::string url;
};

TEST(PcNavigatorController, LinksAskFirstAndOnlyAFailureToOpenIsLogged) {
  blockOn(HiCache::preInit());
  // Only the after-sale link gets a stored address; the shop link is expected to use its default.
  // The entry is removed at the end because the cache is shared.
  HiCache::getInstance().setString(PcNavigatorController::kAfterSalePageUrlKey, "https://help.tolvek.example/x");
  const LinkCase links[] = {
      {"shop", &PcNavigatorController::jumpToTolvekHomePage, PcNavigatorController::kDefaultShopPageUrl},
      {"after-sale", &PcNavigatorController::jumpToAfterSalePage, "https://help.tolvek.example/x"},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    PcNavigatorController nav;
    auto screen = std::make_shared<FakeNavigatorScreen>();
    nav.attachScreen(screen);
    test::LogCapture log;

    blockOn((nav.*link.jump)());  // cancelled
    ASSERT_EQ(screen->confirmations.size(), 1u);
    // No language installed here: the keys stand for their texts.
    EXPECT_EQ(screen->confirmations[0], (std::vector<std::string>{"确认", "此操作会打开浏览器", "确定", "取消"}));
    EXPECT_TRUE(screen->opened.empty());

    screen->answer = true;
    blockOn((nav.*link.jump)());
    // The list holds one entry after two calls, so the cancelled call opened nothing.
    EXPECT_EQ(screen->opened, std::vector<std::string>{link.url});
    EXPECT_TRUE(log.startingWith("失败").empty());

    screen->opens = false;
    blockOn((nav.*link.jump)());
    // The logged line ends with a space after the address, and the comparison includes it.
    EXPECT_EQ(log.startingWith("失败, 无法打开 "), std::vector<std::string>{"失败, 无法打开 " + link.url + " "});

    nav.detachScreen(screen.get());
    blockOn((nav.*link.jump)());  // no frame on screen: nothing to ask
    // Three calls asked: the cancelled one, the one that opened and the one that failed to open.
    // The call without a screen adds none.
    EXPECT_EQ(screen->confirmations.size(), 3u);
  }
  HiCache::getInstance().remove(PcNavigatorController::kAfterSalePageUrlKey);
}

}  // namespace
}  // namespace quelt
