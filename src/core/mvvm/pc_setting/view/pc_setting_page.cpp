/*
 * Builds the settings page and lets the controller decide what it shows. A press on a category
 * goes to the controller's onCategoryTap(); when the controller refreshes one of the two regions
 * bound here, refreshNav() reads selectedCategoryIndex, marks the row and shows the tab. Rows,
 * slots and built tabs share one index, so the category order and buildTab()'s cases must stay
 * aligned.
 */
#include "core/mvvm/pc_setting/view/pc_setting_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/view/pc_setting_page_screen.h"
#include "core/mvvm/pc_setting/widgets/basic_setting.h"
#include "core/mvvm/pc_setting/widgets/login_credentials_setting.h"
#include "core/mvvm/pc_setting/widgets/place_setting.h"
#include "core/mvvm/pc_setting/widgets/pool_setting.h"
#include "core/mvvm/pc_setting/widgets/scan_ip_setting.h"
#include "core/mvvm/pc_setting/widgets/schedule_setting.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/mvvm/pc_setting/widgets/warning_setting.h"

namespace quelt {
namespace {

// showTab() uses the result without a null test, so each index below kTabCount needs a case here;
// with a count of 7 those are 0 to 6.
SettingTab* buildTab(int index, const std::shared_ptr<PcSettingController>& c) {
  switch (index) {
    case 0:
      return new BasicSetting(c);
    case 1:
      return new PlaceSetting(c);
    case 2:
      return new ScanIPSetting(c);
    case 3:
      return new PoolSetting(c);
    case 4:
      return new WarningSetting(c);
    case 5:
      return new ScheduleSetting(c);
    case 6:
      return new LoginCredentialsSetting(c);
    default:
      return nullptr;
  }
}

}  // namespace

PcSettingPage::PcSettingPage() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
  ensureSettingStyle();
  set_name("PcSettingPage");
  // The content's colour also shows past the category list's round corners.
  get_style_context()->add_class("quelt-setting-content");
  // The screen takes the controller as a weak_ptr, so attaching it to that same controller makes
  // no ownership cycle.
  _screen = std::make_shared<PcSettingPageScreen>(_controller.get());
  _controller->attachScreen(_screen);

  // The category list: one entry per category; an entry's press shows its tab.
  _navPanel.get_style_context()->add_class("quelt-setting-nav");
  _navPanel.set_size_request(kCategoryListWidth, -1);
  // GTK keeps no selection of its own here; the highlight is the quelt-selected class that
  // refreshNav() sets from the controller's index.
  _nav.set_selection_mode(Gtk::SELECTION_NONE);
  _nav.set_activate_on_single_click(true);
  _nav.get_style_context()->add_class("quelt-setting-nav-list");
  // The panel paints the background; the list lets it through.
  _nav.override_background_color(Gdk::RGBA("rgba(0,0,0,0)"));
  bindAccessibleName(_nav, "设置");
  const auto& categories = _controller->categoryList;
  // Stops at the shorter of the two lists; a row without a category stays null, which refreshNav()
  // skips.
  for (std::size_t i = 0; i < categories.size() && i < _navRows.size(); ++i) {
    auto* row = Gtk::manage(new Gtk::ListBoxRow());
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    bindLabel(*label, categories[i].name);
    row->add(*label);
    bindAccessibleName(*row, categories[i].name);
    _nav.append(*row);
    _navRows[i] = row;
  }
  _nav.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    // The controller outlives the press; the page may not outlive the task.
    auto controller = _controller.get();
    spawn(controller->onCategoryTap(index), "settings category");
  });
  _navPanel.pack_start(_nav, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_navPanel, Gtk::PACK_SHRINK);

  // The tab view changes only through the category list: no transition, no swipe.
  _tabs.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _tabs.set_hexpand(true);
  _tabs.set_vexpand(true);
  for (int i = 0; i < kTabCount; ++i) {
    // The slots join the stack empty, so showTab() can fill and raise them in whatever order they
    // are first asked for.
    _slots[i] = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    _tabs.add(*_slots[i], "tab" + std::to_string(i));
  }
  pack_start(_tabs, Gtk::PACK_EXPAND_WIDGET);

  _regions.push_back(_controller->regions.bind(settingRegion::page, [this] { refreshPage(); }));
  _regions.push_back(_controller->regions.bind(settingRegion::leftNav, [this] { refreshNav(); }));
  refreshNav();
}

PcSettingPage::~PcSettingPage() {
  // The bound callbacks capture this, so they are cut off before the members they use are
  // destroyed.
  for (auto& r : _regions) r.disconnect();
  _controller->detachScreen(_screen.get());
}

void PcSettingPage::refreshNav() {
  const int selected = _controller->selectedCategoryIndex;
  for (int i = 0; i < kTabCount; ++i) {
    if (!_navRows[i]) continue;
    auto style = _navRows[i]->get_style_context();
    if (i == selected)
      style->add_class("quelt-selected");
    else
      style->remove_class("quelt-selected");
  }
  showTab(selected);
}

void PcSettingPage::refreshPage() {
  // This may build the selected tab; the loop then refreshes it along with the others and skips
  // tabs not yet shown.
  refreshNav();
  for (auto* tab : _built)
    if (tab) tab->refresh();
}

void PcSettingPage::showTab(int index) {
  // An out-of-range selection leaves the visible tab as it was, though refreshNav() has by then
  // cleared the highlights.
  if (index < 0 || index >= kTabCount) return;
  if (!_built[index]) {
    SettingTab* tab = buildTab(index, _controller.get());
    Gtk::manage(tab);
    _slots[index]->pack_start(*tab, Gtk::PACK_EXPAND_WIDGET);
    // GTK's stack does not switch to a hidden child, so the slot is shown before
    // set_visible_child().
    _slots[index]->show_all();
    _built[index] = tab;
  }
  _tabs.set_visible_child(*_slots[index]);
}

}  // namespace quelt
