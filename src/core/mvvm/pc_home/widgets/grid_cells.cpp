/*
 * Decides how a grid cell looks and how a grid's state is named, as plain functions that touch no
 * widget. A row's alert codes become a tint in alertTintFor, alertColor turns the tint into a
 * colour, and cellBackground stacks that over the current-row and checked-row colours by means of
 * over. The cell's text takes a separate path through cellDisplayText. gridRebuildKey folds the
 * columns, locale, counter and unit into one string that can be compared with an earlier one.
 */
#include "core/mvvm/pc_home/widgets/grid_cells.h"

#include <algorithm>
#include <map>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_home/datasource/pc_table_data_source.h"

namespace quelt {

namespace {

bool has(std::string_view codes, char code) { return codes.find(code) != std::string_view::npos; }

Rgba rgb(unsigned hex, double alpha) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

}  // namespace

// Codes are single characters searched for anywhere in the string, so the order of the tests is
// the priority. For "worker" the codes "31" give red, because '1' is tested before '3'; for "ip"
// the codes "34" give orange, since orange is tested before green.
AlertTint alertTintFor(std::string_view field, std::string_view codes) {
  if (field == "worker" || field == "pool") {
    if (has(codes, '1')) return AlertTint::red;
    if (has(codes, '3')) return AlertTint::green;
    return AlertTint::none;
  }
  if (field == "temp") return has(codes, '2') ? AlertTint::orange : AlertTint::none;
  if (field == "tmax") return has(codes, '4') ? AlertTint::orange : AlertTint::none;
  if (field == "ip") {
    if (has(codes, '1')) return AlertTint::red;
    if (has(codes, '2') || has(codes, '4')) return AlertTint::orange;
    if (has(codes, '3')) return AlertTint::green;
  }
  return AlertTint::none;
}

Rgba alertColor(AlertTint tint, bool dark) {
  switch (tint) {
    case AlertTint::red:
      return rgb(0xBD2024, 0.68);
    case AlertTint::orange:
      return rgb(0xFF7900, 0.68);
    case AlertTint::green:
      return dark ? rgb(0x23422D, 1) : rgb(0xEAF7EE, 1);
    case AlertTint::none:
      break;
  }
  return {0, 0, 0, 0};
}

Rgba currentRowColor(bool dark) { return dark ? rgb(0x17324D, 1) : rgb(0xEAF4FF, 1); }

Rgba checkedRowColor(const Rgba& primary, bool dark) {
  return {primary.r, primary.g, primary.b, dark ? 0.12 : 0.06};
}

// Source-over blending with colours that are not premultiplied, which is why the sum is divided by
// the resulting alpha. White at 0.5 over opaque black gives a = 0.5 + 1 * 0.5 = 1 and channels of
// 0.5. Two fully transparent colours return early, as the division would be by zero.
Rgba over(const Rgba& top, const Rgba& bottom) {
  const double a = top.a + bottom.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

std::optional<Rgba> cellBackground(AlertTint tint, bool current, bool checked, const Rgba& primary,
                                        bool dark) {
  std::optional<Rgba> out;
  // The first colour that applies is taken unchanged, so an alert tint on an otherwise plain cell
  // keeps its 0.68 alpha; later ones are blended over it.
  auto paint = [&](const Rgba& c) { out = out ? over(c, *out) : c; };
  if (current) paint(currentRowColor(dark));
  if (checked) paint(checkedRowColor(primary, dark));
  if (tint != AlertTint::none) paint(alertColor(tint, dark));
  return out;
}

std::string cellDisplayText(const nlohmann::ordered_json* cell, GridColumnDef::Display display) {
  if (!cell || cell->is_null()) return {};
  switch (display) {
    case GridColumnDef::Display::elapsed:
      return PcTableDataSource::formatElapsedForDisplay(*cell);
    case GridColumnDef::Display::lookup:
      return cell->is_string() ? lookupText(cell->get<std::string>()) : std::string();
    case GridColumnDef::Display::plain:
      break;
  }
  // Strings are returned raw because dump() would put JSON quotes around them; a number such as 65
  // becomes "65".
  if (cell->is_string()) return cell->get<std::string>();
  return cell->dump();
}

std::string gridRebuildKey(std::vector<std::string> fields, const std::optional<std::string>& language,
                           const std::string& country, int rebuildCounter, std::int64_t tempUnit) {
  // The deprecated ISO 639 codes that locales still carry.
  static const std::map<std::string, std::string> replaced = {{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"},
                                                              {"mo", "ro"}, {"tl", "fil"}, {"no", "nb"}};
  std::string lang = language && !language->empty() ? *language : "en";
  if (auto it = replaced.find(lang); it != replaced.end()) lang = it->second;
  // The fields came in by value, so sorting leaves the caller's list alone. Moving a column
  // therefore keeps the key, while adding or removing one changes it.
  std::sort(fields.begin(), fields.end());
  std::string key = "pc_home_data_grid_";
  for (std::size_t i = 0; i < fields.size(); ++i) key += (i ? "," : "") + fields[i];
  key += "_" + lang + "_" + country + "_" + std::to_string(rebuildCounter) + "_" + std::to_string(tempUnit);
  return key;
}

}  // namespace quelt
