// The fleet page's exports: the CSV table of the selected machines and the
// text file of one machine's live answers. What they are made of is taken on
// the main loop; the text is built and written on the file-job thread.

#include <fmt/format.h>

#include "core/mvvm/pc_home/controller/fleet_export.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/controller/pc_home_guard.h"
#include "core/platform/clock.h"
#include "core/platform/file_job_thread.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/operation_log.h"

namespace quelt {

// An empty result covers both a missing screen and a picker that returned no folder; both exports
// then stop without writing. The screen reference is released before waiting, so an open picker
// does not keep the screen alive.
Task<std::optional<std::string>> PcHomeController::pickDirectory() {
  auto life = _life;
  auto screen = _screen.lock();
  if (!screen) co_return std::nullopt;
  auto picked = guarded(screen->pickDirectory(), life);
  screen.reset();
  co_return co_await picked;
}

void PcHomeController::_exportedAlert(const std::string& path) {
  // Logged first, so the path is on record even when no screen is left to show the alert.
  logger().info("导出成功, 文件路径: " + path);
  if (auto screen = _screen.lock()) screen->showAlert(lookupText("导出成功"), lookupText("文件路径") + ": " + path);
}

Task<void> PcHomeController::_export() {
  std::string ids;
  for (auto id : _selectedRows.ids()) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  logger().info("导出 multipleMap = [" + ids + "]");
  // Checked before the picker opens, so nobody is asked for a folder when there is nothing to
  // write.
  if (_selectedRows.empty()) {
    _alert("错误", "请选择机器");
    co_return;
  }
  auto exported = _exportCsv();
  co_await std::move(exported);
}

Task<void> PcHomeController::_exportCsv() {
  auto life = _life;
  auto picking = pickDirectory();
  const auto folder = co_await std::move(picking);
  if (!folder) co_return;

  // The selection and the columns as they are now; the operator was busy
  // with the picker, so nothing changed them while it was open.
  CsvExport data;
  data.columnOrder = _dataSource.columnOrder();
  // Titles are pushed in column order, so a title and its key share the same index.
  for (const auto& key : data.columnOrder) data.titles.push_back(getColumnName(key));
  data.elapsedFormattedTitle = lookupText("运行时长") + "(" + lookupText("格式化") + ")";
  data.rawLogTitle = lookupText("原始日志");
  data.scanTimeTitle = lookupText("扫描时间");
  data.rows.reserve(_selectedRows.size());
  data.elapsedFormatted.reserve(_selectedRows.size());
  for (const auto& [id, row] : _selectedRows) {
    (void)id;
    // Both lists grow together, one entry per selected row. A row without an elapsed value still
    // gets an entry, formatted from an empty value, because skipping it would shift the later
    // ones.
    data.rows.push_back(row);
    auto elapsed = row.find("elapsed");
    data.elapsedFormatted.push_back(
        PcTableDataSource::formatElapsedForDisplay(elapsed == row.end() ? GridRow() : *elapsed));
  }
  // Taken now because data is moved into the job below and can no longer be asked for its size.
  const auto count = data.rows.size();
  const std::string path = *folder + "/" + csvFileName(_backend->currentPlaceName().value_or(""), Clock::current().nowMs());

  auto written = guarded(FileJobThread::shared().post([path, data = std::move(data)] {
                           writeExportFile(path, buildCsvText(data));
                         }),
                         life);
  // The operation record and the alert wait for the job to finish, so neither announces a file
  // that is still being written.
  co_await written;
  OperationLog::record("EXPORT", {}, "count=" + std::to_string(count));
  _exportedAlert(path);
}

Task<void> PcHomeController::_exportLog(std::int64_t id) {
  auto life = _life;
  auto read = guarded(_backend->selectMachineLogById(id), life);
  const auto record = co_await read;
  // The stored record's machine type decides which of the two queries is started. The live answers
  // are fetched before the folder is asked for, so backing out of the picker discards them.
  auto live = HiConstant::isAntminer(record.machineType) ? getNewMachineDetailAntminer(record)
                                                          : getNewMachineDetail(record);
  const std::string detail = co_await std::move(live);
  auto picking = pickDirectory();
  const auto folder = co_await std::move(picking);
  if (!folder) co_return;
  // One reading of the clock serves both the file name and the text, so the two carry the same
  // time.
  const auto nowMs = Clock::current().nowMs();
  const std::string path =
      *folder + "/" + machineLogFileName(lookupText("机器日志"), record.ip, record.dna, record.type, nowMs);
  auto written = guarded(FileJobThread::shared().post([path, text = machineLogText(nowMs, detail)] {
                           writeExportFile(path, text);
                         }),
                         life);
  co_await written;
  _exportedAlert(path);
}

}  // namespace quelt
