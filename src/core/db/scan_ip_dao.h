#pragma once
// `tb_ip_parse`: the scan targets of every place, its IP segments expanded
// into single addresses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/hi_db_manager.h"
#include "core/model/scan_ip_model.h"
#include "core/platform/task.h"

namespace quelt {

class ScanIpDao {
 public:
  static constexpr const char* kDefaultTable = "tb_ip_parse";
  static constexpr std::chrono::seconds kLimit{15};

  ScanIpDao(std::shared_ptr<HiDBManager> manager, std::string tableName = kDefaultTable);
  const std::string& tableName() const { return _table; }

  // How long the limited operations wait (15 s; tests shorten it). The
  // time-out messages name the 15 s regardless.
  std::chrono::milliseconds timeLimit{kLimit};

  Task<void> ensureSchema();
  // Slices of 100 rows, one transaction each, in one job; 15 s in all.
  Task<void> saveBatchScanIp(std::vector<ScanIpModel> targets);
  // The place's rows (only those of the given segments when any are given),
  // in id order; 15 s limit.
  Task<std::vector<ScanIpModel>> getScanIpList(std::vector<std::string> segments, std::string placeId);
  // The same rows, made into what `shape` makes of them on the database
  // thread; only that comes back, behind a pointer, so a long list is
  // neither copied nor freed on the main loop. 15 s limit.
  template <class R>
  Task<std::shared_ptr<R>> getScanIpList(std::vector<std::string> segments, std::string placeId,
                                         std::function<R(std::vector<ScanIpModel>)> shape) {
    ListQuery query = listQuery(segments, placeId);
    auto job = _manager->run([query = std::move(query), shape = std::move(shape)](SqliteConnection& db) {
      return std::make_shared<R>(shape(readList(db, query)));
    });
    co_return co_await job.within(timeLimit, "getScanIpList timed out after 15s");
  }
  Task<std::int64_t> delScanIp(std::string placeId, std::optional<std::string> ipSegment = std::nullopt);

  // The targets of one segment written as a whole: in one database job, the
  // source runs (on the database thread, so a large expansion never holds
  // up the main loop) and then, in one transaction, the place's rows of
  // `replaced` (when given) go and the source's rows come. Should anything
  // fail, the table is left as it was. 15 s limit.
  using TargetSource = std::function<std::vector<ScanIpModel>()>;
  struct SegmentWrite {
    std::int64_t removed = 0;
    std::int64_t added = 0;
  };
  Task<SegmentWrite> replaceSegmentTargets(std::string placeId, std::optional<std::string> replaced,
                                           TargetSource source);
  Task<std::int64_t> selectCount(std::string ipSegment, std::string placeId);

 private:
  struct ListQuery {
    std::string sql;
    DbArgs args;
  };
  ListQuery listQuery(const std::vector<std::string>& segments, const std::string& placeId) const;
  static std::vector<ScanIpModel> readList(SqliteConnection& db, const ListQuery& query);

  std::shared_ptr<HiDBManager> _manager;
  std::string _table;
};

}  // namespace quelt
