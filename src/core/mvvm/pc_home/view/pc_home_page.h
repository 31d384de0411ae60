#pragma once
// The desktop fleet page: the machine list of the current place with the
// scan bar, the header row (search, filter, monitor pill, rescan and
// columns), the filter chips, the command toolbar, the grid and the pager
// row. It is a view of PcHomeController and keeps no state of its own: each
// part repaints when the controller raises its refresh region, and every
// control calls an operation of the controller.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/view/pc_home_page_screen.h"
#include "core/mvvm/pc_home/widgets/custom_data_pager.h"
#include "core/mvvm/pc_home/widgets/fleet_grid.h"
#include "core/mvvm/pc_home/widgets/monitor_active_icon.h"
#include "core/mvvm/pc_home/widgets/pc_search_widget.h"
#include "core/mvvm/pc_home/widgets/place_selector_chips.h"
#include "core/widget/form_controls.h"

namespace quelt {

class PcHomePage : public Gtk::Box {
 public:
  // Makes the controller when none is registered (tests hand in one with a
  // backend of their own).
  using ControllerFactory = std::function<std::shared_ptr<PcHomeController>(std::shared_ptr<PcHomeScreen>)>;

  explicit PcHomePage(ControllerFactory factory = {});
  ~PcHomePage() override;

  PcHomeController& controller() const { return *_controller; }
  const std::shared_ptr<PcHomePageScreen>& screen() const { return _screen; }

  // The monitor pill's cycle text: "3/50", or "-" without a job.
  static std::string monitorCycleText(std::int64_t cycle, std::optional<std::int64_t> total);
  // The toolbar's selection text and whether it is dimmed.
  static std::string selectionText(std::size_t selected);

  // ---- parts, for tests
  Gtk::Revealer& scanBar() { return _scanBar; }
  Gtk::Label& scanTotal() { return _scanTotalValue; }
  Gtk::Label& scanScanned() { return _scanScannedValue; }
  Gtk::ProgressBar& scanProgress() { return _scanProgress; }
  PcSearchWidget& search() { return *_search; }
  Gtk::Button& filterButton() { return _filterButton; }
  Gtk::Box& monitorPill() { return _monitorPill; }
  Gtk::Label& monitorCycle() { return _monitorCycle; }
  Gtk::Button& monitorFolderButton() { return _monitorFolder; }
  Gtk::Button& monitorStopButton() { return _monitorStop; }
  Gtk::Button& scanButton() { return _scanButton; }
  Gtk::Button& customColumnsButton() { return _customColumns; }
  Gtk::FlowBox& chips() { return _chips; }
  std::vector<std::pair<std::string, Gtk::Button*>> chipRemoveButtons() const { return _chipRemovers; }
  Gtk::Label& selectionLabel() { return _selection; }
  SegmentedButtonsWidget& commandButtons() { return *_commands; }
  Gtk::ScrolledWindow& commandScroller() { return _commandScroll; }
  // The grid, nullptr while the page shows the empty picture.
  FleetGrid* grid() const { return _grid; }
  Gtk::Widget* emptyPicture() const { return _empty; }
  const std::string& emptyPicturePath() const { return _emptyPath; }
  const std::string& gridKey() const { return _gridKey; }
  CustomDataPagerNav& pagerNav() { return _pagerNav; }
  CustomDataPagerRowsPerPage& rowsPerPageButton() { return _rowsPerPage; }
  PlaceSelectorChip& placeChip() { return *_placeChip; }
  SegmentSelectorChip& segmentChip() { return *_segmentChip; }
  // Whether the filter dialog is loading or open.
  bool filterDialogBusy() const { return _filterBusy; }

  // The presses of the header (also for tests).
  void pressFilterButton();
  void pressCustomColumns();
  void pressCommand(const std::string& key);

 private:
  void buildScanBar();
  void buildHeader();
  void buildToolbar();
  void buildPager();
  void bindRegions();

  void refreshAll();
  void refreshScanBar();
  void refreshSearch();
  void refreshFilterButton();
  void refreshChips();
  void refreshMonitorPill();
  void refreshScanButton();
  void refreshToolbar();
  void refreshGrid();
  void refreshPager();

  void showGrid();
  void showEmpty();
  FleetGrid::Events gridEvents();
  void sortClicked(const std::string& field);

  std::shared_ptr<PcHomePageScreen> _screen;
  ControllerScope<PcHomeController> _controller;
  std::vector<sigc::connection> _connections;

  Gtk::Box _panel{Gtk::ORIENTATION_VERTICAL};

  Gtk::Revealer _scanBar;
  Gtk::Box _scanRow{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label _scanTotalLabel, _scanTotalValue, _scanScannedLabel, _scanScannedValue;
  Gtk::ProgressBar _scanProgress;

  Gtk::ScrolledWindow _headerScroll;
  Gtk::Box _header{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<PcSearchWidget> _search;
  Gtk::Button _filterButton;
  Gtk::Box _monitorPill{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button _monitorFolder, _monitorStop;
  Gtk::Label _monitorCycle;
  MonitorActiveIcon* _monitorIcon = nullptr;
  Gtk::Button _scanButton, _customColumns;

  Gtk::FlowBox _chips;
  std::vector<std::pair<std::string, Gtk::Button*>> _chipRemovers;

  Gtk::Box _toolbar{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label _selection;
  Gtk::ScrolledWindow _commandScroll;
  std::unique_ptr<SegmentedButtonsWidget> _commands;

  Gtk::Box _gridArea{Gtk::ORIENTATION_VERTICAL};
  FleetGrid* _grid = nullptr;
  Gtk::Widget* _empty = nullptr;
  std::string _emptyPath;
  std::string _gridKey;

  Gtk::Box _pager{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box _pagerChips{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ScrolledWindow _pagerNavScroll;
  CustomDataPagerNav _pagerNav;
  Gtk::Box _pagerEnd{Gtk::ORIENTATION_HORIZONTAL};
  CustomDataPagerRowsPerPage _rowsPerPage;
  std::unique_ptr<PlaceSelectorChip> _placeChip;
  std::unique_ptr<SegmentSelectorChip> _segmentChip;

  bool _filterBusy = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quelt
