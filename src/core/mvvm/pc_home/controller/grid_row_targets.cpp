/*
 * Reads selected grid rows into the models of the long operations, with gridRowText as the common
 * cell reader and gridRowIp for the address.
 */
#include "core/mvvm/pc_home/controller/grid_row_targets.h"

#include "core/utils/parse_ip_utils.h"

namespace quelt {

std::optional<std::string> gridRowText(const GridRow& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string gridRowIp(const GridRow& row) {
  auto ip = gridRowText(row, "ip").value_or("");
  if (auto dash = ip.find('-'); dash != std::string::npos) ip.resize(dash);
  return ip;
}

// Absent cells stay empty optionals here, so a missing mask remains distinct from an empty one.
ScanIpModel scanIpFromGridRow(const GridRow& row) {
  ScanIpModel m;
  m.ip = gridRowIp(row);
  m.port = ParseIpUtils::kCommandPort;
  m.mask = gridRowText(row, "mask");
  m.gateway = gridRowText(row, "gateway");
  m.cpuType = gridRowText(row, "cpu");
  m.machineType = gridRowText(row, "machineType");
  m.dna = gridRowText(row, "dna");
  m.type = gridRowText(row, "type");
  return m;
}

// Unlike scanIpFromGridRow, this flattens absent cells to "", which loses that distinction.
ChangeIpModel changeIpRowFromGridRow(const GridRow& row) {
  ChangeIpModel m;
  m.ip = gridRowIp(row);
  m.cpuType = gridRowText(row, "cpu").value_or("");
  m.mask = gridRowText(row, "mask").value_or("");
  m.gateway = gridRowText(row, "gateway").value_or("");
  m.machineType = gridRowText(row, "machineType").value_or("");
  return m;
}

}  // namespace quelt
