/*
 * Drives the home page: it loads machine records page by page into the shown list, keeps the
 * search text, the selection and the column flags, and prepares the chart's values. onInit starts
 * a detached task that opens the table, loads page 1 and then the chart. Later searches, refreshes
 * and further pages go through loadData, where a generation counter discards results that a newer
 * reload has overtaken. Changed values are followed by an update of the regions that show them.
 */
#include "core/mvvm/home/controllers/home_view_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/hi_db_manager.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/report/controllers/report_chart.h"
#include "core/service/db_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"

namespace quelt {

std::string bracketedIds(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

const std::vector<std::string>& HomeViewModel::columnKeys() {
  static const std::vector<std::string> keys = {
      "DNA_FIELD",   "ELAPSED_FIELD", "THSAV_FIELD", "TEMP_FIELD",     "TMAX_FIELD",
      "TAVG_FIELD",  "FANR_FIELD",    "FANSTATUS_FIELD", "TYPE_FIELD", "MAXCHIPT_FIELD",
      "VER_FIELD",   "SCANTIME_FIELD", "PS_FIELD",   "WORKMODE_FIELD", "BOOTBY_FIELD"};
  return keys;
}

HomeViewModel::HomeViewModel() {
  // The key set is fixed here with every column shown; showOrHideColumn changes existing keys and
  // adds none.
  for (const auto& k : columnKeys()) _columnFlags[k] = true;
}

bool HomeViewModel::columnFlag(const std::string& key) const {
  auto it = _columnFlags.find(key);
  // An unknown key counts as hidden.
  return it != _columnFlags.end() && it->second;
}

namespace {
// Keeps the view model alive while a detached load runs (it is owned by the
// registry, or by a test).
std::shared_ptr<HomeViewModel> held(HomeViewModel* self) {
  // Gives null when no shared_ptr owns the view model; its owner must then outlive the load.
  return self->weak_from_this().lock();
}
}  // namespace

void HomeViewModel::onInit() {
  auto done = _initDone;
  // The lambda captures nothing on purpose: captures live in the lambda object, which is gone once
  // onInit returns, while parameters are kept in the coroutine's frame. The unnamed shared_ptr
  // parameter thus keeps the view model alive across suspensions.
  auto start = [](HomeViewModel* self, std::shared_ptr<HomeViewModel>, Completion<void> done) -> Task<void> {
    try {
      co_await self->doInit();
    } catch (const std::exception& e) {
      logger().error(std::string("Home[初始化]出现异常 ") + e.what());
    }
    // Reached after a failed start too, so whoever waits for the completion is not left hanging.
    done.complete();
  };
  spawn(start(this, held(this), done), "home-init");
}

void HomeViewModel::onClose() { _changed.clear(); }

Task<void> HomeViewModel::doInit() {
  if (!_dao) {
    auto manager = co_await HiDBManager::instance(DbService::kDatabaseName);
    // Tested again because the table may have been set while this coroutine was suspended; the one
    // already there wins.
    if (!_dao) _dao = std::make_shared<MachineLogDao>(manager, MachineLogDao::kDefaultTable);
  }
  // The end-of-list listener is the page's: its list calls onReachedEnd.
  co_await loadData();
  // Reloaded at every start, so an emptied table empties the chart too.
  try {
    // The ranges are worked out from allPower, so the query must finish first. With its own try
    // block, a chart failure still lets the start finish and signal.
    co_await getAllPower();
    getRanges();
  } catch (const std::exception& e) {
    logger().error(std::string("Home 图表数据加载出现异常 ") + e.what());
  }
  regions.update({kChart, kReport});
  _changed.emit();
  logger().info("Home[初始化]完毕");
}

// A reload goes back to page 1 and opens a new generation; loading more asks for the next page
// within the current one. With pages 1 and 2 shown, an empty page 3 sets pageIndex back to 2, so
// the next attempt asks for page 3 again.
Task<std::vector<MachineLogModel>> HomeViewModel::loadData(bool loadMore, std::optional<std::string> searchText) {
  if (loadMore) {
    ++pageIndex;
    logger().info(fmt::format("HomeController loadData  加载更多  pageIndex = {}", pageIndex));
  } else {
    pageIndex = 1;
    ++_reloadGeneration;
    logger().info(fmt::format("HomeController loadData  刷新  pageIndex = {}", pageIndex));
  }
  // Copied before the query suspends, because a reload meanwhile changes the members.
  const std::uint64_t generation = _reloadGeneration;
  const int page = pageIndex;
  // A text that is passed in wins over the stored one, even when it is empty.
  const std::string text = searchText ? *searchText : searchContent.get();
  std::vector<MachineLogModel> list;
  std::string problem;
  try {
    // Thrown inside the try block so that a missing table ends like a failed query: logged, with
    // an empty result.
    if (!_dao) throw std::runtime_error("the machine table is not open yet");
    auto query = _dao->getMachineLogList(page, text, std::nullopt, kPageSize);
    list = co_await std::move(query);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // Checked before the error, so an overtaken load leaves pageIndex alone even if it failed: the
  // newer reload has already set it.
  if (generation != _reloadGeneration) {
    // A newer reload began meanwhile: its page 1 replaces the list, and this
    // page must not land beside it.
    logger().info(fmt::format("HomeController loadData 已被新的刷新取代, 丢弃 pageIndex = {}", page));
    co_return std::vector<MachineLogModel>{};
  }
  if (!problem.empty()) {
    logger().error("HomeController loadData 出现异常 " + problem);
    if (loadMore) --pageIndex;
    co_return std::vector<MachineLogModel>{};
  }
  logger().info(fmt::format("pageIndex = {} 查询到的数据量: {}", page, list.size()));
  if (list.empty()) --pageIndex;
  machineList.update([&](std::vector<MachineLogModel>& shown) {
    // Cleared only after a successful query, so a failed reload leaves the old rows on show.
    if (!loadMore) shown.clear();
    shown.insert(shown.end(), list.begin(), list.end());
  });
  regions.update({kMachineList, kChart, kReport});
  co_return list;
}

void HomeViewModel::selectedMachineCard(std::int64_t id, bool selected) {
  logger().info(fmt::format(" selectedMachineCard 当前复选框: {} 值: {}", id, selected ? "true" : "false"));
  selectedIds.update([&](std::vector<std::int64_t>& ids) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (selected) {
      // Selecting an id twice keeps one entry, and the list stays in the order of selection.
      if (it == ids.end()) ids.push_back(id);
    } else if (it != ids.end()) {
      ids.erase(it);
    }
  });
  logger().info(" selectedMachineCard 当前已选择: " + bracketedIds(selectedIds.get()));
  regions.update({kCheckMachineList});
}

void HomeViewModel::showOrHideColumn(const std::string& key, bool value) {
  auto it = _columnFlags.find(key);
  if (it != _columnFlags.end()) it->second = value;
  regions.update({kMachineList});
}

// The values are replaced once the query is back, so a chart that is shown
// never flickers through an empty list between two reloads.
Task<void> HomeViewModel::getAllPower() {
  if (!_dao) {
    allPower.set({});
    co_return;
  }
  auto query = _dao->getAllPowerThsAsc();
  // A failed query throws here, before the set, and the former values stay.
  auto values = co_await std::move(query);
  allPower.set(std::move(values));
}

void HomeViewModel::getRanges() { ranges.set(calculateRanges(allPower.get())); }

std::vector<double> HomeViewModel::calculateRanges(const std::vector<double>& ascending) {
  // The qualifier picks the free function; the bare name would find this method and recurse
  // without end.
  return quelt::calculateRanges(ascending);
}

// --- controls ----------------------------------------------------------------

void HomeViewModel::onFilterToggled(bool on) {
  logger().info(std::string(on ? "[打开]" : "[关闭]") + " 过滤栏");
  isFilterVisible.set(on);
}

void HomeViewModel::onSearchToggled(bool on) {
  logger().info(std::string(on ? "[打开]" : "[关闭]") + "搜索栏");
  bool searched = false;
  if (!on) {
    // Noted before the text is cleared, so closing an unused search bar causes no reload. The
    // reload below passes no text and therefore reads the emptied searchContent.
    searched = !searchContent.get().empty();
    searchContent.set("");
  }
  isSearchVisible.set(on);
  // The list showed the search's result; without the bar it shows all again.
  if (searched) spawn([](HomeViewModel* self, std::shared_ptr<HomeViewModel>) -> Task<void> { co_await self->loadData(); }(this, held(this)),
                        "home-search-closed");
}

void HomeViewModel::onMultipleChoiceToggled(bool on) {
  logger().info(std::string(on ? "[开启]" : "[关闭]") + "多选按钮 " + (on ? "" : "- 清理复选框的值"));
  isMultipleChoice.set(on);
  // Leaving multiple choice drops the selection, so no hidden ids remain chosen.
  if (!on) selectedIds.set({});
  regions.update({kCheckMachineList});
}

void HomeViewModel::onViewToggled(bool listMode) {
  logger().info(std::string(listMode ? "[列表]" : "[卡片]") + "视图 每次切换会清理复选框的值");
  selectedIds.set({});
  isListView.set(listMode);
  isFilterVisible.set(false);
  regions.update({kMachineList, kCheckMachineList});
}

Task<void> HomeViewModel::onSearch(std::string text) {
  const std::string trimmed = HiUtils::trim(text);
  logger().info("搜索内容: " + trimmed);
  // Stored as well as passed on: further pages and pull refreshes read searchContent and so stay
  // within this search.
  searchContent.set(trimmed);
  co_await loadData(false, trimmed);
  logger().info("搜索内容: " + trimmed + " 搜索完毕");
}

void HomeViewModel::onReachedEnd() {
  // The held pointer is passed as a parameter for the same reason as in onInit. loadData catches
  // query failures itself, so no try block is needed for them.
  spawn([](HomeViewModel* self, std::shared_ptr<HomeViewModel>) -> Task<void> { co_await self->loadData(true); }(this, held(this)),
        "home-load-more");
}

void HomeViewModel::onPullRefresh() {
  spawn([](HomeViewModel* self, std::shared_ptr<HomeViewModel>) -> Task<void> { co_await self->loadData(); }(this, held(this)),
        "home-pull-refresh");
}

void HomeViewModel::onFilterChipChanged(const std::string& key, bool value) {
  logger().info("要展示的列发生变化了: " + key + "  " + (value ? "true" : "false") + " ");
  showOrHideColumn(key, value);
}

void HomeViewModel::onCommandPressed(const std::string& code, const std::string& labelKey) {
  logger().info("点击按钮: " + code + ", value: " + labelKey);
  _screen.get().alert(lookupText(labelKey), "当前已经选择的Card : " + bracketedIds(selectedIds.get()));
}

void HomeViewModel::onCardMenuChosen(const std::string& code, const std::string& labelKey, const std::string& ip) {
  logger().info("卡片的[" + code + "][" + labelKey + "]点击 " + ip);
}

void HomeViewModel::onCardTapped(const MachineLogModel& record) {
  // A record without an id is logged as "null" and still handed to the detail page.
  logger().info("卡片的普通点击  " + (record.id ? std::to_string(*record.id) : std::string("null")));
  _screen.get().pushDetail(record);
}

}  // namespace quelt
