#pragma once
// The settings page in a real window on the test display: real settings
// store, database and places service (fresh each time), the window's layer
// stack as the one alerts and sheets open on, and a fake fleet controller.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/view/pc_setting_page.h"
#include "core/platform/modal_host.h"
#include "core/platform/registry.h"
#include "core/service/place_service.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/loading/loading.h"
#include "core/widget/alert_dialogs.h"
#include "core/widget/gtk_harness.h"
#include "support/setting_services.h"

namespace quelt::test {

class FakeSettingsFleet : public FleetSettingsPort {
 public:
  std::vector<std::string> calls;
  bool active = false;
  double progress = 0;
  RefreshRegions regions;

  void startScanTimer() override { calls.push_back("startScanTimer"); }
  void stopScanTimer() override { calls.push_back("stopScanTimer"); }
  Task<void> refreshDataSource() override {
    calls.push_back("refreshDataSource");
    co_return;
  }
  void bumpGridForLocale() override { calls.push_back("bumpGridForLocale"); }
  void setTempUnitLabel(const std::string& label) override { calls.push_back("tempUnit" + label); }
  Task<void> openMonitorLogPath() override {
    calls.push_back("openMonitorLogPath");
    co_return;
  }
  Task<void> stopMonitorLog(bool) override {
    calls.push_back("stopMonitorLog");
    co_return;
  }
  bool monitorActive() const override { return active; }
  double monitorLogProgress() const override { return progress; }
  RefreshRegions* monitorRegions() override { return &regions; }
};

class SettingPageEnv {
 public:
  explicit SettingPageEnv(int width = 1280, int height = 800) : window(width, height) {
    I18n::install();
    I18n::instance().setLanguage("en");
    LayerStack::setCurrent(&window.stack);
    setModalHost(std::make_shared<GtkModalHost>());
    window.stack.get_style_context()->add_class(AppTheme::kRootClass);
    Registry::instance().put<FleetSettingsPort>(fleet);
  }
  ~SettingPageEnv() {
    closeLayers();
    window.stack.setBasePage(nullptr);
    page = nullptr;
    settle();
    Registry::instance().remove<PcSettingController>();
    Registry::instance().remove<FleetSettingsPort>();
    setModalHost(nullptr);
    LayerStack::setCurrent(nullptr);
    Loading::resetForTesting();
    I18n::instance().resetForTesting();
  }

  // The page as the bottom of the window's stack; the controller registers
  // itself and its start is awaited.
  PcSettingPage& build() {
    page = Gtk::manage(new PcSettingPage());
    window.stack.setBasePage(page);
    page->show_all();
    auto started = page->controller().initDone();
    blockOn([](Completion<void> c) -> Task<void> { co_await c; }(started));
    settle();
    return *page;
  }
  PcSettingController& controller() { return page->controller(); }
  PlaceService& service() { return PlaceService::to(); }

  // Shows the tab as a press on its category does, and gives it.
  template <class Tab>
  Tab& showTab(int index) {
    clickCentre(*page->categoryRow(index));
    waitUntil([&] { return page->tab(index) != nullptr && page->tabView().get_visible_child() != nullptr; });
    settle();
    return *dynamic_cast<Tab*>(page->tab(index));
  }

  Place addPlace(const std::string& name, bool current = false, const std::string& desc = {}) {
    Place p;
    p.id = "id-" + name;
    p.placeName = name;
    if (!desc.empty()) p.placeDesc = desc;
    service().doAddPlace(p);
    if (current) service().changeCurrentPlace(*p.id);
    return p;
  }

  // The open layers' contents, bottom to top.
  std::vector<Gtk::Widget*> layers() {
    std::vector<Gtk::Widget*> out;
    for (auto h : window.stack.openLayers()) out.push_back(window.stack.contentOf(h));
    return out;
  }
  template <class T>
  T* topLayer() {
    auto open = window.stack.openLayers();
    if (open.empty()) return nullptr;
    return findIn<T>(window.stack.contentOf(open.back()));
  }
  void closeLayers() {
    for (auto h : window.stack.openLayers()) window.stack.close(h);
    settle();
  }

  // The first widget of type T in the tree (the widget itself included).
  template <class T>
  static T* findIn(Gtk::Widget* w) {
    if (!w) return nullptr;
    if (auto* t = dynamic_cast<T*>(w)) return t;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children())
        if (auto* t = findIn<T>(child)) return t;
    return nullptr;
  }
  // Every label text in the tree, in order.
  static void texts(Gtk::Widget* w, std::vector<std::string>& out) {
    if (!w) return;
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) out.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children()) texts(child, out);
  }
  // The button in the tree whose label or accessible name is `name`.
  static Gtk::Button* buttonNamed(Gtk::Widget* w, const std::string& name) {
    if (!w) return nullptr;
    if (auto* b = dynamic_cast<Gtk::Button*>(w)) {
      const char* atk = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(b->gobj())));
      if (b->get_label() == name || (atk && name == atk)) return b;
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (auto* child : c->get_children())
        if (auto* b = buttonNamed(child, name)) return b;
    return nullptr;
  }

  SettingServices services;
  TestWindow window;
  std::shared_ptr<FakeSettingsFleet> fleet = std::make_shared<FakeSettingsFleet>();
  PcSettingPage* page = nullptr;
};

}  // namespace quelt::test
