#pragma once
// What the fleet grid draws in a cell, decided without a widget: the text a
// cell shows, the alert tint of the five alert columns, the colours of the
// current and the checked rows, and the key that says when the grid must be
// built anew instead of having its rows replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/style/color_scheme.h"
#include "core/utils/grid_columns.h"

namespace quelt {

enum class AlertTint { none, red, orange, green };

// The tint of a cell of that column for a row's alert codes ("execType").
// Only "ip", "worker", "pool", "temp" and "tmax" are ever tinted.
AlertTint alertTintFor(std::string_view field, std::string_view codes);

Rgba alertColor(AlertTint tint, bool dark);
Rgba currentRowColor(bool dark);
// The theme's primary colour at the checked rows' opacity.
Rgba checkedRowColor(const Rgba& primary, bool dark);
// `top` painted over `bottom`.
Rgba over(const Rgba& top, const Rgba& bottom);

// The background of one cell: the current row's colour, then the checked
// rows' tint, then the alert tint, each over what lies below it; none when
// nothing applies.
std::optional<Rgba> cellBackground(AlertTint tint, bool current, bool checked, const Rgba& primary,
                                        bool dark);

// The text a cell shows: the column's conversion applied to its value; a
// cell without a value (absent or null) shows nothing.
std::string cellDisplayText(const nlohmann::ordered_json* cell, GridColumnDef::Display display);

// Fixed prefix, the sorted column keys joined by ",", the language code
// ("en" when none, deprecated codes replaced), the country code, the
// rebuild counter and the temperature unit, joined by "_".
std::string gridRebuildKey(std::vector<std::string> fields, const std::optional<std::string>& language,
                           const std::string& country, int rebuildCounter, std::int64_t tempUnit);

}  // namespace quelt
