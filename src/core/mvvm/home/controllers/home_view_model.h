#pragma once
// The compact home page's state: the machine cards of the current place,
// twenty at a time, their search, the multi-selection and the four toggles
// of the title bar; beside them the data of the report chart. Its start
// step doubles as the reload that the compact scan runs after each stored
// batch.

#include <sigc++/sigc++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/machine_log_dao.h"
#include "core/model/machine_log_model.h"
#include "core/mvvm/main/controllers/compact_screen.h"
#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"

namespace quelt {

class HomeViewModel : public Lifecycle, public std::enable_shared_from_this<HomeViewModel> {
 public:
  static constexpr int kPageSize = 20;
  // Refresh regions.
  static constexpr const char* kMachineList = "MachineList";
  static constexpr const char* kCheckMachineList = "checkMachineList";
  static constexpr const char* kChart = "chart";
  static constexpr const char* kReport = "report";
  // The columns the filter bar offers, in order.
  static const std::vector<std::string>& columnKeys();

  HomeViewModel();

  // --- state
  Observable<bool> isListView{false};
  Observable<bool> isMultipleChoice{false};
  Observable<bool> isSearchVisible{false};
  Observable<bool> isFilterVisible{false};
  Observable<std::vector<MachineLogModel>> machineList;
  Observable<std::vector<std::int64_t>> selectedIds;
  Observable<std::string> searchContent;
  // The number of the last page loaded.
  int pageIndex = 1;
  // The report chart: every row's hash rate in TH/s, ascending, and the
  // five boundaries of those values.
  Observable<std::vector<double>> allPower;
  Observable<std::vector<double>> ranges;
  RefreshRegions regions;
  // A repaint of whatever follows the view model as a whole (the compact
  // settings page's scan button).
  sigc::signal<void()>& signalChanged() { return _changed; }
  // One flag per column key, all on at first; the filter bar sets them.
  bool columnFlag(const std::string& key) const;
  const std::shared_ptr<MachineLogDao>& machineDao() const { return _dao; }

  void attachScreen(std::shared_ptr<CompactScreen> screen) { _screen.attach(std::move(screen)); }
  void detachScreen(const CompactScreen* screen) { _screen.detach(screen); }

  // --- operations
  // The start step: the view model's own access object on the machine
  // table, page 1, the chart, then the whole-model repaint. Rerun by the
  // compact scan after each stored batch and at its end.
  Task<void> doInit();
  // Completes when the first start step has ended.
  Completion<void> initDone() const { return _initDone; }
  // One page: the next one with loadMore, else page 1 in place of the list.
  // The search text is the one given, else the stored one. A load that a
  // newer reload overtook changes nothing and gives no records.
  Task<std::vector<MachineLogModel>> loadData(bool loadMore = false,
                                              std::optional<std::string> searchText = std::nullopt);
  void selectedMachineCard(std::int64_t id, bool selected);
  void showOrHideColumn(const std::string& key, bool value);
  Task<void> getAllPower();
  void getRanges();
  static std::vector<double> calculateRanges(const std::vector<double>& ascending);

  // --- what the page's controls call
  void onFilterToggled(bool on);
  void onSearchToggled(bool on);
  void onMultipleChoiceToggled(bool on);
  void onViewToggled(bool listMode);
  Task<void> onSearch(std::string text);
  void onReachedEnd();    // the card list scrolled to its end
  void onPullRefresh();   // the card list pulled down at its top
  void onFilterChipChanged(const std::string& key, bool value);
  // A command button: an alert naming the label and the chosen cards; no
  // command is sent from this layout.
  void onCommandPressed(const std::string& code, const std::string& labelKey);
  void onCardMenuChosen(const std::string& code, const std::string& labelKey, const std::string& ip);
  void onCardTapped(const MachineLogModel& record);

  void onInit() override;
  void onClose() override;

 private:
  std::shared_ptr<MachineLogDao> _dao;
  std::map<std::string, bool> _columnFlags;
  std::uint64_t _reloadGeneration = 0;
  Completion<void> _initDone;
  CompactScreenSlot _screen;
  sigc::signal<void()> _changed;
};

// "[12, 15]"
std::string bracketedIds(const std::vector<std::int64_t>& ids);

}  // namespace quelt
