#include "core/mvvm/home/views/home_page.h"

#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/home/views/machine_card.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/style/app_theme.h"
#include "core/utils/hi_constant.h"
#include "core/widget/compact_bars.h"
#include "core/widget/form_controls.h"
#include "core/widget/icon_button_widget.h"
#include "core/widget/image_widget.h"

namespace quelt {
namespace {

// A pull at the top counts once per gesture, not once per wheel step.
constexpr gint64 kPullGapUs = 800'000;

std::unique_ptr<IconButtonWidget> toggle(const char* on, const char* off, const char* tooltipKey,
                                         std::function<void(bool)> changed) {
  auto b = std::make_unique<IconButtonWidget>(on, off, std::move(changed), tr(tooltipKey));
  bindTooltip(*b, tooltipKey);
  bindAccessibleName(*b, tooltipKey);
  return b;
}

}  // namespace

HomePage::HomePage(std::shared_ptr<CompactScreen> screen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _screen(std::move(screen)) {
  ensureCompactStyle();
  set_name("HomePage");
  if (_screen) _vm->attachScreen(_screen);
  auto* vm = &*_vm;

  _bar = std::make_unique<CompactAppBar>("主页", false);
  _filter = toggle("window-close-symbolic", "filter-symbolic", "筛选", [vm](bool on) { vm->onFilterToggled(on); });
  _search = toggle("window-close-symbolic", "edit-find-symbolic", "搜索", [vm](bool on) { vm->onSearchToggled(on); });
  _multi = toggle("window-close-symbolic", "object-select-symbolic", "多选",
                  [vm](bool on) { vm->onMultipleChoiceToggled(on); });
  _view = toggle("open-menu-symbolic", "view-grid-symbolic", "切换视图", [vm](bool on) { vm->onViewToggled(on); });
  _filterSlide = std::make_unique<TranslateAnimationWidget>(*_filter, vm->isListView.get(), Gtk::ALIGN_END,
                                                            Gtk::ALIGN_CENTER, SlideAxis::horizontal);
  _bar->addAction(*_filterSlide);
  _bar->addAction(*_search);
  _bar->addAction(*_multi);
  _bar->addAction(*_view);
  _bar->set_margin_end(10);
  pack_start(*_bar, Gtk::PACK_SHRINK);

  _searchBar = std::make_unique<SearchBarWidget>(vm->isSearchVisible.get(), "搜索IP", [vm](const std::string& text) {
    spawn(vm->onSearch(text), "home-search");
  });
  pack_start(*_searchBar, Gtk::PACK_SHRINK);
  _filterBar = std::make_unique<FilterBarWidget>(
      vm->isFilterVisible.get(), [vm](const std::string& field, bool selected) { vm->onFilterChipChanged(field, selected); });
  pack_start(*_filterBar, Gtk::PACK_SHRINK);

  // The list area: the empty picture, or the cards.
  _emptyBox.set_valign(Gtk::ALIGN_CENTER);
  _emptyBox.set_halign(Gtk::ALIGN_CENTER);
  _emptyBox.get_style_context()->add_class("quelt-compact-empty");
  refreshEmptyPicture();
  _area.add(_emptyBox, "empty");
  _list.set_margin_top(4);
  _list.set_margin_bottom(4);
  _list.set_valign(Gtk::ALIGN_START);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(_list);
  _list.set_focus_vadjustment(_scroller.get_vadjustment());
  _scroller.signal_edge_reached().connect([this](Gtk::PositionType pos) {
    if (pos == Gtk::POS_BOTTOM) reachedEnd();
  });
  _scroller.signal_edge_overshot().connect([this](Gtk::PositionType pos) {
    if (pos == Gtk::POS_TOP) pulledAtTop();
  });
  // A wheel or touchpad pull upwards while the list is at its top.
  _scroller.signal_scroll_event().connect(
      [this](GdkEventScroll* e) {
        auto adj = _scroller.get_vadjustment();
        const bool up = e->direction == GDK_SCROLL_UP || (e->direction == GDK_SCROLL_SMOOTH && e->delta_y < 0);
        if (up && adj->get_value() <= adj->get_lower()) pulledAtTop();
        return false;
      },
      false);
  _area.add(_scroller, "cards");
  _area.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _area.set_vexpand(true);
  pack_start(_area, Gtk::PACK_EXPAND_WIDGET);

  // The command row: looked-up labels; a press names the label and the cards.
  const auto& table = HiConstant::buttonListTxt();
  _commands = std::make_unique<SegmentedButtonsWidget>(
      table,
      [vm](const std::string& code) {
        for (const auto& entry : HiConstant::buttonListTxt())
          if (entry.key == code) vm->onCommandPressed(code, entry.value);
      },
      vm->isMultipleChoice.get());
  _commands->set_margin_start(8);
  _commands->set_margin_end(8);
  _commands->set_margin_top(6);
  _commands->set_margin_bottom(6);
  _commandScroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _commandScroller.add(*_commands);
  pack_end(_commandScroller, Gtk::PACK_SHRINK);

  _links.push_back(vm->regions.bind(HomeViewModel::kMachineList, [this] { refreshList(); }));
  _links.push_back(vm->regions.bind(HomeViewModel::kCheckMachineList, [this] { refreshChecks(); }));
  _links.push_back(vm->isListView.listen([this](const bool&) { refreshModes(); }));
  _links.push_back(vm->isMultipleChoice.listen([this](const bool&) { refreshModes(); }));
  _links.push_back(vm->isSearchVisible.listen([this](const bool& on) { _searchBar->setVisibleFlag(on); }));
  _links.push_back(vm->isFilterVisible.listen([this](const bool& on) { _filterBar->setVisibleFlag(on); }));
  _links.push_back(ThemeController::instance().signalChanged().connect([this] { refreshEmptyPicture(); }));
  refreshList();
  refreshModes();
}

HomePage::~HomePage() {
  for (auto& c : _links) c.disconnect();
  if (_screen) _vm->detachScreen(_screen.get());
}

void HomePage::reachedEnd() { _vm->onReachedEnd(); }

void HomePage::pulledAtTop() {
  const gint64 now = g_get_monotonic_time();
  if (now - _lastPullUs < kPullGapUs) return;
  _lastPullUs = now;
  _vm->onPullRefresh();
}

void HomePage::refreshEmptyPicture() {
  const bool dark = ThemeController::instance().isDark();
  if (_empty && dark == _emptyDark) return;
  if (_empty) _emptyBox.remove(*_empty);
  _emptyDark = dark;
  _empty = std::make_unique<ImageWidget>(dark ? "assets/images/nothing_dark.png" : "assets/images/nothing.png",
                                         ImageWidgetType::asset, 180, 150);
  _emptyBox.pack_start(*_empty, Gtk::PACK_SHRINK);
  _empty->show();
}

void HomePage::refreshList() {
  const auto& list = _vm->machineList.get();
  // A page appended to the same list adds its cards; anything else rebuilds.
  bool appended = list.size() >= _cards.size();
  for (std::size_t i = 0; appended && i < _cards.size(); ++i)
    appended = _cards[i]->record().id == list[i].id && _cards[i]->record().ip == list[i].ip;
  if (!appended) {
    for (auto* c : _cards) _list.remove(*c);  // managed: removing destroys it
    _cards.clear();
    _scroller.get_vadjustment()->set_value(0);
  }
  const bool multi = _vm->isMultipleChoice.get();
  const auto& selected = _vm->selectedIds.get();
  auto* vm = &*_vm;
  MachineCard::Handlers handlers;
  handlers.tapped = [vm](const MachineLogModel& r) { vm->onCardTapped(r); };
  handlers.checked = [vm](std::int64_t id, bool on) { vm->selectedMachineCard(id, on); };
  handlers.menuChosen = [vm](const std::string& code, const std::string& label, const std::string& ip) {
    vm->onCardMenuChosen(code, label, ip);
  };
  for (std::size_t i = _cards.size(); i < list.size(); ++i) {
    const bool checked = list[i].id && std::find(selected.begin(), selected.end(), *list[i].id) != selected.end();
    auto* card = Gtk::manage(new MachineCard(list[i], multi, checked, handlers));
    _list.pack_start(*card, Gtk::PACK_SHRINK);
    card->show_all();
    _cards.push_back(card);
  }
  refreshModes();
}

void HomePage::refreshChecks() {
  const auto& selected = _vm->selectedIds.get();
  for (auto* c : _cards) c->setChecked(std::find(selected.begin(), selected.end(), c->id()) != selected.end());
}

void HomePage::refreshModes() {
  const bool listMode = _vm->isListView.get();
  const bool multi = _vm->isMultipleChoice.get();
  _filterSlide->setVisibleFlag(listMode);
  _area.set_visible_child(listMode || _cards.empty() ? "empty" : "cards");
  for (auto* c : _cards) c->setMultipleChoice(multi);
  for (auto* b : _commands->buttons())
    if (b->get_sensitive() != multi) b->set_sensitive(multi);
  refreshChecks();
}

}  // namespace quelt
