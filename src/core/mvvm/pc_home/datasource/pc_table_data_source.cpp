/*
 * Fetches pages of machine records through a replaceable query and turns each record into a JSON
 * row keyed by column. Both loading calls run through load, which numbers its requests, waits for
 * the records, has buildRows make the rows and then emits _changed. The cell functions turn stored
 * values into what a row holds, while the elapsed-time formatter and the IPv4 parser work on
 * single values apart from loading. The shared _alive flag and the _issued and _applied counters
 * decide whether a finished query may still touch the object.
 */
#include "core/mvvm/pc_home/datasource/pc_table_data_source.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/utils/grid_columns.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

// A whole decimal integer and nothing else.
std::optional<std::int64_t> parseWhole(const std::string& text) {
  // from_chars takes a leading minus but no plus sign or blanks, and reports a value beyond 64
  // bits as an error. Requiring p to reach the end rejects trailing text: "12a" stops at the "a"
  // and gives none.
  std::int64_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || text.empty()) return std::nullopt;
  return v;
}

std::string two(std::int64_t v) { return fmt::format("{:02d}", v); }

nlohmann::ordered_json textOrNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json textOrEmpty(const std::optional<std::string>& v) { return v ? *v : std::string(); }

}  // namespace

PcTableDataSource::PcTableDataSource() : _columnOrder(backend::initialColumnOrder()) {
  _query = backend::defaultPageQuery();
}

// A load still waiting on its query holds its own reference to this flag, so it can see after
// resuming that the object is gone.
PcTableDataSource::~PcTableDataSource() { *_alive = false; }

// Rows already built are left as they are; the new order takes effect for rows built from now on.
void PcTableDataSource::setColumnOrder(std::vector<std::string> order) {
  _columnOrder = std::move(order);
  _changed.emit();
}

void PcTableDataSource::cleanData() {
  _rows.clear();
  _changed.emit();
}

Task<void> PcTableDataSource::loadPage(int page, int pageSize, std::string searchText, std::string sortDir,
                                       std::optional<std::string> sortField,
                                       std::optional<MachineGridFilterModel> filter) {
  return load(page, pageSize, std::move(searchText), std::move(sortDir), std::move(sortField),
              std::move(filter), false);
}

// Differs from loadPage only in logging the record count and in the order of its parameters.
Task<void> PcTableDataSource::fetchInitialData(int page, int pageSize,
                                               std::optional<MachineGridFilterModel> filter,
                                               std::string searchText, std::string sortDir,
                                               std::optional<std::string> sortField) {
  return load(page, pageSize, std::move(searchText), std::move(sortDir), std::move(sortField),
              std::move(filter), true);
}

Task<void> PcTableDataSource::load(int page, int pageSize, std::string searchText, std::string sortDir,
                                   std::optional<std::string> sortField,
                                   std::optional<MachineGridFilterModel> filter, bool logCount) {
  // Copied into the coroutine frame, because after the wait even reading the member _alive would
  // touch a destroyed object. The check must stay ahead of every use of a member below.
  auto alive = _alive;
  const std::uint64_t mine = ++_issued;
  auto pending = _query(page, searchText, pageSize, filter, sortField, sortDir);
  auto records = co_await pending;
  if (!*alive) co_return;
  if (logCount) logger().info(fmt::format("PcTableDataSource 数据源刷新 : count = {}", records.size()));
  // Only a load issued after the one whose rows are shown may replace them,
  // so the newest load issued wins however the loads finish.
  if (mine <= _applied) co_return;
  // With loads 1 and 2 issued, 2 finishing first sets this to 2, and 1 is then dropped. If 1
  // finishes first, its rows show until 2 replaces them.
  _applied = mine;
  _rows = buildRows(records, page, pageSize);
  _changed.emit();
}

std::vector<GridRow> PcTableDataSource::buildRows(const std::vector<MachineLogModel>& records, int page,
                                                  int pageSize) const {
  // The unit is read once per page: every cell of the page shows the same one.
  std::optional<std::int64_t> unit;
  // Keeps a failed read apart from a unit that is merely not set: a failure blanks the temperature
  // cells, while no unit shows the stored text.
  bool broken = false;
  try {
    unit = backend::tempUnit();
  } catch (const std::exception& e) {
    logger().info(std::string("解析温度出现异常: ") + e.what());
    broken = true;
  }
  std::vector<GridRow> out;
  out.reserve(records.size());
  // Row numbers run on across pages: page 3 with 50 rows a page starts at 101. The cast comes
  // before the multiplication so that the product is computed in 64 bits.
  const std::int64_t first = static_cast<std::int64_t>(page - 1) * pageSize + 1;
  for (std::size_t i = 0; i < records.size(); ++i)
    out.push_back(_buildGridRow(records[i], first + static_cast<std::int64_t>(i), unit, broken));
  return out;
}

GridRow PcTableDataSource::_buildGridRow(const MachineLogModel& r, std::int64_t sequence,
                                         const std::optional<std::int64_t>& tempUnit,
                                         bool tempUnitBroken) const {
  GridRow row = GridRow::object();
  for (const auto& key : _columnOrder) {
    const auto* column = findGridColumn(key);
    if (!column) {
      // A key without a column definition still gets an empty cell, so the row has an entry for
      // each key in the order.
      row[key] = "";
      continue;
    }
    using Cell = GridColumnDef::Cell;
    switch (column->cell) {
      case Cell::id:
        row[key] = r.id ? nlohmann::ordered_json(*r.id) : nlohmann::ordered_json(nullptr);
        break;
      case Cell::sequence:
        row[key] = sequence;
        break;
      case Cell::elapsed:
        if (!r.elapsed) {
          row[key] = "";
        } else if (auto v = parseWhole(*r.elapsed)) {
          // Whole seconds are stored as a JSON number and other text unchanged, so readers of this
          // cell must accept both types.
          row[key] = *v;
        } else {
          row[key] = *r.elapsed;
        }
        break;
      case Cell::temperature:
        row[key] = tempUnitBroken ? std::string() : temperatureCell(r.*(column->field), tempUnit);
        break;
      case Cell::pool:
        row[key] = poolCell(r);
        break;
      case Cell::protocol:
        row[key] = protocolCell(r.ipProtocol);
        break;
      case Cell::workmode: {
        bool has = false;
        auto v = workModeCell(r, &has);
        row[key] = has ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
        break;
      }
      case Cell::updateAt:
        row[key] = r.updateAt ? formatLocalTime(*r.updateAt) : std::string();
        break;
      case Cell::textOrNull:
        row[key] = textOrNull(r.*(column->field));
        break;
      case Cell::textOrEmpty:
        row[key] = textOrEmpty(r.*(column->field));
        break;
    }
  }
  // These entries are written whatever the column order holds, and after the loop, so they replace
  // a column cell of the same key.
  row["select"] = "";
  row["execType"] = textOrEmpty(r.execType);
  row["rawLog"] = textOrEmpty(r.rawLog);
  return row;
}

// No unit or unit 1 gives the stored text, unit 2 converts it, and other units give an empty cell.
// The text may hold several readings parted by blanks: "60 65" is converted as "60" and "65" and
// joined again with one blank.
std::string PcTableDataSource::temperatureCell(const std::optional<std::string>& stored,
                                               const std::optional<std::int64_t>& unit) {
  if (!unit || *unit == 1) return stored.value_or("");
  if (*unit != 2 || !stored || stored->empty()) return "";
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto blank = stored->find(' ', start);
    auto piece = stored->substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (start > 0) out += ' ';
    out += backend::celsiusToFahrenheit(piece);
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return out;
}

// hasValue is written on every call and must not be null. It is false only when the record has no
// work mode, which lets the caller store null rather than an empty string.
std::string PcTableDataSource::workModeCell(const MachineLogModel& r, bool* hasValue) {
  *hasValue = true;
  const auto power = [&] { return "PowerMode(" + r.worklevel.value_or("") + ")"; };
  if (r.workmode == "0") {
    // Mode "0" reads as a power mode with its level when the cpu text contains "Z83", and as the
    // normal mode otherwise.
    if (r.cpu && r.cpu->find("Z83") != std::string::npos) return power();
    return "NormalMode";
  }
  if (r.workmode == "1") return "HighPerformanceMode";
  if (r.workmode == "2") return power();
  if (!r.workmode) {
    *hasValue = false;
    return {};
  }
  return *r.workmode;
}

// The first active pool wins, even when its URL is absent: the cell is then empty and later pools
// are not tried.
std::string PcTableDataSource::poolCell(const MachineLogModel& r) {
  if (r.pool1StratumActive == 1) return r.pool1Url.value_or("");
  if (r.pool2StratumActive == 1) return r.pool2Url.value_or("");
  if (r.pool3StratumActive == 1) return r.pool3Url.value_or("");
  return "";
}

std::string PcTableDataSource::protocolCell(const std::optional<std::string>& p) {
  if (p == "D") return "Yes";
  if (p == "S") return "No";
  return "";
}

std::string PcTableDataSource::formatLocalTime(std::int64_t epochMs) {
  std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
  // Division truncates toward zero, so times before 1970 need rounding down: -1500 ms gives -1,
  // corrected here to -2.
  if (epochMs < 0 && epochMs % 1000 != 0) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string PcTableDataSource::formatElapsedForDisplay(const nlohmann::json& value) {
  std::string text;
  if (value.is_null()) return "";
  if (value.is_string()) {
    text = value.get<std::string>();
  } else {
    text = value.dump();
  }
  if (text.empty()) return "";
  auto s = parseWhole(text);
  if (!s) {
    logger().info("当前参数: " + text + " " + "FormatException: not a whole number of seconds");
    return text;
  }
  const std::int64_t days = *s / 86400;
  // Hours are counted in total, not within the day, because the minutes below are taken from them.
  // For 90061 seconds this is 25, with 1 day and 1 minute; the day form later subtracts 24 per day
  // and shows 1 hour, leaving out the seconds.
  const std::int64_t hours = *s / 3600;
  const std::int64_t minutes = *s / 60 - hours * 60;
  const std::int64_t seconds = *s - (*s / 60) * 60;
  if (days == 0 && hours == 0) return two(minutes) + ":" + two(seconds);
  if (days == 0) return two(hours) + ":" + two(minutes) + ":" + two(seconds);
  return lookupText("天", {{"days", std::to_string(days)}}) + " " +
         lookupText("小时", {{"hours", std::to_string(hours - days * 24)}}) + " " +
         lookupText("分钟", {{"minutes", std::to_string(minutes)}});
}

std::optional<std::int64_t> PcTableDataSource::tryParseIpv4ToInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    auto dot = text.find('.', start);
    // The first three parts must be followed by a dot and the fourth must not, so both "1.2.3" and
    // "1.2.3.4.5" are rejected.
    if ((part < 3) != (dot != std::string::npos)) return std::nullopt;
    auto piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto v = parseWhole(piece);
    if (!v || *v < 0 || *v > 255 || piece[0] == '+') return std::nullopt;
    value = value * 256 + *v;
    start = dot + 1;
  }
  return value;
}

}  // namespace quelt
