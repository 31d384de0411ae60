/*
 * Lays out the compact machine list page and keeps it in step with its view model. Control runs in
 * a circle: the widgets' callbacks call the view model, whose observables and refresh regions call
 * back into the refresh methods here. refreshList() settles the rows and then the modes, and
 * refreshModes() ends with the check marks, so each of them also brings the later steps up to
 * date. Cards are reused between rows, which is why bindCard() sets the complete state of a card
 * each time.
 */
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
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _screen(std::move(screen)),
      _list(VirtualCardList::Rows{
          [this]() -> Gtk::Widget* {
            // The callbacks below keep this plain pointer. _vm is declared before the widget
            // members and so is destroyed after them.
            auto* vm = &*_vm;
            MachineCard::Handlers handlers;
            handlers.tapped = [vm](const MachineLogModel& r) { vm->onCardTapped(r); };
            handlers.checked = [vm](std::int64_t id, bool on) { vm->selectedMachineCard(id, on); };
            handlers.menuChosen = [vm](const std::string& code, const std::string& label, const std::string& ip) {
              vm->onCardMenuChosen(code, label, ip);
            };
            // The card starts with an empty record and unchecked; bindCard() gives it its row
            // later.
            auto* card = Gtk::manage(new MachineCard({}, vm->isMultipleChoice.get(), false, std::move(handlers)));
            card->show_all();
            return card;
          },
          [this](Gtk::Widget& w, std::size_t row) { bindCard(static_cast<MachineCard&>(w), row); }}) {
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
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(_list);
  _scroller.signal_edge_reached().connect([this](Gtk::PositionType pos) {
    if (pos == Gtk::POS_BOTTOM) reachedEnd();
  });
  _scroller.signal_edge_overshot().connect([this](Gtk::PositionType pos) {
    if (pos == Gtk::POS_TOP) pulledAtTop();
  });
  // A wheel or touchpad pull upwards while the list is at its top.
  _scroller.signal_scroll_event().connect(
      [this](GdkEventScroll* e) {
        // This handler runs before the scroller's own and returns false, so the event still
        // scrolls the list. Smooth devices report no up or down direction, so the sign of delta_y
        // decides for them; at the top the adjustment's value equals its lower bound.
        auto adj = _scroller.get_vadjustment();
        const bool up = e->direction == GDK_SCROLL_UP || (e->direction == GDK_SCROLL_SMOOTH && e->delta_y < 0);
        if (up && adj->get_value() <= adj->get_lower()) pulledAtTop();
        return false;
      },
      false);
  _area.add(_scroller, "cards");
  // The stack shows only a shown child: a page made over records already
  // loaded must open on its cards, not on the empty picture.
  _emptyBox.show();
  _scroller.show_all();
  _area.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _area.set_vexpand(true);
  pack_start(_area, Gtk::PACK_EXPAND_WIDGET);

  // The command row: looked-up labels; a press names the label and the cards.
  const auto& table = HiConstant::buttonListTxt();
  _commands = std::make_unique<SegmentedButtonsWidget>(
      table,
      [vm](const std::string& code) {
        // The button row hands over the code alone, so the label key is looked up again in the
        // same table.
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

  // Connected only now, when the widgets that the refresh methods touch exist. The two refresh
  // calls after the connections bring in the state the view model already holds, for which no
  // signal will come.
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
  // The callbacks capture this, and the theme controller, as a singleton, lives on after the page,
  // so the links are cut before the members go.
  for (auto& c : _links) c.disconnect();
  if (_screen) _vm->detachScreen(_screen.get());
}

void HomePage::reachedEnd() { _vm->onReachedEnd(); }

void HomePage::pulledAtTop() {
  const gint64 now = g_get_monotonic_time();
  // An ignored pull doesn't move the start of the gap. After one counted at 5.0 s, another at 5.3
  // s is dropped and doesn't extend the wait, and one at 5.8 s counts again.
  if (now - _lastPullUs < kPullGapUs) return;
  _lastPullUs = now;
  _vm->onPullRefresh();
}

void HomePage::refreshEmptyPicture() {
  const bool dark = ThemeController::instance().isDark();
  // A theme signal that leaves dark or light as it was keeps the picture; the first call finds no
  // picture and makes one.
  if (_empty && dark == _emptyDark) return;
  // The old picture leaves the box before the assignment below destroys it.
  if (_empty) _emptyBox.remove(*_empty);
  _emptyDark = dark;
  _empty = std::make_unique<ImageWidget>(dark ? "assets/images/nothing_dark.png" : "assets/images/nothing.png",
                                         ImageWidgetType::asset, 180, 150);
  _emptyBox.pack_start(*_empty, Gtk::PACK_SHRINK);
  _empty->show();
}

MachineCard* HomePage::cardAt(std::size_t row) const { return static_cast<MachineCard*>(_list.widgetAt(row)); }

MachineCard* HomePage::showCard(std::size_t row) { return static_cast<MachineCard*>(_list.scrollToRow(row)); }

std::vector<MachineCard*> HomePage::boundCards() const {
  std::vector<std::pair<std::size_t, MachineCard*>> bound;
  _list.forEachBound([&](Gtk::Widget& w, std::size_t row) { bound.emplace_back(row, static_cast<MachineCard*>(&w)); });
  // Pairs sort by row first, so the result runs from top to bottom whatever order the list visits
  // its reused cards in.
  std::sort(bound.begin(), bound.end());
  std::vector<MachineCard*> cards;
  for (auto& [row, card] : bound) cards.push_back(card);
  return cards;
}

bool HomePage::isSelected(const MachineLogModel& record) const {
  const auto& selected = _vm->selectedIds.get();
  // A record without an id counts as not selected, and testing the id first keeps the dereference
  // from reaching an empty optional.
  return record.id && std::find(selected.begin(), selected.end(), *record.id) != selected.end();
}

void HomePage::bindCard(MachineCard& card, std::size_t row) const {
  const auto& list = _vm->machineList.get();
  // A row past the end of the records leaves the card untouched instead of reading outside the
  // vector.
  if (row >= list.size()) return;
  card.bind(list[row], isSelected(list[row]));
  card.setMultipleChoice(_vm->isMultipleChoice.get());
}

void HomePage::refreshList() {
  const auto& list = _vm->machineList.get();
  // A page appended to the same list adds rows and keeps the scroll
  // position; anything else starts at the top. The cards in view are bound
  // again either way: a reload of the same records brings their new values.
  bool appended = list.size() >= _shown.size();
  // With 20 rows shown, a list of 40 whose first 20 match counts as appended, and so does a reload
  // of the same 20. A shorter list, or one differing at any shown row, does not. An empty _shown
  // matches everything. A missing id compares as -1 and a missing address as empty text.
  for (std::size_t i = 0; appended && i < _shown.size(); ++i)
    appended = list[i].id.value_or(-1) == _shown[i].first && list[i].ip.value_or("") == _shown[i].second;
  if (!appended) _shown.clear();
  // After a clear this loop starts at 0 and records the whole list; after an append it adds just
  // the new rows.
  for (std::size_t i = _shown.size(); i < list.size(); ++i) _shown.emplace_back(list[i].id.value_or(-1), list[i].ip.value_or(""));
  _list.setRowCount(list.size(), true);
  if (!appended) _scroller.get_vadjustment()->set_value(0);
  // Must follow setRowCount(), because the choice between picture and cards reads the row count.
  refreshModes();
}

void HomePage::refreshChecks() {
  // Cards without a row are passed over here; they get their check mark from bindCard() when a row
  // comes to them.
  _list.forEachBound([this](Gtk::Widget& w, std::size_t) {
    auto& card = static_cast<MachineCard&>(w);
    card.setChecked(isSelected(card.record()));
  });
}

void HomePage::refreshModes() {
  const bool listMode = _vm->isListView.get();
  const bool multi = _vm->isMultipleChoice.get();
  _filterSlide->setVisibleFlag(listMode);
  // The picture stands for two cases: list mode, whatever the number of records, and card mode
  // without rows.
  _area.set_visible_child(listMode || _list.rowCount() == 0 ? "empty" : "cards");
  // Spare cards are hidden: they take the state at once, without a slide.
  _list.forEachWidget([multi](Gtk::Widget& w) { static_cast<MachineCard&>(w).setMultipleChoice(multi); });
  // Buttons already in the wanted state are skipped, as this method runs after every list refresh
  // too.
  for (auto* b : _commands->buttons())
    if (b->get_sensitive() != multi) b->set_sensitive(multi);
  refreshChecks();
}

}  // namespace quelt
