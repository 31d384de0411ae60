/*
 * Builds the grid's column table once, on first use, and hands it out read-only. Each row starts
 * in col; fixedTitle and temperature take a row by value, change it and give it back, so they can
 * wrap other calls. The order of the push_back calls in makeTable is the default column order.
 * findGridColumn searches that same table, so its pointers, like the table's reference, stay valid
 * until the process ends.
 */
#include "core/utils/grid_columns.h"

namespace quelt {

namespace {

using D = GridColumnDef;
using S = CustomColumnsModel;
using M = MachineLogModel;

// A null flag means the column has no switch, and a null field suits cells made by their own rule,
// such as pool. Kind, display, suffix and never keep the struct's defaults until the caller
// changes them. Key and title are stored as views, so pass literals.
D col(std::string_view key, std::string_view title, bool S::*flag, bool sort, double width,
      D::Cell cell = D::Cell::textOrNull, M::Text M::*field = nullptr) {
  D d;
  d.key = key;
  d.title = title;
  d.flag = flag;
  d.allowSorting = sort;
  d.minWidth = width;
  d.cell = cell;
  d.field = field;
  return d;
}

D fixedTitle(D d) {
  d.fixedTitle = true;
  return d;
}

// Overrides the textOrNull cell and null field that col left, so the calls below give col neither.
D temperature(D d, M::Text M::*field) {
  d.suffix = D::Suffix::tempUnit;
  d.cell = D::Cell::temperature;
  d.field = field;
  return d;
}

std::vector<GridColumnDef> makeTable() {
  std::vector<D> t;
  D id = fixedTitle(col("id", "ID", nullptr, false, 50, D::Cell::id));
  // With a null flag alone the column would always be shown; never keeps it hidden.
  id.never = true;
  t.push_back(id);
  t.push_back(col("sequence", "序号", nullptr, false, 50, D::Cell::sequence));
  D ip = fixedTitle(col("ip", "IP", nullptr, true, 135, D::Cell::textOrNull, &M::ip));
  // push_back copies the row, so changes to ip must come before it.
  ip.kind = D::Kind::ipv4;
  t.push_back(ip);
  D elapsed = col("elapsed", "运行时长", &S::columnElapsed, true, 160, D::Cell::elapsed);
  elapsed.kind = D::Kind::number;
  elapsed.display = D::Display::elapsed;
  t.push_back(elapsed);
  D ghsspd = col("ghsspd", "实时算力", nullptr, true, 130, D::Cell::textOrNull, &M::ghsspd);
  ghsspd.suffix = D::Suffix::terahash;
  t.push_back(ghsspd);
  t.push_back(col("ghsavg", "一小时平均算力", &S::columnTHSav, true, 130, D::Cell::textOrNull, &M::ghsavg));
  t.push_back(temperature(col("temp", "温度", &S::columnTemp, true, 110), &M::temp));
  t.push_back(temperature(col("tmax", "算力板最高温度", &S::columnTMax, true, 110), &M::tmax));
  t.push_back(temperature(col("tavg", "算力板平均温度", &S::columnTAvg, true, 110), &M::tavg));
  t.push_back(col("worker", "矿工号", nullptr, true, 130, D::Cell::textOrNull, &M::worker));
  t.push_back(col("pool", "矿池", &S::columnPool, true, 100, D::Cell::pool));
  t.push_back(col("protocol", "协议", &S::columnProtocol, true, 64, D::Cell::protocol));
  t.push_back(col("workmode", "工作模式", &S::columnWorkMode, true, 96, D::Cell::workmode));
  t.push_back(fixedTitle(col("dna", "DNA", &S::columnDna, false, 100, D::Cell::textOrNull, &M::dna)));
  t.push_back(col("type", "类型", &S::columnType, true, 68, D::Cell::textOrNull, &M::type));
  t.push_back(col("updateAt", "扫描时间", &S::columnScanTime, true, 190, D::Cell::updateAt));
  t.push_back(col("workState", "工作状态", &S::columnWorkState, true, 96, D::Cell::textOrNull, &M::workState));
  t.push_back(fixedTitle(col("softoff", "softoff", &S::columnSoftoff, true, 80, D::Cell::textOrNull, &M::softoff)));
  t.push_back(col("fanr", "风扇转速", &S::columnFanR, false, 100, D::Cell::textOrNull, &M::fanr));
  t.push_back(col("fanstatus", "风扇状态", &S::columnFanStatus, false, 100, D::Cell::textOrNull, &M::fanstatus));
  t.push_back(col("ps", "电源状态", &S::columnPS, false, 160, D::Cell::textOrNull, &M::ps));
  t.push_back(col("ver", "固件版本", &S::columnVer, true, 72, D::Cell::textOrNull, &M::ver));
  t.push_back(temperature(col("mtmax", "最大芯片温度", &S::columnMaxChipT, false, 160), &M::mtmax));
  t.push_back(temperature(col("mtavg", "平均芯片温度", &S::columnAvgChipT, false, 160), &M::mtavg));
  t.push_back(col("bootby", "重启原因", &S::columnBootBy, true, 72, D::Cell::textOrNull, &M::bootby));
  t.push_back(col("mask", "掩码", &S::columnMask, false, 86, D::Cell::textOrNull, &M::mask));
  t.push_back(col("gateway", "网关", &S::columnGateway, false, 86, D::Cell::textOrNull, &M::gateway));
  t.push_back(fixedTitle(col("mac", "MAC", &S::columnMac, true, 140, D::Cell::textOrEmpty, &M::mac)));
  t.push_back(col("cpu", "cpu型号", nullptr, false, 100, D::Cell::textOrNull, &M::cpu));
  D machineType = col("machineType", "机器类型", nullptr, true, 140, D::Cell::textOrEmpty, &M::machineType);
  machineType.display = D::Display::lookup;
  t.push_back(machineType);
  t.push_back(fixedTitle(col("adj", "ADJ", &S::columnAdj, true, 80, D::Cell::textOrEmpty, &M::adj)));
  t.push_back(fixedTitle(col("bar", "BAR", &S::columnBar, false, 80, D::Cell::textOrEmpty, &M::bar)));
  return t;
}

}  // namespace

const std::vector<GridColumnDef>& gridColumnTable() {
  // Initialised by the first caller, while other threads wait; later calls only return it.
  static const std::vector<GridColumnDef> table = makeTable();
  return table;
}

// A linear search by exact key: "temp" gives the seventh row, "Temp" gives null.
const GridColumnDef* findGridColumn(std::string_view key) {
  for (const auto& d : gridColumnTable())
    if (d.key == key) return &d;
  return nullptr;
}

}  // namespace quelt
