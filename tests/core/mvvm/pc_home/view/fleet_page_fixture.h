#pragma once
// The fleet page under Xvfb: the real page and its real controller on the
// test's own settings store and database (in the isolated home), inside a
// window with a layer stack that is the window's.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_home/controller/pc_home_test_env.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/platform/modal_host.h"
#include "core/style/app_theme.h"
#include "core/widget/alert_dialogs.h"
#include "core/widget/gtk_harness.h"
#include "support/pc_home_probe.h"

namespace quelt::test {

// The texts of every shown label below w, in order.
inline void collectLabels(Gtk::Widget& w, std::vector<std::string>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_visible()) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : container->get_children()) collectLabels(*child, out);
}

// Whether a shown label below w reads text.
inline bool showsText(Gtk::Widget& w, const std::string& text) {
  std::vector<std::string> labels;
  collectLabels(w, labels);
  return std::find(labels.begin(), labels.end(), text) != labels.end();
}

inline std::string atkName(Gtk::Widget& w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
  return name ? name : "";
}

class FleetPageTest : public testing::Test, protected GtkUp {
 protected:
  void SetUp() override {
    I18n::install();
    I18n::instance().setLanguage("en");
    startStores();
    setModalHost(std::make_shared<GtkModalHost>());
  }
  void TearDown() override {
    closeLayers();
    window.reset();
    Registry::instance().remove<PcHomeController>();
    setModalHost(nullptr);
    LayerStack::setCurrent(nullptr);
    for (const char* key : {"customColumnKey", "columnOrderKey", "frozenColumnKey", "tempUnitKey"})
      HiCache::getInstance().remove(key);
    HiCache::getInstance().remove("pc_home_grid_filter_" + PlaceService::to().currentPlaceId());
    stopStores();
    I18n::instance().setLanguage("en");
  }

  // Builds the page in a window of that size and waits for its first data.
  void build(int width = 1500, int height = 900) {
    window = std::make_unique<TestWindow>(width, height);
    LayerStack::setCurrent(&window->stack);
    page = new PcHomePage();
    window->stack.setBasePage(page);
    settle();
    waitIdle();
  }
  PcHomeController& controller() { return page->controller(); }
  PcHomeControllerProbe probe() { return PcHomeControllerProbe{controller()}; }

  // Lets the controller's loads, the regions and the frames run out.
  void waitIdle() {
    DbThread::shared().drain();
    settle();
    DbThread::shared().drain();
    settle();
  }
  void closeLayers() {
    if (!window) return;
    for (auto h : window->stack.openLayers()) window->stack.close(h);
    settle();
  }
  // Seeds the current place with n records and shows page 1.
  void seedAndShow(int n) {
    seed(PlaceService::to().currentPlaceId(), n);
    blockOn(controller().refreshDataSource());
    blockOn([](PcHomeController& c) -> Task<void> { co_await c.onSubmitted(""); }(controller()));
    waitIdle();
  }

  std::unique_ptr<TestWindow> window;
  PcHomePage* page = nullptr;
};

}  // namespace quelt::test
