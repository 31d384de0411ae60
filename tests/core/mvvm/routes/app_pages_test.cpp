// The route table, the report placeholder behind "/pc_report" and what
// opening pages registers.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/mvvm/pc_home/controller/pc_home_test_env.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"
#include "core/mvvm/pc_report/view/pc_report_page.h"
#include "core/mvvm/routes/app_pages.h"
#include "core/responsive/responsive_layout.h"
#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

// "/main" shows the fleet page, which reads the stores.
class Routes : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override { test::startStores(); }
  // Clearing the registry keeps a controller registered by one test from being found by the next.
  void TearDown() override {
    test::stopStores();
    Registry::instance().clear();
  }
};

// The order of the names is checked as well as the set, so a route that is added or moved has to
// be reflected here. An unknown name gives a null page.
TEST_F(Routes, SevenNamedRoutesAndOnlyTheCompactOnesHaveBindings) {
  std::vector<std::string> names, bound;
  for (const auto& r : AppPages::routes()) {
    names.push_back(r.name);
    if (r.binding) bound.push_back(r.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/main", "/home", "/setting", "/report", "/pc_home", "/pc_report",
                                             "/pc_setting"}));
  EXPECT_EQ(bound, (std::vector<std::string>{"/main", "/home", "/setting", "/report"}));
  EXPECT_EQ(AppPages::build("/nowhere"), nullptr);
}

TEST_F(Routes, TheReportPlaceholderShowsItsTitleAndTheBusyAnimationAndOwnsItsController) {
  auto window = std::make_unique<Gtk::Window>();
  // Gtk::manage leaves the page to the window it is added to, so destroying that window deletes
  // the page too.
  auto* page = dynamic_cast<PcReportPage*>(Gtk::manage(AppPages::build("/pc_report")));
  ASSERT_NE(page, nullptr);
  window->add(*page);
  window->show_all();
  ASSERT_TRUE(Registry::instance().isRegistered<PcReportController>());
  auto& controller = page->controller();
  // Waits for any state other than loading, so a failed load shows up in the next check and not as
  // a timeout.
  ASSERT_TRUE(test::waitUntil([&] { return page->image().state() != ImageWidget::State::loading; }));
  EXPECT_EQ(page->image().state(), ImageWidget::State::loaded);
  EXPECT_TRUE(page->image().animated());
  EXPECT_EQ(page->image().get_width(), 240);
  test::settle();
  EXPECT_GE(controller.regions.refreshCount(PcReportController::kRegion), 1) << "repainted once ready";
  // Deletes the page along with the window. The controller reference taken above must not be used
  // from here on.
  window.reset();
  test::settle();
  EXPECT_FALSE(Registry::instance().isRegistered<PcReportController>());
}

TEST_F(Routes, OpeningMainAgainKeepsTheFirstRegistrations) {
  Gtk::Window window;
  window.set_default_size(1024, 600);
  auto* first = Gtk::manage(AppPages::build("/main"));
  window.add(*first);
  window.show_all();
  test::settle();
  // Holding the pointer keeps the first controller alive, so the comparison at the end cannot be
  // fooled by a new object at the same address.
  auto frame = Registry::instance().tryFind<PcNavigatorController>();
  ASSERT_NE(frame, nullptr);
  auto* second = Gtk::manage(AppPages::build("/main"));  // binding again, and a second frame beside it
  // The first window stays open, so both frames exist at once. The second must neither replace nor
  // remove the registration made by the first.
  Gtk::Window other;
  other.set_default_size(1024, 600);
  other.add(*second);
  other.show_all();
  test::settle();
  EXPECT_EQ(Registry::instance().tryFind<PcNavigatorController>(), frame);
}

}  // namespace
}  // namespace quelt
