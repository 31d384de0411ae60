#pragma once
// The 32 columns of the fleet grid in their default order: key, title, the
// flag that shows or hides each, sorting, minimum width, kind and how each
// cell is made from a machine record. The default column order, the column
// titles and visibility, the grid's column list, its width fit and the data
// source's cells all read this one table.

#include <optional>
#include <string_view>
#include <vector>

#include "core/model/custom_columns_model.h"
#include "core/model/machine_log_model.h"

namespace quelt {

struct GridColumnDef {
  std::string_view key;
  // A text key of the text tables, or the title itself when `fixedTitle`.
  std::string_view title;
  bool fixedTitle = false;
  // Temperatures name their unit after the title; the real hash rate "(T)".
  enum class Suffix { none, tempUnit, terahash } suffix = Suffix::none;
  // The flag that shows the column; none: always shown (unless `never`).
  bool CustomColumnsModel::*flag = nullptr;
  bool never = false;
  bool allowSorting = true;
  double minWidth = 100;
  enum class Kind { text, number, ipv4 } kind = Kind::text;
  // "elapsed" is shown through formatElapsedForDisplay, "machineType"
  // through the text lookup.
  enum class Display { plain, elapsed, lookup } display = Display::plain;
  // How the data source makes the cell: from `field` as text or null, as
  // text or "", or by the column's own rule.
  enum class Cell { id, sequence, elapsed, temperature, pool, protocol, workmode, updateAt, textOrNull, textOrEmpty }
      cell = Cell::textOrNull;
  MachineLogModel::Text MachineLogModel::*field = nullptr;
};

// In default order.
const std::vector<GridColumnDef>& gridColumnTable();
// The column of a key; none for a key of no column.
const GridColumnDef* findGridColumn(std::string_view key);

}  // namespace quelt
