// The fleet page the way an operator meets it: a place whose segments cover
// 510 fake machines, nothing added by hand; Rescan, then the rows, a sort, a
// filter and the second page. With QUELT_SCREENSHOT_DIR set, a second test
// leaves pictures of the scanned fleet and of each sheet there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "core/mvvm/pc_home/view/fleet_page_fixture.h"
#include "core/mvvm/pc_home/widgets/sheet_page/custom_columns_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/grid_filter_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/machine_detail_sheet_page.h"
#include "core/utils/loading/loading.h"
#include "support/fake_fleet.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::waitUntil;

template <class T>
T* findChild(Gtk::Widget* w) {
  if (!w) return nullptr;
  if (auto* t = dynamic_cast<T*>(w)) return t;
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (auto* child : c->get_children())
      if (auto* t = findChild<T>(child)) return t;
  return nullptr;
}

class FleetRoad : public test::FleetPageTest {
 protected:
  void SetUp() override {
    FleetPageTest::SetUp();
    HiCache::getInstance().setStringList("scanMachineTypeKey", {"orvane", "antminer"});
  }

  // 510 machines on 127.0.b.1 .. 127.0.(b+2).2: every fifth an Antminer, the
  // others Z81 and Z83 in turn, as the fleet process of the runner tests
  // makes them. The three blocks are chosen by the process (test runs of
  // other checkouts may hold some), and a block taken meanwhile moves on.
  void startFleet() {
    for (int attempt = 0; attempt < 20 && !fleet; ++attempt) {
      base = 110 + 3 * ((static_cast<int>(getpid()) + attempt) % 20);
      auto f = std::make_unique<test::FakeFleet>(2);
      try {
        int n = 0;
        for (int block = base; block <= base + 2; ++block) {
          for (int x = 1; x <= (block == base + 2 ? 2 : 254); ++x, ++n) {
            test::FakeMinerOptions o;
            o.ip = ip(block - base, x);
            o.family = n % 5 == 4 ? test::FakeFamily::antminer
                                  : (n % 2 ? test::FakeFamily::orvaneZ83 : test::FakeFamily::orvaneZ81);
            f->add(o);
          }
        }
        fleet = std::move(f);
      } catch (const std::exception&) {
      }
    }
    ASSERT_TRUE(fleet) << "no three free loopback blocks";
    // What the settings page would have stored.
    const std::string b = std::to_string(base);
    test::setPlaceSegments({"127.0." + b + "-" + std::to_string(base + 1) + ".1-254",
                            "127.0." + std::to_string(base + 2) + ".1-2"});
  }
  std::string ip(int block, int x) const {
    return "127.0." + std::to_string(base + block) + "." + std::to_string(x);
  }

  void TearDown() override {
    Loading::resetForTesting();
    test::setPlaceSegments({});
    FleetPageTest::TearDown();
  }

  // Presses Rescan and waits for the scan's end and its first page.
  void rescan() {
    ASSERT_EQ(page->scanButton().get_label(), "Rescan");
    test::clickCentre(page->scanButton());
    ASSERT_TRUE(waitUntil([&] { return controller().isScanning().get(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return !controller().isScanning().get(); }, 120s));
    waitIdle();
  }

  GridFilterSheetDialog* openFilter() {
    page->pressFilterButton();
    waitIdle();
    auto layers = window->stack.openLayers();
    return layers.empty() ? nullptr : findChild<GridFilterSheetDialog>(window->stack.contentOf(layers.back()));
  }

  std::unique_ptr<test::FakeFleet> fleet;
  int base = 0;
};

TEST_F(FleetRoad, RescanShowsTheRowsThenSortFilterAndPage) {
  startFleet();
  build(1600, 1000);
  EXPECT_EQ(page->emptyPicturePath(), "assets/images/empty_data.png");
  rescan();

  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(controller().dataCount(), 510);
  EXPECT_EQ(page->grid()->rowCount(), 500u);
  EXPECT_EQ(page->pagerNav().pill().get_text(), "1 / 2");
  EXPECT_EQ(page->pagerNav().total().get_text(), "Total: 510");
  EXPECT_FALSE(page->scanBar().get_reveal_child());

  // Sort by IP, down: the last machine comes first.
  auto* grid = page->grid();
  test::clickCentre(*grid->column("ip")->get_button());
  ASSERT_TRUE(waitUntil([&] { return controller().sortField() == std::optional<std::string>("ip"); }));
  waitIdle();
  test::clickCentre(*grid->column("ip")->get_button());
  ASSERT_TRUE(waitUntil([&] { return controller().sortDir() == "desc"; }));
  waitIdle();
  ASSERT_EQ(page->grid(), grid);  // the same grid, new rows
  EXPECT_EQ(grid->sortMark("ip"), SortMark::descending);
  EXPECT_EQ(grid->cellText(0, "ip"), ip(2, 2));

  // Filter on the Antminers: 102 of them, one page.
  auto* dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  auto* antminer = dialog->chip("machineTypes", "antminer");
  ASSERT_NE(antminer, nullptr);
  EXPECT_EQ(antminer->get_label(), "Antminer (102)");
  antminer->clicked();
  settle();
  dialog->applyButton().clicked();
  ASSERT_TRUE(waitUntil([&] { return controller().dataCount() == 102; }));
  waitIdle();
  EXPECT_TRUE(window->stack.openLayers().empty());
  EXPECT_EQ(page->filterButton().get_label(), "Filter(1)");
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(page->grid()->rowCount(), 102u);
  for (std::size_t i = 0; i < page->grid()->rowCount(); ++i)
    EXPECT_EQ(page->grid()->cellText(i, "machineType"), "Antminer") << i;
  EXPECT_EQ(page->pagerNav().pill().get_text(), "1 / 1");

  // Back to every machine and on to page 2.
  dialog = openFilter();
  ASSERT_NE(dialog, nullptr);
  dialog->clearButton().clicked();
  ASSERT_TRUE(waitUntil([&] { return controller().dataCount() == 510; }));
  dialog->closeButton().clicked();
  waitIdle();
  ASSERT_TRUE(page->pagerNav().nextButton().get_sensitive());
  test::clickCentre(page->pagerNav().nextButton());
  ASSERT_TRUE(waitUntil([&] { return controller().currentPage() == 2; }));
  waitIdle();
  EXPECT_EQ(page->grid()->rowCount(), 10u);
  EXPECT_EQ(page->pagerNav().pill().get_text(), "2 / 2");
  EXPECT_FALSE(page->pagerNav().nextButton().get_sensitive());
  // Still sorted down, so page 2 ends at the first machine.
  EXPECT_EQ(page->grid()->cellText(9, "ip"), ip(0, 1));
}

// Pictures of the page for docs/screenshots: the scanned fleet in light and
// dark, English and Chinese, and each of the page's sheets and panels.
TEST_F(FleetRoad, Screenshots) {
  const char* dir = std::getenv("QUELT_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "QUELT_SCREENSHOT_DIR not set";
  std::filesystem::create_directories(dir);
  startFleet();
  // The Orvane machines run hot: their ip and tmax cells turn orange.
  TriggerModel hot;
  hot.id = "hot";
  hot.placeId = PlaceService::to().currentPlaceId();
  hot.attribute = "3";
  hot.triggerValue = "75";
  hot.triggerCondition = "1";
  hot.enable = true;
  test::setAlertRules({hot}, {});
  build(1600, 1000);
  rescan();
  test::setAlertRules({}, {});
  ASSERT_NE(page->grid(), nullptr);
  for (std::size_t row : {1u, 2u}) {
    page->grid()->setRowChecked(row, true);
    controller().handleGridRowChecked({false, true, page->grid()->rowAt(row)});
  }
  page->grid()->notifyRowCheckChanged();
  settle();

  auto shoot = [&](const std::string& name) {
    test::awaitFrames();
    settle();
    test::runLoopFor(600ms);  // the layers' and the revealer's transitions
    settle();
    auto gdkWindow = window->window().get_window();
    int x = 0, y = 0;
    gdkWindow->get_origin(x, y);
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, x, y, gdkWindow->get_width(), gdkWindow->get_height());
    ASSERT_TRUE(pixbuf);
    pixbuf->save(std::string(dir) + "/" + name + ".png", "png");
  };
  auto closeAll = [&] {
    closeLayers();
    waitIdle();
  };

  auto look = [&](const char* language, ThemeMode mode) {
    I18n::instance().setLanguage(language);
    ThemeController::instance().setMode(mode);
    waitIdle();
    return std::string(mode == ThemeMode::dark ? "-dark-" : "-light-") + language;
  };
  for (const char* language : {"en", "zh"})
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) shoot("fleet" + look(language, mode));

  for (auto [language, mode] : {std::pair{"en", ThemeMode::light}, std::pair{"zh", ThemeMode::dark}}) {
    const std::string suffix = look(language, mode);
    page->pressCustomColumns();
    waitIdle();
    shoot("fleet-columns" + suffix);
    closeAll();

    ASSERT_NE(openFilter(), nullptr);
    shoot("fleet-filter" + suffix);
    closeAll();

    auto detail =
        page->screen()->openSheet(SheetRequest{PcHomeSheet::machineDetail, 700, 700, 0.9, page->grid()->rowIdAt(0)});
    ASSERT_TRUE(waitUntil([&] {
      auto layers = window->stack.openLayers();
      auto* d = layers.empty() ? nullptr : findChild<DetailContent>(window->stack.contentOf(layers.back()));
      return d && !d->viewModel().isLoading();
    }));
    shoot("fleet-detail" + suffix);
    closeAll();

    page->placeChip().clicked();
    shoot("fleet-place-panel" + suffix);
    page->placeChip()._removePanel();
    page->segmentChip().clicked();
    shoot("fleet-ip-range-panel" + suffix);
    page->segmentChip()._removePanel();
    settle();

    page->rowsPerPageButton().clicked();
    shoot("fleet-rows-per-page" + suffix);
    if (auto* menu = page->rowsPerPageButton().menu()) menu->popdown();
    settle();
  }
  look("en", ThemeMode::light);

  // The scan bar while a scan is under way, and a narrow window (the header
  // and the toolbar scroll sideways).
  probe().setIsScanning(true, "screenshot");
  probe().allScanCount() = 510;
  probe().scanCounter() = 204;
  probe().regions().update({"scan_progress_indicator"});
  shoot("fleet-scanning-light-en");
  probe().setIsScanning(false, "screenshot");
  window->resize(900, 700);
  shoot("fleet-narrow-light-en");
}

}  // namespace
}  // namespace quelt
