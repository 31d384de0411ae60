/*
 * Builds the widgets of the fleet page once and afterwards repaints them from the controller's
 * current values. Data comes in through the regions connected in bindRegions, whose refresh
 * methods read the controller afresh; user actions go out as controller calls, mostly as spawned
 * tasks that hold the controller while they run. The grid area shows either the live grid or a
 * picture, and showGrid and showEmpty swap the two. The build methods must run before any refresh,
 * because the refreshes use widgets that the builders create. On destruction the page cuts its
 * connections and clears a shared flag that the filter dialog's task checks before touching it.
 */
#include "core/mvvm/pc_home/view/pc_home_page.h"

#include <algorithm>

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/widgets/grid_cells.h"
#include "core/mvvm/pc_home/widgets/sheet_page/custom_columns_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/grid_filter_sheet_page.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/assets.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/diag_log.h"
#include "core/widget/image_widget.h"
#include "core/widget/modal_sheet.h"

namespace quelt {

namespace {

// The class names here must match the strings given to add_class in the build methods. The scan
// row starts transparent and gets its opacity from the extra class "shown", which refreshScanBar
// adds and removes, so the fade runs both when a scan starts and when it ends.
constexpr const char* kCss = R"css(
.quelt-fleet-panel {
  background-color: @quelt_surface;
  border-radius: 15px;
  border: 1px solid alpha(@quelt_outline_variant, 0.6);
  margin: 8px 8px 0 8px;
  padding: 12px 16px 8px 16px;
}
.quelt-scan-bar { padding: 0 0 8px 0; opacity: 0; transition: opacity 180ms ease-in-out; }
.quelt-scan-bar.shown { opacity: 1; }
.quelt-scan-dim { color: alpha(@quelt_on_surface, 0.6); }
.quelt-scan-number { font-weight: 700; }
progressbar.quelt-scan-progress trough, progressbar.quelt-scan-progress progress {
  min-height: 4px;
  border-radius: 2px;
}
/* The light theme's primary is too pale for a 4 px bar on its surface. */
progressbar.quelt-scan-progress progress { background-color: mix(@quelt_primary, @quelt_on_surface, 0.45); border: none; }
progressbar.quelt-scan-progress trough { background-color: alpha(@quelt_on_surface, 0.08); border: none; }
.quelt-monitor-pill {
  border: 1px solid alpha(@quelt_outline, 0.5);
  border-radius: 18px;
  padding: 0 6px;
}
.quelt-monitor-pill button { min-width: 28px; min-height: 28px; padding: 0; }
.quelt-monitor-stop image { color: @quelt_error; }
.quelt-fleet-chip {
  border-radius: 8px;
  padding: 0 2px 0 10px;
  background-color: @quelt_secondary_container;
  color: @quelt_on_secondary_container;
}
.quelt-fleet-chip button { min-width: 24px; min-height: 24px; padding: 0; }
.quelt-pager-row { padding: 6px 12px; }
/* The toolkit's theme fades a button, a field or a scroll bar between any
   two of its styles over 200 to 300 ms. Here some twenty buttons (the
   fourteen commands among them), the search field and the scroll bars of the
   sideways rows fade together at every change of language or theme, each
   frame of the fade restyling and laying the page out again, so the loop
   stayed busy for the whole fade; they change at once instead. */
.quelt-fleet-panel button, .quelt-pager-row button,
.quelt-fleet-panel entry,
.quelt-fleet-panel scrollbar, .quelt-fleet-panel scrollbar slider,
.quelt-pager-row scrollbar, .quelt-pager-row scrollbar slider { transition: none; }
)css";

// Keeps the controller for as long as the operation runs.
Task<void> onController(std::shared_ptr<PcHomeController> controller, Task<void> operation) {
  (void)controller;
  // The controller is a by-value parameter, so the coroutine frame owns a share of it until the
  // awaited operation has finished, even if the page goes away meanwhile. Taking it by reference
  // would hold nothing across the suspension.
  co_await std::move(operation);
}

// These buttons have no text, so the one key serves as both the tooltip and the name a screen
// reader announces. The returned pointer is the button that was passed in.
Gtk::Button* iconButton(Gtk::Button& b, const char* icon, const std::string& tooltipKey) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_relief(Gtk::RELIEF_NONE);
  bindTooltip(b, tooltipKey);
  bindAccessibleName(b, tooltipKey);
  return &b;
}

// One step of the header click cycle: none, ascending, descending, none again. The descending case
// breaks out to the final return, and with no default label the compiler can warn when a new mark
// is added but not handled here.
SortMark nextMark(SortMark current) {
  switch (current) {
    case SortMark::none:
      return SortMark::ascending;
    case SortMark::ascending:
      return SortMark::descending;
    case SortMark::descending:
      break;
  }
  return SortMark::none;
}

}  // namespace

// Usable only where _controller and controller() are in scope, that is in members of the page and
// lambdas that capture it. The name goes to spawn along with the task.
#define QUELT_RUN(expr, name) spawn(onController(_controller.get(), (expr)), name)

// _screen is declared before _controller, so it already exists when the controller is made from
// it. Each build method packs its own part into the panel, so the order of the calls is the order
// from top to bottom; the pager goes on the page itself, below the panel. Connecting the regions
// comes after all the building, and refreshAll then paints the first state, since a controller
// that was already registered may hold rows and a running scan.
PcHomePage::PcHomePage(ControllerFactory factory)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _screen(std::make_shared<PcHomePageScreen>(*this)),
      _controller([this, factory] {
        return factory ? factory(_screen) : std::make_shared<PcHomeController>(_screen);
      }),
      _rowsPerPage([this](int size) { QUELT_RUN(controller().changeRowsPerPage(size), "changeRowsPerPage"); }) {
  installAppStyle(kCss);
  installAppIcons();
  set_name("PcHomePage");
  // A page built while another one's controller stays registered shows that one.
  _controller->attachScreen(_screen);

  _panel.get_style_context()->add_class("quelt-fleet-panel");
  buildScanBar();
  buildHeader();
  _chips.set_selection_mode(Gtk::SELECTION_NONE);
  _chips.set_column_spacing(8);
  _chips.set_row_spacing(6);
  // The toolkit's default would break the line after seven chips; with this limit it is normally
  // the width that wraps them.
  _chips.set_max_children_per_line(64);
  _chips.set_margin_top(8);
  // Keeps a show_all on the page or its window from revealing an empty chip row; whether the row
  // is visible is decided in refreshChips.
  _chips.set_no_show_all(true);
  _panel.pack_start(_chips, Gtk::PACK_SHRINK);
  buildToolbar();
  // The grid area takes the height left over by the other parts, so the grid or picture grows with
  // the window.
  _gridArea.set_vexpand(true);
  _gridArea.set_margin_top(8);
  _panel.pack_start(_gridArea, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_panel, Gtk::PACK_EXPAND_WIDGET);
  buildPager();

  bindRegions();
  refreshAll();
}

// The controller and the screen object are shared and can outlive the page, for instance through
// an operation still running. The flag is cleared first for the filter dialog's task, then the
// listeners go, as their lambdas hold a bare pointer to this page.
PcHomePage::~PcHomePage() {
  *_alive = false;
  for (auto& c : _connections) c.disconnect();
  // The screen was built around a reference to this page, so it is told to let go of the page
  // before the controller is asked to detach it.
  _screen->forgetPage();
  _controller->detachScreen(_screen.get());
}

// ---------------------------------------------------------------------------
// Building

void PcHomePage::buildScanBar() {
  for (auto* l : {&_scanTotalLabel, &_scanScannedLabel}) l->get_style_context()->add_class("quelt-scan-dim");
  for (auto* l : {&_scanTotalValue, &_scanScannedValue}) l->get_style_context()->add_class("quelt-scan-number");
  // Shown as they stand in both languages.
  _scanTotalLabel.set_text("Total");
  _scanScannedLabel.set_text("Scanned");
  _scanProgress.get_style_context()->add_class("quelt-scan-progress");
  _scanProgress.set_valign(Gtk::ALIGN_CENTER);
  _scanProgress.set_hexpand(true);
  setAccessible(_scanProgress, "Scanned", ATK_ROLE_PROGRESS_BAR);
  // Label and value share a box with a gap of 4, while the row itself spaces its children by 12,
  // so a caption reads as belonging to its number.
  auto pair = [this](Gtk::Label& label, Gtk::Label& value) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    box->pack_start(label, Gtk::PACK_SHRINK);
    box->pack_start(value, Gtk::PACK_SHRINK);
    _scanRow.pack_start(*box, Gtk::PACK_SHRINK);
  };
  pair(_scanTotalLabel, _scanTotalValue);
  pair(_scanScannedLabel, _scanScannedValue);
  _scanRow.pack_start(_scanProgress, Gtk::PACK_EXPAND_WIDGET);
  _scanRow.get_style_context()->add_class("quelt-scan-bar");
  _scanBar.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  // The same 180 ms as the opacity transition of the scan row in the style sheet, so that slide
  // and fade end together. Change both or neither.
  _scanBar.set_transition_duration(180);
  _scanBar.add(_scanRow);
  _panel.pack_start(_scanBar, Gtk::PACK_SHRINK);
}

void PcHomePage::buildHeader() {
  _search = std::make_unique<PcSearchWidget>(controller().searchInput(), [this](const std::string& text) {
    QUELT_RUN(controller().onSubmitted(text), "onSubmitted");
  });
  _header.pack_start(*_search, Gtk::PACK_SHRINK);
  _filterButton.set_valign(Gtk::ALIGN_CENTER);
  _filterButton.signal_clicked().connect([this] { pressFilterButton(); });
  _header.pack_start(_filterButton, Gtk::PACK_SHRINK);
  // An empty box that takes up the spare width: search and filter stay at the left, the pill and
  // the two buttons at the right end.
  _header.pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);

  // The monitor pill: the log folder, the turning icon with the cycle, stop.
  _monitorPill.get_style_context()->add_class("quelt-monitor-pill");
  _monitorPill.set_valign(Gtk::ALIGN_CENTER);
  bindTooltip(_monitorPill, "日志监控");
  bindAccessibleName(_monitorPill, "日志监控");
  iconButton(_monitorFolder, "folder-symbolic", "日志路径");
  iconButton(_monitorStop, "media-playback-stop-symbolic", "停止日志");
  _monitorStop.get_style_context()->add_class("quelt-monitor-stop");
  _monitorFolder.signal_clicked().connect([this] { QUELT_RUN(controller().openMonitorLogPath(), "openMonitorLogPath"); });
  _monitorStop.signal_clicked().connect([this] { QUELT_RUN(controller().stopMonitorLog(), "stopMonitorLog"); });
  const auto& scheme = ThemeController::instance().scheme();
  _monitorIcon = Gtk::manage(new MonitorActiveIcon(AppColors::toGdk(scheme.tertiary), 16));
  _monitorPill.pack_start(_monitorFolder, Gtk::PACK_SHRINK);
  _monitorPill.pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL)), Gtk::PACK_SHRINK);
  _monitorPill.pack_start(*_monitorIcon, Gtk::PACK_SHRINK);
  _monitorPill.pack_start(_monitorCycle, Gtk::PACK_SHRINK);
  _monitorPill.pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL)), Gtk::PACK_SHRINK);
  _monitorPill.pack_start(_monitorStop, Gtk::PACK_SHRINK);
  // The pill is shown and hidden by refreshMonitorPill alone, so show_all must pass it by. That
  // also makes show_all on the pill itself do nothing, which is why its children are shown one by
  // one in the loop below.
  _monitorPill.set_no_show_all(true);
  for (auto* child : _monitorPill.get_children()) child->show_all();
  _header.pack_start(_monitorPill, Gtk::PACK_SHRINK);

  _scanButton.set_valign(Gtk::ALIGN_CENTER);
  _scanButton.signal_clicked().connect([this] {
    // The state is read at the moment of the press, from the same flag that chooses the button's
    // label, so one button serves for stopping and for starting. A scan started here is tagged as
    // manual.
    if (controller().isScanning().get()) {
      QUELT_RUN(controller().stopScan(), "stopScan");
    } else {
      controller().reScan(ScanDiagSource::manual);
    }
  });
  _header.pack_start(_scanButton, Gtk::PACK_SHRINK);
  bindButtonLabel(_customColumns, "自定义列");
  bindAccessibleName(_customColumns, "自定义列");
  _customColumns.set_valign(Gtk::ALIGN_CENTER);
  _customColumns.signal_clicked().connect([this] { pressCustomColumns(); });
  _header.pack_start(_customColumns, Gtk::PACK_SHRINK);
  // A window narrower than the row scrolls it sideways instead of refusing
  // to narrow (the desktop frame must fit down to 600).
  _headerScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _headerScroll.set_propagate_natural_height(true);
  _headerScroll.add(_header);
  _panel.pack_start(_headerScroll, Gtk::PACK_SHRINK);
}

// The selection text keeps its natural width at the left; the scroller takes the rest of the row,
// with the commands aligned to its right end.
void PcHomePage::buildToolbar() {
  _selection.set_xalign(0);
  _selection.set_valign(Gtk::ALIGN_CENTER);
  _toolbar.pack_start(_selection, Gtk::PACK_SHRINK);
  _commands = std::make_unique<SegmentedButtonsWidget>(
      HiConstant::buttonListTxt(),
      [this](const std::string& key) { pressCommand(key); }, false);
  _commands->set_halign(Gtk::ALIGN_END);
  // Scrolls sideways when the window is too narrow for all fourteen.
  _commandScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _commandScroll.set_propagate_natural_height(true);
  _commandScroll.set_hexpand(true);
  _commandScroll.add(*_commands);
  _toolbar.pack_start(_commandScroll, Gtk::PACK_EXPAND_WIDGET);
  _toolbar.set_margin_top(8);
  _panel.pack_start(_toolbar, Gtk::PACK_SHRINK);
}

void PcHomePage::buildPager() {
  _pager.get_style_context()->add_class("quelt-pager-row");
  // Three equal columns keep the page navigation in the middle of the row, however wide the chips
  // or the page size button are. The width of all three follows the widest, so the navigation sits
  // in a scroller that can shrink.
  _pager.set_homogeneous(true);
  _placeChip = std::make_unique<PlaceSelectorChip>();
  _segmentChip = std::make_unique<SegmentSelectorChip>();
  _pagerChips.set_halign(Gtk::ALIGN_START);
  _pagerChips.pack_start(*_placeChip, Gtk::PACK_SHRINK);
  _pagerChips.pack_start(*_segmentChip, Gtk::PACK_SHRINK);
  _pager.pack_start(_pagerChips, Gtk::PACK_EXPAND_WIDGET);
  _pagerNav.set_halign(Gtk::ALIGN_CENTER);
  _pagerNavScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _pagerNavScroll.set_propagate_natural_height(true);
  _pagerNavScroll.add(_pagerNav);
  _pager.pack_start(_pagerNavScroll, Gtk::PACK_EXPAND_WIDGET);
  _pagerEnd.set_halign(Gtk::ALIGN_END);
  _pagerEnd.pack_end(_rowsPerPage, Gtk::PACK_SHRINK);
  _pager.pack_start(_pagerEnd, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_pager, Gtk::PACK_SHRINK);
}

// Ties the controller's region ids to the refreshes that repaint them. The ids are plain strings
// and must match the ones the controller raises; a mistyped one would leave its part unpainted
// without an error. The connections are kept for the destructor to cut.
void PcHomePage::bindRegions() {
  auto& regions = controller().regions();
  auto bind = [&](const char* id, std::function<void()> refresh) {
    _connections.push_back(regions.bind(id, std::move(refresh)));
  };
  bind("pc_home", [this] { refreshAll(); });
  bind("scan_progress_indicator", [this] { refreshScanBar(); });
  bind("home_search", [this] {
    refreshSearch();
    refreshFilterButton();
  });
  bind("grid_filter", [this] {
    refreshFilterButton();
    refreshChips();
  });
  bind("monitor_progress_indicator", [this] { refreshMonitorPill(); });
  bind("segment_button", [this] { refreshToolbar(); });
  bind("data_table", [this] { refreshGrid(); });
  bind("data_pager", [this] { refreshPager(); });
  // The scan flag is an observable value of its own rather than a region. Besides the bar and the
  // button it affects the picture, which differs between scanning and idle, so that is chosen
  // again when no grid is up.
  _connections.push_back(controller().isScanning().listen([this](const bool&) {
    refreshScanBar();
    refreshScanButton();
    if (!_grid) showEmpty();
  }));
  // The picture shown during a scan has a light and a dark version. When the path comes out the
  // same, showEmpty leaves the present picture in place.
  _connections.push_back(ThemeController::instance().signalChanged().connect([this] {
    if (!_grid) showEmpty();
  }));
}

// ---------------------------------------------------------------------------
// Repainting

void PcHomePage::refreshAll() {
  refreshScanBar();
  refreshSearch();
  refreshFilterButton();
  refreshChips();
  refreshMonitorPill();
  refreshScanButton();
  refreshToolbar();
  refreshGrid();
  refreshPager();
}

void PcHomePage::refreshScanBar() {
  const bool scanning = controller().isScanning().get();
  // Negative totals become 0 first, which also keeps the bounds of the clamp below in order. With
  // a total of 250 and 100 scanned the bar stands at 0.4; with 120 and a counter of 150 it shows
  // 120 of 120, a full bar; with a total of 0 both numbers are 0 and the division is skipped.
  const std::int64_t total = std::max<std::int64_t>(0, controller().allScanCount());
  const std::int64_t scanned = std::clamp<std::int64_t>(controller().scanCounter(), 0, total);
  _scanTotalValue.set_text(std::to_string(total));
  _scanScannedValue.set_text(std::to_string(scanned));
  _scanProgress.set_fraction(total > 0 ? static_cast<double>(scanned) / static_cast<double>(total) : 0.0);
  _scanBar.set_reveal_child(scanning);
  auto style = _scanRow.get_style_context();
  if (scanning)
    style->add_class("shown");
  else
    style->remove_class("shown");
}

void PcHomePage::refreshSearch() {
  // The field follows the holder by itself; its clear icon follows the field.
  auto& entry = _search->entry();
  // Written only when the two differ, so a repaint in the middle of typing does not disturb the
  // cursor.
  if (entry.get_text() != controller().searchInput().get()) entry.set_text(controller().searchInput().get());
}

void PcHomePage::refreshFilterButton() {
  const std::string text = controller().filterButtonText();
  if (_filterButton.get_label() != text) _filterButton.set_label(text);
  _filterButton.get_accessible()->set_name(text);
}

void PcHomePage::refreshChips() {
  // The chips are rebuilt from scratch. get_children returns a list of its own, so removing inside
  // the loop is fine. _chipRemovers holds bare pointers to buttons that go with their chips, so it
  // has to be emptied in the same step.
  for (auto* child : _chips.get_children()) _chips.remove(*child);
  _chipRemovers.clear();
  const auto chips = controller().activeFilterChips();
  for (const auto& [key, label] : chips) {
    auto* chip = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
    chip->get_style_context()->add_class("quelt-fleet-chip");
    auto* text = Gtk::manage(new Gtk::Label(label));
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    text->set_max_width_chars(60);
    chip->pack_start(*text, Gtk::PACK_SHRINK);
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
    remove->set_relief(Gtk::RELIEF_NONE);
    // The toolkit's own label of a chip's delete button.
    remove->set_tooltip_text("Delete");
    setAccessible(*remove, "Delete " + label, ATK_ROLE_PUSH_BUTTON);
    // key refers into the local list of chips, which is gone by the time of a click; the handler
    // needs its own copy.
    const std::string chipKey = key;
    remove->signal_clicked().connect(
        [this, chipKey] { QUELT_RUN(controller().removeActiveFilterChip(chipKey), "removeActiveFilterChip"); });
    chip->pack_start(*remove, Gtk::PACK_SHRINK);
    _chips.add(*chip);
    _chipRemovers.emplace_back(key, remove);
  }
  _chips.show_all();
  _chips.set_visible(!chips.empty());
}

// The cycle is held between 1 and the total: cycle 0 of 50 gives "1/50" and cycle 60 of 50 gives
// "50/50". A missing total counts as 0, and any total below 1 returns "-" before the clamp, whose
// upper bound would otherwise lie under its lower one.
std::string PcHomePage::monitorCycleText(std::int64_t cycle, std::optional<std::int64_t> total) {
  const std::int64_t n = total.value_or(0);
  if (n < 1) return "-";
  return std::to_string(std::clamp<std::int64_t>(cycle, 1, n)) + "/" + std::to_string(n);
}

void PcHomePage::refreshMonitorPill() {
  const bool active = controller().monitorActive();
  _monitorPill.set_visible(active);
  // The text of a hidden pill may go stale; it is set again by the refresh that shows the pill.
  if (!active) return;
  const auto& schedule = controller().monitorLogSchedule();
  std::optional<std::int64_t> total;
  // Without a job the total stays empty, and the pill shows "-".
  if (const auto& job = schedule.monitorLogModel()) total = job->monitoringCycle;
  _monitorCycle.set_text(monitorCycleText(schedule.cycle(), total));
}

void PcHomePage::refreshScanButton() {
  const bool scanning = controller().isScanning().get();
  // The label names what the next press will do, not the present state: stop while a scan runs,
  // rescan otherwise.
  bindButtonLabel(_scanButton, scanning ? "停止扫描" : "重新扫描");
  bindAccessibleName(_scanButton, scanning ? "停止扫描" : "重新扫描");
}

// For 3 machines this gives the translated caption followed by ": 3"; for none it gives ": 0",
// four spaces and the prompt to select a machine. The text is translated at the time of the call,
// so a change of language shows after the next toolbar refresh.
std::string PcHomePage::selectionText(std::size_t selected) {
  if (selected >= 1) return tr("已选择") + ": " + std::to_string(selected);
  return tr("已选择") + ": 0    " + tr("请选择机器");
}

void PcHomePage::refreshToolbar() {
  const std::size_t n = controller().selectedRows().size();
  _selection.set_text(selectionText(n));
  _selection.set_opacity(n >= 1 ? 1.0 : 0.6);
  // The commands share one condition: at least one selected row. With none they are greyed out
  // together, along with the dimmed text.
  for (auto* b : _commands->buttons()) b->set_sensitive(n >= 1);
}

void PcHomePage::refreshGrid() {
  if (controller().dataSource().rows().empty()) {
    showEmpty();
    return;
  }
  showGrid();
}

void PcHomePage::showGrid() {
  auto& c = controller();
  auto columns = c.gridColumns();
  std::vector<std::string> fields;
  fields.reserve(columns.size());
  for (const auto& col : columns) fields.push_back(col.field);
  // The key sums up what the grid was built for: its fields, the language, the controller's
  // rebuild counter and the temperature unit, taken as 1 when none is stored. A change in the key
  // means a new grid instead of an update of the live one.
  const std::string key = gridRebuildKey(fields, I18n::instance().language(), "", c.gridRebuildCounter(),
                                         backend::getInt("tempUnitKey").value_or(1));
  // The same key keeps the live grid (its scroll, widths, marks and checks):
  // its rows come and go through its handle.
  if (_grid && key == _gridKey && c.gridStateManager() == _grid->liveGrid()) return;
  if (_empty) {
    _gridArea.remove(*_empty);
    _empty = nullptr;
    _emptyPath.clear();
  }
  // Removing a managed widget from its container destroys it, so the pointer is cleared at once;
  // the event handlers test it.
  if (_grid) {
    _gridArea.remove(*_grid);
    _grid = nullptr;
  }
  _grid = Gtk::manage(new FleetGrid(columns, c.dataSource().rows(), gridEvents()));
  _gridKey = key;
  _gridArea.pack_start(*_grid, Gtk::PACK_EXPAND_WIDGET);
  // The area around it is normally visible already, and a new widget starts hidden, so the grid
  // has to be shown explicitly.
  _grid->show_all();
  // Comes last, when the grid is in place and _grid and _gridKey describe it, because the
  // controller may act on the handle as soon as it gets it.
  c.onGridLoaded(_grid->liveGrid());
}

void PcHomePage::showEmpty() {
  if (_grid) {
    _gridArea.remove(*_grid);
    _grid = nullptr;
    _gridKey.clear();
  }
  const bool scanning = controller().isScanning().get();
  // The theme matters only during a scan: scanning in the dark theme picks nothing_dark.png,
  // scanning in the light one nothing.png, and idle picks empty_data.png in both.
  const std::string path = scanning ? (ThemeController::instance().isDark() ? "assets/images/nothing_dark.png"
                                                                            : "assets/images/nothing.png")
                                    : "assets/images/empty_data.png";
  if (_empty && path == _emptyPath) return;
  if (_empty) _gridArea.remove(*_empty);
  // Both pictures keep their own proportions: 360 x 300 and 600 x 400.
  const int width = scanning ? 180 : 300;
  // Both sizes are half of the picture's own: 180 x 150 during a scan, 300 x 200 when idle.
  const int height = scanning ? 150 : 200;
  auto* picture = Gtk::manage(new ImageWidget(path, ImageWidgetType::asset, width, height));
  picture->set_halign(Gtk::ALIGN_CENTER);
  picture->set_valign(Gtk::ALIGN_CENTER);
  picture->set_vexpand(true);
  setAccessible(*picture, scanning ? lookupText("停止扫描") : lookupText("暂无可用筛选项"), ATK_ROLE_IMAGE);
  _gridArea.pack_start(*picture, Gtk::PACK_EXPAND_WIDGET);
  picture->show();
  _empty = picture;
  _emptyPath = path;
}

void PcHomePage::refreshPager() {
  auto& c = controller();
  // The controller counts pages from 1 and the navigation from 0, so page 3 is passed as 2. The
  // index that comes back from the navigation is handed on unchanged.
  _pagerNav.update(c.currentPage() - 1, c.calculatePageCount(), c.dataCount(),
                   [this](int index) { QUELT_RUN(controller().onPageNavigationEnd(index), "onPageNavigationEnd"); });
  _rowsPerPage.update(c.rowsPerPage());
}

// ---------------------------------------------------------------------------
// The grid's events

FleetGrid::Events PcHomePage::gridEvents() {
  // Row numbers are positions in the grid and hold only for the moment of the event. The handlers
  // that start a longer operation therefore look up the row's id first and pass that on.
  FleetGrid::Events e;
  e.sortClicked = [this](const std::string& field) { sortClicked(field); };
  e.columnsMoved = [this] { controller().syncColumnOrderFromGrid(); };
  e.cellSelected = [this](const std::string& field, std::size_t row) {
    controller().handleGridCellSelected(field, row);
  };
  // The first field marks a check of all rows, which carries no row; the single-row handler below
  // passes false and the cells of its row.
  e.checkAllChanged = [this](bool checked) { controller().handleGridRowChecked({true, checked, std::nullopt}); };
  e.rowCheckChanged = [this](std::size_t row, bool checked) {
    // _grid is still empty while a new grid is being constructed, and a row may have gone since
    // the event was raised; both cases are dropped here.
    if (!_grid || row >= _grid->rowCount()) return;
    controller().handleGridRowChecked({false, checked, _grid->rowAt(row)});
  };
  // Double click comes from the press itself (Enter, which activates rows,
  // opens nothing).
  e.doubleTapped = [this](const std::string& field, std::size_t row) {
    controller().focusGridCell(field, row);
    if (!_grid || row >= _grid->rowCount()) return;
    const auto id = _grid->rowIdAt(row);
    if (!id) return;
    const auto& cells = _grid->rowAt(row);
    auto ip = cells.find("ip");
    auto cpu = cells.find("cpu");
    // A cell counts only if it holds a string. A missing ip becomes an empty string, while a
    // missing cpu is passed as no value, so the two absences look different to the controller.
    QUELT_RUN(controller().openMinerByGoogleByLogId(
                  *id, ip != cells.end() && ip->is_string() ? ip->get<std::string>() : std::string(),
                  cpu != cells.end() && cpu->is_string() ? std::optional<std::string>(cpu->get<std::string>())
                                                          : std::nullopt),
              "openMinerByGoogleByLogId");
  };
  // Same steps as the double click, but the menu also needs the pointer position and the whole row
  // of cells. The cell is focused even when the row turns out to have no id and no menu follows.
  e.secondaryTapped = [this](const std::string& field, std::size_t row, double x, double y) {
    controller().focusGridCell(field, row);
    if (!_grid || row >= _grid->rowCount()) return;
    const auto id = _grid->rowIdAt(row);
    if (!id) return;
    const auto& cells = _grid->rowAt(row);
    auto ip = cells.find("ip");
    auto cpu = cells.find("cpu");
    QUELT_RUN(controller().showContextMenu(
                  ScreenPoint{x, y}, *id, ip != cells.end() && ip->is_string() ? ip->get<std::string>() : std::string(),
                  cpu != cells.end() && cpu->is_string() ? std::optional<std::string>(cpu->get<std::string>())
                                                          : std::nullopt,
                  cells),
              "showContextMenu");
  };
  return e;
}

// The next mark comes from the controller's sort, not from the grid: a sort
// the controller refused (while a scan runs) leaves the marks as they are.
void PcHomePage::sortClicked(const std::string& field) {
  auto& c = controller();
  SortMark current = SortMark::none;
  // A click on a field other than the sorted one starts from none and so asks for ascending. On
  // the sorted field, "desc" leads to none, and any other direction counts as ascending and leads
  // to descending.
  if (c.sortField() && *c.sortField() == field) current = c.sortDir() == "desc" ? SortMark::descending : SortMark::ascending;
  QUELT_RUN(c.onSorted(field, nextMark(current)), "onSorted");
}

// ---------------------------------------------------------------------------
// Header presses

void PcHomePage::pressFilterButton() {
  // A second dialog would edit the same draft as the first.
  if (_filterBusy) return;
  // Set before the task starts, so a second press is turned away while the dialog is still
  // loading.
  _filterBusy = true;
  auto alive = _alive;
  // The page and the flag are parameters of the lambda, not captures. Parameters are copied into
  // the coroutine's frame, while captures would live in the lambda object, which is destroyed at
  // the end of this statement, long before the dialog closes.
  spawn(
      [](PcHomePage* page, std::shared_ptr<bool> alive) -> Task<void> {
        auto shown = GridFilterSheetPage::show(*page, alive);
        co_await std::move(shown);
        // The page may have been destroyed while the dialog was open; the shared flag outlives it
        // and tells.
        if (*alive) page->_filterBusy = false;
      }(this, alive),
      "filter-dialog");
}

void PcHomePage::pressCommand(const std::string& key) { controller().onSegmentPressed(key); }

void PcHomePage::pressCustomColumns() {
  auto* stack = layerStackOf(*this);
  // Outside a layer stack there is nowhere to show the sheet, and the press does nothing.
  if (!stack) return;
  ModalSheetSpec spec;
  spec.minDialogWidth = 400;
  spec.maxDialogWidth = 560;
  spec.minPageHeight = 0;
  spec.maxPageHeight = 0.9;
  // A shared pointer of its own for the builder, so building the sheet does not depend on the page
  // still being there.
  auto controller = _controller.get();
  spec.builder = [controller] { return new CustomColumnsSheetPage(controller); };
  // Only its own close button closes it.
  spec.onBarrierTap = [] {};
  spec.onDragClose = [] {};
  spec.accessibleName = tr("自定义列");
  showModalSheet(*stack, std::move(spec));
}

}  // namespace quelt
