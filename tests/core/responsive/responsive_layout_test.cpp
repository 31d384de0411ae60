// The width switch on its own (children that record their fate), inside the
// "/main" page with the real frames, and on the screen the tests run on.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/global.h"
#include "core/mvvm/pc_home/controller/pc_home_test_env.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"
#include "core/mvvm/routes/main_page.h"
#include "core/responsive/responsive_layout.h"
#include "core/shell/gtk_facilities.h"
#include "core/widget/gtk_harness.h"
#include "support/setting_services.h"

namespace quelt {
namespace {

using test::settle;
using test::waitUntil;

// A child of a fixed minimum width that tells when it is destroyed.
Gtk::Widget* child(const char* name, int minWidth, GtkWidget** alive) {
  auto* label = new Gtk::Label(name);
  label->set_name(name);
  label->set_size_request(minWidth, 50);
  *alive = GTK_WIDGET(label->gobj());
  g_object_add_weak_pointer(G_OBJECT(*alive), reinterpret_cast<gpointer*>(alive));
  return label;
}

class Responsive : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override {
    layout = Gtk::manage(new ResponsiveLayout([this] { return child("compact", 300, &compactChild); },
                                              [this] { return child("desktop", 500, &desktopChild); }));
    window.add(*layout);
    window.show_all();
  }
  void resizeTo(int width) {
    window.resize(width, 400);
    ASSERT_TRUE(waitUntil([&] { return layout->get_allocated_width() == width; })) << width;
    settle();
  }
  Gtk::Window window;
  ResponsiveLayout* layout = nullptr;
  GtkWidget* compactChild = nullptr;
  GtkWidget* desktopChild = nullptr;
};

TEST_F(Responsive, TheWidthGivenChoosesTheChild) {
  const std::pair<int, bool> cases[] = {{1024, false}, {600, false}, {599, true}, {320, true}, {600, false}};
  for (auto [width, compact] : cases) {
    resizeTo(width);
    EXPECT_EQ(layout->isCompact(), compact) << width;
    EXPECT_EQ(layout->child()->get_name(), compact ? "compact" : "desktop") << width;
  }
}

TEST_F(Responsive, AskingForTheSmallerMinimumAndDestroyingTheChildLeft) {
  int min = 0, nat = 0;
  layout->get_preferred_width(min, nat);
  EXPECT_EQ(min, 500);  // only the desktop child has lived
  resizeTo(800);
  GtkWidget* firstDesktop = desktopChild;
  ASSERT_NE(firstDesktop, nullptr);
  resizeTo(550);
  EXPECT_EQ(desktopChild, nullptr) << "the desktop child is destroyed when the compact one takes over";
  ASSERT_NE(compactChild, nullptr);
  layout->get_preferred_width(min, nat);
  EXPECT_EQ(min, 300);
  resizeTo(700);
  EXPECT_EQ(compactChild, nullptr);
  ASSERT_NE(desktopChild, nullptr);
  layout->get_preferred_width(min, nat);
  EXPECT_EQ(min, 300) << "the compact child's minimum still lets the window narrow";
}

TEST_F(Responsive, TheSwitchWaitsUntilTheAllocationIsOver) {
  bool allocating = false, switchedWhileAllocating = false;
  int switches = 0;
  layout->signal_size_allocate().connect([&](Gtk::Allocation&) { allocating = true; }, false);
  layout->signal_size_allocate().connect([&](Gtk::Allocation&) { allocating = false; }, true);
  layout->signalSwitched().connect([&](bool) {
    ++switches;
    switchedWhileAllocating = switchedWhileAllocating || allocating;
  });
  resizeTo(580);
  resizeTo(620);
  EXPECT_EQ(switches, 2);
  EXPECT_FALSE(switchedWhileAllocating);
}

// The desktop frame shows the fleet page, which reads the stores.
class MainPageWidths : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override { test::startStores(); }
  void TearDown() override {
    Registry::instance().remove<PcNavigatorController>();
    Registry::instance().remove<PcHomeController>();
    test::stopStores();
  }
  // The settings page the frame shows stands on the services; the fleet
  // page's stores join them.
  test::SettingServices services;
};

TEST_F(MainPageWidths, CrossingBelow600DropsTheDesktopFrameWithItsController) {
  Gtk::Window window;
  auto* page = Gtk::manage(mainPage());
  window.add(*page);
  window.show_all();
  auto resizeTo = [&](int width) {
    window.resize(width, 500);
    ASSERT_TRUE(waitUntil([&] { return page->get_allocated_width() == width; })) << width;
    settle();
  };
  resizeTo(1024);
  ASSERT_FALSE(page->isCompact());
  ASSERT_TRUE(Registry::instance().isRegistered<PcNavigatorController>());
  auto first = Registry::instance().tryFind<PcNavigatorController>();
  first->handleScreenChanged(1);
  int min = 0, nat = 0;
  page->child()->get_preferred_width(min, nat);
  EXPECT_LT(min, ResponsiveLayout::kCompactBelow) << "the desktop frame must let the window narrow";

  resizeTo(560);
  EXPECT_TRUE(page->isCompact());
  EXPECT_FALSE(Registry::instance().isRegistered<PcNavigatorController>());
  page->child()->get_preferred_width(min, nat);
  EXPECT_LT(min, ResponsiveLayout::kCompactBelow);

  resizeTo(900);
  auto second = Registry::instance().tryFind<PcNavigatorController>();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->currentPageIndex, 0) << "a new frame starts on the fleet page";
}

// The start-up's window sizing on the screen this test runs on: the compact
// frame appears only where the minimum width (visible width less 16) is
// under 600. CI runs it once more on a 606 pixel wide screen.
TEST_F(MainPageWidths, StartUpOnThisScreenChoosesTheFrameByItsVisibleWidth) {
  GtkScreenInfo screen;
  const Display display = blockOn(screen.getPrimaryDisplay());
  const WindowSizes sizes = Global::decideWindowSizes(display).sizes;
  Gtk::Window window;
  GtkWindowManager wm(window.gobj());
  auto* page = Gtk::manage(mainPage());
  window.add(*page);
  wm.setMinimumSize(sizes.minimum);
  wm.setSize(sizes.initial);
  window.show_all();
  ASSERT_TRUE(waitUntil([&] { return page->get_allocated_width() == int(sizes.initial.width); }));
  settle();
  const double visible = display.visibleSize.value_or(display.size).width;
  EXPECT_EQ(page->isCompact(), visible < 616) << "visible width " << visible;
}

}  // namespace
}  // namespace quelt
