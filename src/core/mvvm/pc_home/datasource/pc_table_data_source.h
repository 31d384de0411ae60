#pragma once
// The rows of the fleet grid's current page, built from machine records. The
// fleet controller owns one and loads pages into it; the grid, the CSV export,
// the row copy and the command targets read its rows.

#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/machine_grid_filter_model.h"
#include "core/model/machine_log_model.h"
#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/platform/task.h"

namespace quelt {

class PcTableDataSource {
 public:
  // One page query: page (from 1), search text, page size, filter, sort field,
  // sort direction -> the records of that page. The default runs
  // MachineLogDao.getMachineLogList of the database service on the database
  // thread; tests and benchmarks may put another in its place.
  using PageQuery = backend::PageQuery;

  PcTableDataSource();
  ~PcTableDataSource();
  PcTableDataSource(const PcTableDataSource&) = delete;
  PcTableDataSource& operator=(const PcTableDataSource&) = delete;

  const std::vector<GridRow>& rows() const { return _rows; }
  const std::vector<std::string>& columnOrder() const { return _columnOrder; }
  // Keeps the order for the rows built from now on; the rows already built
  // stay as they are.
  void setColumnOrder(std::vector<std::string> order);

  // Both replace the rows by the page read and notify. When loads overlap,
  // the rows of the one issued last stay, whichever finishes last; a load
  // that was overtaken completes without touching the rows. A failing query
  // fails the call and leaves the rows and the listeners alone.
  Task<void> loadPage(int page, int pageSize, std::string searchText, std::string sortDir,
                      std::optional<std::string> sortField,
                      std::optional<MachineGridFilterModel> filter = std::nullopt);
  Task<void> fetchInitialData(int page, int pageSize, std::optional<MachineGridFilterModel> filter,
                              std::string searchText, std::string sortDir,
                              std::optional<std::string> sortField);
  void cleanData();

  sigc::connection listen(sigc::slot<void()> slot) { return _changed.connect(std::move(slot)); }

  // Loads are numbered as they are issued; the rows are those of the
  // applied one.
  std::uint64_t lastIssuedLoad() const { return _issued; }
  std::uint64_t lastAppliedLoad() const { return _applied; }

  void setPageQuery(PageQuery query) { _query = std::move(query); }

  // Builds the rows of one page from its records (sequence numbers from
  // (page - 1) * pageSize + 1).
  std::vector<GridRow> buildRows(const std::vector<MachineLogModel>& records, int page, int pageSize) const;
  GridRow _buildGridRow(const MachineLogModel& record, std::int64_t sequence,
                        const std::optional<std::int64_t>& tempUnit, bool tempUnitBroken) const;

  static std::string formatElapsedForDisplay(const nlohmann::json& value);
  static std::optional<std::int64_t> tryParseIpv4ToInt(const std::string& text);

  // The temperature cell of one stored text for a temperature unit (none is
  // Celsius).
  static std::string temperatureCell(const std::optional<std::string>& stored,
                                     const std::optional<std::int64_t>& unit);
  static std::string workModeCell(const MachineLogModel& record, bool* hasValue);
  static std::string poolCell(const MachineLogModel& record);
  static std::string protocolCell(const std::optional<std::string>& ipProtocol);
  static std::string formatLocalTime(std::int64_t epochMs);

 private:
  Task<void> load(int page, int pageSize, std::string searchText, std::string sortDir,
                  std::optional<std::string> sortField, std::optional<MachineGridFilterModel> filter,
                  bool logCount);

  std::vector<GridRow> _rows;
  std::vector<std::string> _columnOrder;
  sigc::signal<void()> _changed;
  PageQuery _query;
  std::uint64_t _issued = 0;
  std::uint64_t _applied = 0;
  // Loads in flight check this after their wait: a data source destroyed
  // meanwhile is never touched.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quelt
