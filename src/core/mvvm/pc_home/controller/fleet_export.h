#pragma once
// The two export files of the fleet page, as pure functions of what the
// controller gathered on the main loop: the CSV table of the selected
// machines and the text file of one machine's live answers, with their
// names. Building and writing run on the file-job thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"

namespace quelt {

// What the CSV is made of, taken on the main loop (texts looked up there).
struct CsvExport {
  std::vector<std::string> columnOrder;
  std::vector<std::string> titles;  // one per key of columnOrder
  std::string elapsedFormattedTitle;
  std::string rawLogTitle;
  // The looked-up title of the scan time: that column's cells that hold a
  // whole number of epoch milliseconds are written as local time.
  std::string scanTimeTitle;
  std::vector<GridRow> rows;                  // in the order of selection
  std::vector<std::string> elapsedFormatted;  // one per row
};

// A field with a comma, a double quote, a line feed or a carriage return in
// double quotes, its double quotes doubled; any other as it is.
std::string csvEscape(std::string_view field);
// The byte-order mark, the header and one line per row, each ending in "\n".
std::string buildCsvText(const CsvExport& data);

// "MinersStatusData_" + place (blanks as "_") + "_" + epoch ms + "_" +
// yyyyMMddHHmmssSSS + ".csv"; the place's part is made safe for a file name
// and cut so the name keeps within 255 bytes.
std::string csvFileName(const std::string& placeName, std::int64_t nowMs);
// logName + "_" + IP + "_" + DNA + "_" + model + "_" + epoch ms + "_" +
// yyyyMMddHHmmss + ".txt"; an absent IP or DNA is "null", an absent model
// "". Every part from the machine is made safe and the name keeps within
// 255 bytes.
std::string machineLogFileName(const std::string& logName, const std::optional<std::string>& ip,
                               const std::optional<std::string>& dna, const std::optional<std::string>& model,
                               std::int64_t nowMs);
// The local time "yyyy-MM-dd HH:mm:ss", two line feeds and the read's text.
std::string machineLogText(std::int64_t nowMs, const std::string& detail);

// Creates or replaces the file with the bytes and flushes it. Throws
// std::system_error.
void writeExportFile(const std::string& path, std::string_view bytes);

// Local time of epoch milliseconds by a strftime pattern, with "%L" for the
// three-digit milliseconds.
std::string formatLocalMillis(std::int64_t epochMs, std::string_view pattern);

}  // namespace quelt
