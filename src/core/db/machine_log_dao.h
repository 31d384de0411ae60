#pragma once
// `tb_machine_log`: one row per machine (per DNA) with the values of the
// machine record. Every operation runs its statements on the database thread
// and resumes the caller on the main loop. Every value from a record, the
// operator or a setting is a bound parameter; only the table name, column
// names and fixed fragments are statement text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/hi_db_manager.h"
#include "core/model/machine_grid_filter_model.h"
#include "core/model/machine_log_model.h"
#include "core/platform/task.h"

namespace quelt {

// The nine option groups of the grid filter, in their fixed order.
using GridFilterOptionCounts = std::vector<std::pair<std::string, std::map<std::string, std::int64_t>>>;
using GridFilterOptions = std::vector<std::pair<std::string, std::vector<std::string>>>;

class MachineLogDao {
 public:
  static constexpr const char* kDefaultTable = "tb_machine_log";
  static constexpr std::chrono::seconds kLimit{15};

  MachineLogDao(std::shared_ptr<HiDBManager> manager, std::string tableName = kDefaultTable);

  const std::string& tableName() const { return _table; }

  // How long the limited operations wait (15 s; tests shorten it). The
  // time-out messages name the 15 s regardless.
  std::chrono::milliseconds timeLimit{kLimit};
  const std::shared_ptr<HiDBManager>& manager() const { return _manager; }

  Task<void> ensureSchema();

  Task<std::int64_t> saveMachineLog(MachineLogModel record);
  // Saves in slices of 100 rows, one transaction each, all in one job on the
  // database thread. isStale (called on the database thread, between slices)
  // ends the job early once the session that asked for the save has been
  // replaced. Gives the number of rows saved.
  Task<std::size_t> saveBatchMachineLog(std::vector<MachineLogModel> records, std::function<bool()> isStale = {});

  Task<std::vector<MachineLogModel>> getMachineLogList(int page, std::optional<std::string> searchText,
                                                       std::optional<MachineGridFilterModel> filter = std::nullopt,
                                                       int pageSize = 20, std::string sortDir = "asc",
                                                       std::optional<std::string> sortField = std::nullopt);
  Task<std::int64_t> selectCount(std::optional<MachineGridFilterModel> filter, std::optional<std::string> searchText);
  Task<GridFilterOptionCounts> getGridFilterOptionCounts(std::optional<std::string> searchText);
  Task<GridFilterOptions> getDistinctGridFilterOptions(std::optional<std::string> searchText);
  Task<MachineLogModel> selectById(std::int64_t id);
  Task<std::optional<MachineLogModel>> selectOneByTime();
  // Machines of the place placeId (the current place when none is given).
  Task<std::vector<MachineLogModel>> getRandomMachineLogList(std::string action, int count,
                                                             std::optional<std::string> ipSegment,
                                                             std::optional<std::string> placeId = std::nullopt);
  Task<std::vector<double>> getAllPowerAsc();
  // Each row's hash rate as stored (TH/s; 0 for none, an empty text or one
  // that is no number), of all places, in ascending order. The database
  // sorts, so a large table costs the main loop nothing.
  Task<std::vector<double>> getAllPowerThsAsc();
  Task<std::int64_t> delMachineLogByPlaceId(std::string placeId);
  Task<void> cleanMachineLog();

  // The work-mode option a machine counts under in the grid filter.
  static std::string mapWorkModeToFilterOption(const std::optional<std::string>& workmode,
                                               const std::optional<std::string>& cpu,
                                               const std::optional<std::string>& worklevel);

  // The order of the page query as SQL (for the log line and for tests that
  // compare with SQLite's own ordering).
  static std::string orderClause(const std::optional<std::string>& sortField, const std::string& sortDir);

 private:
  // The row count of the last page query, kept on the database thread: the
  // grid asks for a page and then for the count under the same conditions,
  // and when nothing was written in between the count is already known.
  struct CountMemo {
    std::mutex m;
    std::string sql;
    DbArgs args;
    std::int64_t changes = -1;
    std::int64_t count = 0;
  };

  std::shared_ptr<HiDBManager> _manager;
  std::string _table;
  std::shared_ptr<CountMemo> _countMemo = std::make_shared<CountMemo>();
};

}  // namespace quelt
