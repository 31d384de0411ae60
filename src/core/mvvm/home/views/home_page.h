#pragma once
// The compact home page: the title bar with its four toggles (filter, in list
// mode only; search; multi-selection; view), the sliding search and filter
// bars, the machine cards of the current place (more are loaded when the list
// reaches its end; pulling it down at its top reloads page 1), and the row of
// command buttons, sensitive only in multi-selection.
//
// Only the cards in view, and a few beyond, exist: a card scrolled away is
// bound to a row that came into view, so a place of ten thousand machines
// scrolls as one of twenty does.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/home/widgets/virtual_card_list.h"

namespace quelt {

class CompactAppBar;
class FilterBarWidget;
class IconButtonWidget;
class ImageWidget;
class MachineCard;
class SearchBarWidget;
class SegmentedButtonsWidget;
class TranslateAnimationWidget;

class HomePage : public Gtk::Box {
 public:
  explicit HomePage(std::shared_ptr<CompactScreen> screen = nullptr);
  ~HomePage() override;

  HomeViewModel& viewModel() const { return *_vm; }
  IconButtonWidget& filterButton() { return *_filter; }
  IconButtonWidget& searchButton() { return *_search; }
  IconButtonWidget& multipleChoiceButton() { return *_multi; }
  IconButtonWidget& viewButton() { return *_view; }
  TranslateAnimationWidget& filterButtonSlide() { return *_filterSlide; }
  SearchBarWidget& searchBar() { return *_searchBar; }
  FilterBarWidget& filterBar() { return *_filterBar; }
  Gtk::ScrolledWindow& cardScroller() { return _scroller; }
  // The rows of the list (one per loaded record).
  std::size_t cardCount() const { return _list.rowCount(); }
  // The card showing the row now, or null when the row is out of view.
  MachineCard* cardAt(std::size_t row) const;
  // Scrolls the row into view and gives its card (null past the last row).
  MachineCard* showCard(std::size_t row);
  // The cards that show a row now.
  std::vector<MachineCard*> boundCards() const;
  // Every card made, bound or spare: a small number, whatever the rows.
  std::size_t cardWidgetCount() const { return _list.widgetCount(); }
  VirtualCardList& cardList() { return _list; }
  SegmentedButtonsWidget& commandRow() { return *_commands; }
  // "empty" (the picture) or "cards".
  std::string listAreaShows() const { return _area.get_visible_child_name(); }
  // The list's end and the pull at its top, as the scroller reports them.
  void reachedEnd();
  void pulledAtTop();

 private:
  void refreshList();
  void refreshChecks();
  void refreshModes();
  void refreshEmptyPicture();
  void bindCard(MachineCard& card, std::size_t row) const;
  bool isSelected(const MachineLogModel& record) const;

  ControllerScope<HomeViewModel> _vm;
  std::shared_ptr<CompactScreen> _screen;
  std::unique_ptr<CompactAppBar> _bar;
  std::unique_ptr<IconButtonWidget> _filter, _search, _multi, _view;
  std::unique_ptr<TranslateAnimationWidget> _filterSlide;
  std::unique_ptr<SearchBarWidget> _searchBar;
  std::unique_ptr<FilterBarWidget> _filterBar;
  Gtk::Stack _area;
  Gtk::Box _emptyBox{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<ImageWidget> _empty;
  bool _emptyDark = false;
  Gtk::ScrolledWindow _scroller;
  VirtualCardList _list;
  // The identity of each listed row, to tell an appended page from a reload.
  std::vector<std::pair<std::int64_t, std::string>> _shown;
  Gtk::ScrolledWindow _commandScroller;
  std::unique_ptr<SegmentedButtonsWidget> _commands;
  gint64 _lastPullUs = 0;
  std::vector<sigc::connection> _links;
};

}  // namespace quelt
