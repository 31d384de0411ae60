/*
 * Turns a gathered snapshot into the text and names of two export files and writes bytes to disk.
 * The CSV path runs from buildCsvText through cellText and appendField to csvEscape, so quoting
 * happens in one place, while both name builders reserve room for their fixed parts before cutting
 * the variable ones. formatLocalMillis supplies the times in cells, names and the log's heading.
 * Nothing is shared between calls; only writeExportFile touches the file system, and it reports
 * failure by throwing.
 */
#include "core/mvvm/pc_home/controller/fleet_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "core/utils/file/file_name_part.h"

namespace quelt {

namespace {

constexpr std::size_t kNameMax = 255;

// A missing or null cell gives "", a string its bare text without JSON quotes, and other values
// their JSON form, so the number 42 becomes "42".
std::string cellText(const GridRow& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The flag, not the emptiness of out, decides on the comma: an empty first field must still be
// followed by one, or the columns would shift. The caller sets it to true again for each line.
void appendField(std::string& out, std::string_view field, bool& first) {
  if (!first) out += ',';
  first = false;
  out += csvEscape(field);
}

std::string underscoredBlanks(std::string text) {
  for (char& c : text)
    if (c == ' ') c = '_';
  return text;
}

}  // namespace

// Cuts the pattern at each "%L", runs strftime on the pieces and puts the milliseconds between
// them.
std::string formatLocalMillis(std::int64_t epochMs, std::string_view pattern) {
  std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
  int millis = static_cast<int>(epochMs % 1000);
  // Division truncates towards zero, so a time before 1970 leaves a negative rest. For -1 the rest
  // -1 becomes 999 and the second goes from 0 to -1, which is the same instant.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out;
  std::string fmt(pattern);
  std::size_t start = 0;
  // strftime has no milliseconds: each "%L" is filled in between the pieces.
  while (true) {
    const auto mark = fmt.find("%L", start);
    const std::string piece = fmt.substr(start, mark == std::string::npos ? std::string::npos : mark - start);
    // A pattern that ends in "%L" leaves an empty last piece, which has nothing to format.
    if (!piece.empty()) {
      char buf[128];
      const auto n = std::strftime(buf, sizeof buf, piece.c_str(), &tm);
      out.append(buf, n);
    }
    if (mark == std::string::npos) break;
    char ms[4];
    std::snprintf(ms, sizeof ms, "%03d", millis);
    out += ms;
    start = mark + 2;
  }
  return out;
}

// For example, a"b becomes "a""b", while a plain ab is returned without quotes.
std::string csvEscape(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string buildCsvText(const CsvExport& data) {
  // The UTF-8 byte-order mark lets spreadsheet programs recognise the encoding of non-ASCII
  // titles.
  std::string out = "\xEF\xBB\xBF";
  bool first = true;
  for (std::size_t i = 0; i < data.columnOrder.size(); ++i) {
    appendField(out, i < data.titles.size() ? data.titles[i] : data.columnOrder[i], first);
    // The "elapsed" key yields two columns, the raw value and its formatted text. The row loop
    // below has to add its extra field at the same place, or header and cells no longer line up.
    if (data.columnOrder[i] == "elapsed") appendField(out, data.elapsedFormattedTitle, first);
  }
  appendField(out, data.rawLogTitle, first);
  out += '\n';
  for (std::size_t r = 0; r < data.rows.size(); ++r) {
    const auto& row = data.rows[r];
    first = true;
    for (std::size_t i = 0; i < data.columnOrder.size(); ++i) {
      const auto& key = data.columnOrder[i];
      // The scan-time column is recognised by its looked-up title, not by its key. A cell there
      // that is not an integer falls through to cellText and is written as it stands.
      const bool scanTime = i < data.titles.size() && data.titles[i] == data.scanTimeTitle;
      auto it = row.find(key);
      if (scanTime && it != row.end() && it->is_number_integer()) {
        appendField(out, formatLocalMillis(it->get<std::int64_t>(), "%Y-%m-%d %H:%M:%S"), first);
      } else {
        appendField(out, cellText(row, key), first);
      }
      if (key == "elapsed") appendField(out, r < data.elapsedFormatted.size() ? data.elapsedFormatted[r] : "", first);
    }
    appendField(out, cellText(row, "rawLog"), first);
    out += '\n';
  }
  return out;
}

std::string csvFileName(const std::string& placeName, std::int64_t nowMs) {
  const std::string tail =
      "_" + std::to_string(nowMs) + "_" + formatLocalMillis(nowMs, "%Y%m%d%H%M%S%L") + ".csv";
  const std::string head = "MinersStatusData_";
  // With a 13-digit time the head takes 17 bytes and the tail 36, which leaves 202 for the place.
  // The comparison comes first because an unsigned subtraction would wrap around.
  const std::size_t room = kNameMax > head.size() + tail.size() ? kNameMax - head.size() - tail.size() : 0;
  return head + sanitizeFileNamePart(underscoredBlanks(placeName), room) + tail;
}

std::string machineLogFileName(const std::string& logName, const std::optional<std::string>& ip,
                               const std::optional<std::string>& dna, const std::optional<std::string>& model,
                               std::int64_t nowMs) {
  const std::string head = sanitizeFileNamePart(logName, 64);
  const std::string tail = "_" + std::to_string(nowMs) + "_" + formatLocalMillis(nowMs, "%Y%m%d%H%M%S") + ".txt";
  const std::size_t fixed = head.size() + 3 + tail.size();  // and the three "_" between the parts
  // The three machine parts share the rest equally. With a 64-byte head and a 33-byte tail, fixed
  // is 100 and each part gets 155 / 3 = 51 bytes, so the name has at most 253.
  const std::size_t room = kNameMax > fixed ? (kNameMax - fixed) / 3 : 0;
  return head + "_" + sanitizeFileNamePart(ip.value_or("null"), room) + "_" +
         sanitizeFileNamePart(dna.value_or("null"), room) + "_" + sanitizeFileNamePart(model.value_or(""), room) +
         tail;
}

std::string machineLogText(std::int64_t nowMs, const std::string& detail) {
  return formatLocalMillis(nowMs, "%Y-%m-%d %H:%M:%S") + "\n\n" + detail;
}

void writeExportFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // The flush result is held back so that the descriptor is closed on this path too before
  // anything is thrown.
  const int syncError = errno;
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + path);
  if (!synced) throw std::system_error(syncError, std::generic_category(), "flush " + path);
}

}  // namespace quelt
