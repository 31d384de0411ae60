// Grid columns and the grid query (filter, chips, search, paging, sort) of the
// fleet controller.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/bounded_json.h"
#include "core/utils/grid_columns.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

// A linear search, which suits the short key lists used here.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

using backend::trim;

std::string joined(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Ties together the names of one filter group: listKey for the option maps and query results,
// chipKey for the chips. The member pointer lets the same loop work on the draft or the active
// filter.
struct FilterGroup {
  const char* listKey;
  const char* chipKey;
  MachineGridFilterModel::List MachineGridFilterModel::*member;
};

// The nine groups the operator can set, in the order of the chips.
const std::vector<FilterGroup>& filterGroups() {
  // Built once, on first use. A group added here also needs a title in activeFilterChips, unless
  // it gets a branch of its own there.
  static const std::vector<FilterGroup> groups = {
      {"cpus", "cpu", &MachineGridFilterModel::cpus},
      {"workStates", "workState", &MachineGridFilterModel::workStates},
      {"softoffs", "softoff", &MachineGridFilterModel::softoffs},
      {"machineTypes", "machineType", &MachineGridFilterModel::machineTypes},
      {"types", "type", &MachineGridFilterModel::types},
      {"workModes", "workMode", &MachineGridFilterModel::workModes},
      {"protocols", "protocol", &MachineGridFilterModel::protocols},
      {"workers", "worker", &MachineGridFilterModel::workers},
      {"vers", "ver", &MachineGridFilterModel::vers},
  };
  return groups;
}

}  // namespace

// ---------------------------------------------------------------------------
// Columns

void PcHomeController::_loadColumnState() {
  // _columnProperties must be filled before this runs, because sanitizeColumnOrder drops any key
  // it does not find there. A repaired order is not stored from here; syncColumnOrderFromGrid
  // writes it after a later change in the grid.
  const auto defaults = backend::initialColumnOrder();
  auto stored = backend::getStringList("columnOrderKey");
  if (!stored) {
    _columnOrder = defaults;
    backend::setStringList("columnOrderKey", _columnOrder);
  } else {
    auto order = *stored;
    // The old "status" column gives way to two columns in the same place: id, status, ip becomes
    // id, workState, softoff, ip. A successor that is already in the list stays where it is.
    auto status = std::find(order.begin(), order.end(), "status");
    if (status != order.end()) {
      const auto a = static_cast<std::size_t>(status - order.begin());
      order.erase(status);
      if (!contains(order, "workState"))
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(a), "workState");
      if (!contains(order, "softoff"))
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(a + 1, order.size())), "softoff");
    }
    // Columns absent from the stored order are slipped in at their default position instead of at
    // the end. With defaults a, b, c and a stored c, a, the missing b goes to index 1 and gives c,
    // b, a.
    for (std::size_t i = 0; i < defaults.size(); ++i) {
      if (contains(order, defaults[i])) continue;
      if (i <= order.size())
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(i), defaults[i]);
      else
        order.push_back(defaults[i]);
    }
    _columnOrder = std::move(order);
  }
  sanitizeColumnOrder();
  if (auto frozen = backend::getStringList("frozenColumnKey"))
    _frozenColumns = std::set<std::string>(frozen->begin(), frozen->end());
  // Needed although sanitizeColumnOrder does the same, because that call ran before the stored
  // frozen columns were read.
  _frozenColumns.erase("status");
  _dataSource.setColumnOrder(_columnOrder);
}

void PcHomeController::_loadCustomColumns() {
  // A first run stores the defaults at once. An unreadable value is replaced in memory only, and
  // the stored text stays until the next change of the columns.
  auto text = backend::getString("customColumnKey");
  if (!text) {
    _customColumns = CustomColumnsModel{};
    backend::setString("customColumnKey", _customColumns.toJson().dump());
    return;
  }
  try {
    _customColumns = CustomColumnsModel::fromJson(parseBoundedJson(*text));
  } catch (const std::exception& e) {
    // An unreadable stored value falls back to the defaults rather than
    // leaving the grid without a visibility model.
    logger().warning(std::string("customColumnKey 解析失败, 使用默认列配置: ") + e.what());
    _customColumns = CustomColumnsModel{};
  }
}

// Leaves each known key in the order exactly once. The first pass drops unknown keys and later
// duplicates; the second appends default columns that are still missing. With id and ip known, the
// order ip, x, ip becomes ip, id.
void PcHomeController::sanitizeColumnOrder() {
  std::vector<std::string> out;
  for (const auto& key : _columnOrder)
    if (_columnProperties.count(key) && !contains(out, key)) out.push_back(key);
  for (const auto& key : backend::initialColumnOrder())
    if (_columnProperties.count(key) && !contains(out, key)) out.push_back(key);
  _frozenColumns.erase("status");
  _columnOrder = std::move(out);
}

// Fixed titles are returned untranslated, without a suffix. The temperature suffix uses the unit
// text last set by refreshDataSource, so the headings follow the setting after a refresh. An
// unknown key gives "None".
std::string PcHomeController::getColumnName(const std::string& key) const {
  const auto* column = findGridColumn(key);
  if (!column) return "None";
  if (column->fixedTitle) return std::string(column->title);
  std::string title = lookupText(std::string(column->title));
  if (column->suffix == GridColumnDef::Suffix::tempUnit) title += "(" + _tempUnitText + ")";
  if (column->suffix == GridColumnDef::Suffix::terahash) title += "(T)";
  return title;
}

// Unknown keys and columns without a flag count as visible. A column marked never stays hidden
// whatever the operator's settings say; otherwise the flag points at the matching field of the
// custom columns model.
bool PcHomeController::getColumnVisibility(const std::string& key) const {
  const auto* column = findGridColumn(key);
  if (!column) return true;
  if (column->never) return false;
  return column->flag ? _customColumns.*(column->flag) : true;
}

std::vector<GridColumnSpec> PcHomeController::gridColumns() const {
  std::vector<GridColumnSpec> out;
  // The checkbox column is made here and is not part of _columnOrder, which is why
  // syncColumnOrderFromGrid has to leave it out when it reads the grid back.
  GridColumnSpec select;
  select.field = "select";
  select.width = select.minWidth = 56;
  select.draggable = false;
  select.frozenStart = true;
  select.rowChecks = true;
  out.push_back(select);

  // Works on a copy, so adding the sequence column does not alter the stored order. It goes right
  // after id, or to the front when there is no id.
  auto order = _columnOrder;
  if (!contains(order, "sequence")) {
    auto id = std::find(order.begin(), order.end(), "id");
    order.insert(id == order.end() ? order.begin() : id + 1, "sequence");
  }
  for (const auto& key : order) {
    if (!getColumnVisibility(key)) continue;
    GridColumnSpec c;
    c.field = key;
    c.title = getColumnName(key);
    auto prop = _columnProperties.find(key);
    // A column without properties is treated as sortable and 100 wide. The menu follows the same
    // switch, so a column that cannot be sorted has no menu either.
    c.sortable = prop == _columnProperties.end() ? true : prop->second.allowSorting;
    c.width = c.minWidth = prop == _columnProperties.end() ? 100 : prop->second.minWidth;
    c.menu = c.sortable;
    c.frozenStart = _frozenColumns.count(key) > 0;
    // The mark is derived from the controller's own sort state, so a rebuilt grid shows the sort
    // that the loaded rows were asked for.
    if (c.sortable && _sortField && *_sortField == key)
      c.sortMark = _sortDir == "desc" ? SortMark::descending : SortMark::ascending;
    if (const auto* column = findGridColumn(key)) {
      c.kind = column->kind;
      c.display = column->display;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Waits for the next frame so that the grid has had a chance to take in the new rows. By then the
// controller or the view may be gone, so the life token is tested before any member is touched,
// then the screen and its mounting.
void PcHomeController::scheduleGridColumnWidthFit() {
  runAfterNextFrame([this, life = _life] {
    if (life.isCancelled()) return;
    auto screen = _screen.lock();
    if (!screen || !screen->viewContextMounted()) return;
    fitColumnWidthsToContent();
    reSelectGridRows();
  });
}

// Does nothing without a grid, a screen or loaded rows. The measure covers the rows now in the
// data source, so widths can differ from page to page.
void PcHomeController::fitColumnWidthsToContent() {
  auto screen = _screen.lock();
  if (!_gridStateManager || _dataSource.rows().empty() || !screen) return;
  auto grid = _gridStateManager;
  // gridColumns describes what the grid should hold, while the live grid may still hold an earlier
  // set. Fields it does not have are skipped.
  std::set<std::string> live;
  for (const auto& c : grid->columns()) live.insert(c.field);
  for (const auto& col : gridColumns()) {
    if (!live.count(col.field)) continue;
    if (col.field == "select") {
      grid->setColumnWidth("select", 56);
      continue;
    }
    if (col.field == "ip") {
      grid->setColumnWidth("ip", 135);
      continue;
    }
    // Starts from the heading's width, so a column of short or empty values still fits its title.
    double m = screen->measureText(col.title, GridTextStyle::header);
    for (const auto& row : _dataSource.rows()) {
      auto it = row.find(col.field);
      // The text is formed by the column's display kind, so that what is measured is the formatted
      // or translated value and not the raw one. Missing and null values measure as empty text,
      // and a lookup value that is not a string does too.
      std::string text;
      if (it != row.end()) {
        if (col.display == GridColumnDef::Display::elapsed)
          text = PcTableDataSource::formatElapsedForDisplay(*it);
        else if (col.display == GridColumnDef::Display::lookup)
          text = it->is_string() ? lookupText(it->get<std::string>()) : "";
        else
          text = it->is_string() ? it->get<std::string>() : (it->is_null() ? "" : it->dump());
      }
      m = std::max(m, screen->measureText(text, GridTextStyle::cell));
    }
    // Sortable columns get more extra room than the others. A widest text of 120 in a sortable
    // column with a minimum of 80 gives 184.
    const double p = col.sortable ? 64 : 40;
    auto prop = _columnProperties.find(col.field);
    const double minWidth = prop == _columnProperties.end() ? 80 : prop->second.minWidth;
    // The upper limit is 560, or the column's own minimum if that is larger. std::clamp requires
    // that the lower bound does not exceed the upper one, so the limit has to be raised along with
    // the minimum.
    grid->setColumnWidth(col.field, std::clamp(m + p, minWidth, std::max(minWidth, 560.0)));
  }
  try {
    grid->notifyListeners();
  } catch (...) {
    // The widths are set; the grid shows them at its next repaint.
    logCaughtError("fitColumnWidthsToContent");
  }
}

void PcHomeController::syncColumnOrderFromGrid() {
  if (!_gridStateManager) return;
  const auto cols = _gridStateManager->columns();
  // Collected side by side, start, unfrozen, then end, so the list follows the frozen groups
  // rather than the raw order of the grid's column list.
  std::vector<std::string> displayed;
  for (auto side : {FrozenSide::start, FrozenSide::none, FrozenSide::end})
    for (const auto& c : cols)
      if (c.frozen == side && c.field != "select") displayed.push_back(c.field);
  std::vector<std::string> visible;
  for (const auto& k : _columnOrder)
    if (getColumnVisibility(k)) visible.push_back(k);
  std::set<std::string> dset(displayed.begin(), displayed.end());
  std::set<std::string> vset(visible.begin(), visible.end());
  // The grid's order is accepted only if it holds exactly the visible columns, without duplicates.
  // A grid that lags behind a visibility change is ignored, and the equal sizes keep
  // displayed[next++] below within range.
  if (dset.size() != displayed.size() || displayed.size() != visible.size() || dset != vset) return;
  std::size_t next = 0;
  std::vector<std::string> order;
  // Hidden columns keep their slots while the visible slots are refilled in displayed order. With
  // id, h, ip, ver where h is hidden, and ip, id, ver displayed, the result is ip, h, id, ver.
  for (const auto& k : _columnOrder) order.push_back(getColumnVisibility(k) ? displayed[next++] : k);
  _columnOrder = std::move(order);
  sanitizeColumnOrder();
  backend::setStringList("columnOrderKey", _columnOrder);
  _dataSource.setColumnOrder(_columnOrder);
  // Rebuilt from the grid rather than adjusted, so unfreezing a column takes effect as well as
  // freezing one.
  _frozenColumns.clear();
  for (const auto& c : cols)
    if (c.frozen == FrozenSide::start && c.field != "select") _frozenColumns.insert(c.field);
  backend::setStringList("frozenColumnKey",
                         std::vector<std::string>(_frozenColumns.begin(), _frozenColumns.end()));
}

void PcHomeController::onChangeCustomColumns(const CustomColumnsModel& model) {
  // The whole model is replaced and stored, so the caller must pass a complete set of flags and
  // not just the changed ones.
  _customColumns = model;
  backend::setString("customColumnKey", _customColumns.toJson().dump());
  _regions.update({"pc_home", "data_table", "custom_columns_dialog", "data_pager"});
}

void PcHomeController::bumpGridForLocale() {
  // Titles are translated at the moment getColumnName runs, so after a change of language the
  // table has to be drawn again to pick up new headings.
  ++_gridRebuildCounter;
  _regions.update({"data_table"});
}

// ---------------------------------------------------------------------------
// Filter, search, paging, sort

bool PcHomeController::_shouldSkipUserDbQuery(const std::string& operation) {
  // Callers ask this before they change page, sort, filter or selection. A query refused during a
  // scan then leaves that state as it was, still matching the rows on display.
  if (!_scan.isScanning().get()) return false;
  logger().info("[scan-db] 扫描进行中，跳过用户触发的 DB 查询: " + operation);
  return true;
}

Task<void> PcHomeController::_commitGridFilter(MachineGridFilterModel filter,
                                               std::optional<std::string> logMessage) {
  if (_shouldSkipUserDbQuery("commitGridFilter")) co_return;
  // The draft is set along with the active filter, so the filter page next shows what is applied.
  // The filter is taken by value, which matters because applyDraftGridFilter passes in the very
  // draft that is overwritten here.
  _activeGridFilter = filter;
  _draftGridFilter = filter;
  _cacheActiveGridFilter();
  // The selection is cleared and the page set back to 1 because the new filter may exclude the
  // chosen rows or leave fewer pages. The search text stays in force.
  _clearSelection();
  _currentPage = 1;
  if (logMessage) logger().info(*logMessage);
  auto reload = _reloadFirstPage(_searchInput.get(), {"segment_button", "grid_filter"});
  co_await std::move(reload);
}

Task<void> PcHomeController::applyDraftGridFilter() {
  return _commitGridFilter(_draftGridFilter, "应用筛选条件: " + _draftGridFilter.toJson().dump());
}

Task<void> PcHomeController::clearAllGridFilters() {
  // An empty model clears the nine groups but not the search text, which clearSearchFilter
  // handles.
  return _commitGridFilter(MachineGridFilterModel{}, "清空筛选条件");
}

// Changes the draft alone, so the table stays as it is until applyDraftGridFilter. Selecting a
// value twice adds it once, removing an absent one has no effect, and an unknown group is ignored.
void PcHomeController::toggleDraftFilterOption(const std::string& groupKey, const std::string& value,
                                               bool selected) {
  for (const auto& g : filterGroups()) {
    if (groupKey != g.listKey) continue;
    auto& list = _draftGridFilter.*(g.member);
    auto it = std::find(list.begin(), list.end(), value);
    if (selected && it == list.end()) list.push_back(value);
    if (!selected && it != list.end()) list.erase(it);
    return;
  }
}

Task<void> PcHomeController::removeActiveFilterChip(const std::string& chipKey) {
  auto life = _life;
  if (chipKey == "search") {
    auto searchCleared = guarded(clearSearchFilter(), life);
    co_await searchCleared;
    co_return;
  }
  for (const auto& g : filterGroups()) {
    if (chipKey != g.chipKey) continue;
    // Starts from the active filter, not the draft, so just this group changes. The commit then
    // copies the result over the draft, which drops any choices that had not been applied.
    auto copy = _activeGridFilter;
    (copy.*(g.member)).clear();
    auto filterCommitted = guarded(_commitGridFilter(std::move(copy)), life);
    co_await filterCommitted;
    co_return;
  }
}

// The search chip comes first, then one chip per group that has values, in the order of
// filterGroups. The keys given out here are the ones removeActiveFilterChip expects back.
std::vector<std::pair<std::string, std::string>> PcHomeController::activeFilterChips() const {
  std::vector<std::pair<std::string, std::string>> chips;
  const auto search = trim(_searchInput.get());
  if (!search.empty()) chips.emplace_back("search", lookupText("搜索IP") + ": " + search);
  for (const auto& g : filterGroups()) {
    const auto& values = _activeGridFilter.*(g.member);
    if (values.empty()) continue;
    const std::string key = g.chipKey;
    std::string text;
    if (key == "cpu") {
      text = "CPU: " + joined(values, ", ");
    } else if (key == "softoff") {
      text = "Softoff: " + joined(values, ", ");
    } else if (key == "machineType") {
      std::vector<std::string> shown;
      // Machine types are lookup keys, so each value is translated before joining. The other
      // groups show their values as stored.
      for (const auto& v : values) shown.push_back(lookupText(v));
      text = lookupText("机器类型") + ": " + joined(shown, ", ");
    } else {
      static const std::map<std::string, std::string> titles = {
          {"workState", "工作状态"}, {"type", "类型"},     {"workMode", "工作模式"},
          {"protocol", "协议"},      {"worker", "矿工号"}, {"ver", "固件版本"}};
      // at() throws for a key without a title, so the map must cover each group that has no branch
      // above.
      text = lookupText(titles.at(key)) + ": " + joined(values, ", ");
    }
    chips.emplace_back(key, text);
  }
  return chips;
}

std::string PcHomeController::filterButtonText() const {
  const int n = activeGridFilterCount();
  if (n < 1) return lookupText("筛选");
  return lookupText("筛选") + "(" + std::to_string(n) + ")";
}

Task<void> PcHomeController::loadGridFilterOptions() {
  auto life = _life;
  // Used both when a scan blocks the query and when loading fails, so the filter page shows empty
  // lists rather than options from an earlier search.
  auto clearAll = [this] {
    for (const auto& g : filterGroups()) {
      _filterOptions[g.listKey].clear();
      _filterOptionCounts[g.listKey].clear();
    }
  };
  if (_shouldSkipUserDbQuery("loadGridFilterOptions")) {
    clearAll();
    co_return;
  }
  try {
    // Read once, so the options and their counts belong to the same search text even if the input
    // changes between the two queries.
    const std::string search = _searchInput.get();
    auto distinctOptions = guarded(_backend->getDistinctGridFilterOptions(search), life);
    auto distinct = co_await distinctOptions;
    auto optionCounts = guarded(_backend->getGridFilterOptionCounts(search), life);
    auto counts = co_await optionCounts;
    // The stored lists are replaced only after both queries have answered. A group that is absent
    // from an answer or has the wrong shape ends up empty, and single entries of the wrong type
    // are skipped.
    for (const auto& g : filterGroups()) {
      auto& list = _filterOptions[g.listKey];
      list.clear();
      if (distinct.is_object() && distinct.contains(g.listKey) && distinct[g.listKey].is_array())
        for (const auto& v : distinct[g.listKey])
          if (v.is_string()) list.push_back(v.get<std::string>());
      auto& map = _filterOptionCounts[g.listKey];
      map.clear();
      if (counts.is_object() && counts.contains(g.listKey) && counts[g.listKey].is_object())
        for (auto it = counts[g.listKey].begin(); it != counts[g.listKey].end(); ++it)
          if (it->is_number_integer()) map[it.key()] = it->get<std::int64_t>();
    }
    logger().info(fmt::format(
        "加载筛选候选项成功: workState={}, softoff={}, machineType={}, type={}, cpu={}, workMode={}, "
        "protocol={}, "
        "worker={}, ver={}",
        _filterOptions["workStates"].size(), _filterOptions["softoffs"].size(),
        _filterOptions["machineTypes"].size(), _filterOptions["types"].size(), _filterOptions["cpus"].size(),
        _filterOptions["workModes"].size(), _filterOptions["protocols"].size(), _filterOptions["workers"].size(),
        _filterOptions["vers"].size()));
  } catch (const std::exception& e) {
    // Comes before clearAll, so cancellation is handled before the controller's members are
    // touched again.
    passCancellation(life);
    logger().info(std::string("加载筛选候选项失败: ") + e.what());
    clearAll();
  }
}

Task<void> PcHomeController::onSubmitted(std::string text) {
  if (_shouldSkipUserDbQuery("onSubmitted")) co_return;
  logger().info("点击了搜索框的提交 " + text);
  _clearSelection();
  _currentPage = 1;
  auto reload = _reloadFirstPage(text, {"pc_home", "segment_button", "grid_filter"});
  co_await std::move(reload);
}

Task<void> PcHomeController::clearSearchFilter() {
  if (_shouldSkipUserDbQuery("clearSearchFilter")) co_return;
  // A blank search has nothing to undo, so the input areas are redrawn without a query and the
  // selection is kept.
  if (trim(_searchInput.get()).empty()) {
    _regions.update({"grid_filter", "home_search"});
    co_return;
  }
  _searchInput.set(std::string());
  _clearSelection();
  _currentPage = 1;
  auto reload = _reloadFirstPage("", {"segment_button", "grid_filter"});
  co_await std::move(reload);
}

// Shared by filter and search changes. It does not touch _currentPage or the selection, so callers
// must set the page to 1 and clear the selection first. The grid is synced after both the rows and
// the count have arrived, so the pager and the table change together.
Task<void> PcHomeController::_reloadFirstPage(std::string searchText, std::vector<std::string> regionIds) {
  auto life = _life;
  auto page =
      guarded(_dataSource.loadPage(1, _rowsPerPage, searchText, _sortDir, _sortField, _activeGridFilter), life);
  co_await page;
  auto counted = _loadCount(searchText);
  co_await std::move(counted);
  _syncGridAfterLoadPage(std::move(regionIds));
  scheduleGridColumnWidthFit();
}

Task<void> PcHomeController::onSorted(std::string columnKey, SortMark mark) {
  auto life = _life;
  if (_shouldSkipUserDbQuery("onSorted")) co_return;
  // Removing the sort also puts the direction back to "asc", so no old direction is left behind
  // without a field.
  if (mark == SortMark::none) {
    _sortField.reset();
    _sortDir = "asc";
  } else {
    _sortField = columnKey;
    _sortDir = mark == SortMark::descending ? "desc" : "asc";
  }
  logger().info("列排序变更: field=" + _sortField.value_or("null") + " dir=" + _sortDir);
  // Sorting moves rows between pages, so the view returns to the first one. The number of rows
  // does not change, so no count is loaded.
  _currentPage = 1;
  try {
    auto sortedPageLoaded = guarded(
        _dataSource.loadPage(1, _rowsPerPage, _searchInput.get(), _sortDir, _sortField, _activeGridFilter), life);
    co_await sortedPageLoaded;
    _syncGridAfterLoadPage();
  } catch (const std::exception& e) {
    passCancellation(life);
    logger().error("列排序加载失败: field=" + _sortField.value_or("null") + " dir=" + _sortDir +
                   " error=" + e.what());
  }
}

Task<void> PcHomeController::onPageNavigationEnd(int pageIndex) {
  auto life = _life;
  if (_shouldSkipUserDbQuery("onPageNavigationEnd")) co_return;
  // The pager counts from 0 and the query from 1, so index 0 loads page 1.
  const int page = pageIndex + 1;
  logger().info(fmt::format("跳转到了End  {}", page));
  _currentPage = page;
  auto pageLoaded = guarded(
      _dataSource.loadPage(_currentPage, _rowsPerPage, _searchInput.get(), _sortDir, _sortField, _activeGridFilter),
      life);
  co_await pageLoaded;
  _syncGridAfterLoadPage();
}

Task<void> PcHomeController::changeRowsPerPage(int size) {
  auto life = _life;
  _rowsPerPage = size;
  // Page numbers mean something else once the size changes: row 41 is on page 3 at 20 rows but on
  // page 1 at 50. fetchInitialData takes the filter before the search text and the sort, while
  // loadPage takes it last.
  _currentPage = 1;
  auto resizedPageLoaded = guarded(
      _dataSource.fetchInitialData(1, size, _activeGridFilter, _searchInput.get(), _sortDir, _sortField), life);
  co_await resizedPageLoaded;
  _syncGridAfterLoadPage({"pc_home", "segment_button"});
  scheduleGridColumnWidthFit();
}

double PcHomeController::calculatePageCount() const {
  // An empty table still counts as one page, and the test also avoids dividing by zero. Otherwise
  // a partly filled page counts in full: 101 rows at 50 per page give 3.
  if (_dataCount == 0 || _rowsPerPage == 0) return 1;
  return std::ceil(static_cast<double>(_dataCount) / _rowsPerPage);
}

Task<void> PcHomeController::refreshDataSource() {
  auto life = _life;
  logger().info(fmt::format("触发刷新数据源  pageIndex = {}, _rowsPerPage = {}  ", _currentPage, _rowsPerPage));
  // A missing setting counts as Celsius, like the value 1; other values give Fahrenheit. The text
  // is updated before the reload, so headings built afterwards use the new unit. Unlike a change
  // of page size, a refresh stays on the current page.
  auto unit = backend::getInt("tempUnitKey");
  _tempUnitText = (!unit || *unit == 1) ? " °C " : " °F ";
  auto pageReloaded = guarded(_dataSource.fetchInitialData(_currentPage, _rowsPerPage, _activeGridFilter,
                                                 _searchInput.get(), _sortDir, _sortField),
                     life);
  co_await pageReloaded;
  _syncGridAfterLoadPage({"pc_home"});
  scheduleGridColumnWidthFit();
}

}  // namespace quelt
