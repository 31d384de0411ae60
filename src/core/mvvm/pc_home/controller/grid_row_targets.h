#pragma once
// The machines of selected grid rows, as the fleet's long operations take
// them: command, upgrade and monitor-log targets, and the rows of an IP
// change.

#include <optional>
#include <string>

#include "core/model/change_ip_model.h"
#include "core/model/scan_ip_model.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"

namespace quelt {

// The row's "ip" cell before any "-" (the cell may carry a suffix).
std::string gridRowIp(const GridRow& row);

// The text of a cell (a number as written); none when the row has no such
// cell or it is null.
std::optional<std::string> gridRowText(const GridRow& row, const char* key);

// IP, port 4028, and mask, gateway, chip type, machine type, DNA and type
// where the row has them; no target IP, place or web login.
ScanIpModel scanIpFromGridRow(const GridRow& row);

// A row of the IP change: no order, LED "off", no new address, the texts of
// the row's "cpu", "mask", "gateway" and "machineType" cells ("" where it
// has none).
ChangeIpModel changeIpRowFromGridRow(const GridRow& row);

}  // namespace quelt
