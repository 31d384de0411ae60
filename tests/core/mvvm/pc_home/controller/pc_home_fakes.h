#pragma once
// Fakes of what the fleet controller asks of the screen.

#include <map>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"

namespace quelt::test {

class FakeLiveGrid : public LiveGrid {
 public:
  std::vector<LiveGridColumn> cols;
  std::vector<GridRow> rows;
  std::vector<bool> checked;
  std::map<std::string, SortMark> marks;
  std::map<std::string, double> widths;
  int notified = 0;
  int checkNotified = 0;
  int currentCellCleared = 0;

  std::vector<LiveGridColumn> columns() const override { return cols; }
  void removeAllRows() override {
    rows.clear();
    checked.clear();
  }
  void insertRows(std::size_t index, const std::vector<GridRow>& r) override {
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), r.begin(), r.end());
    checked.insert(checked.begin() + static_cast<std::ptrdiff_t>(index), r.size(), false);
  }
  void setSortMark(const std::string& field, SortMark mark) override { marks[field] = mark; }
  void setColumnWidth(const std::string& field, double width) override { widths[field] = width; }
  void notifyListeners() override { ++notified; }
  std::size_t rowCount() const override { return rows.size(); }
  GridRow rowAt(std::size_t i) const override { return rows.at(i); }
  bool isRowChecked(std::size_t i) const override { return checked.at(i); }
  void setRowChecked(std::size_t i, bool c) override { checked.at(i) = c; }
  void notifyRowCheckChanged() override { ++checkNotified; }
  void clearCurrentCell() override { ++currentCellCleared; }
};

// Text widths are 10 pixels per byte unless a test fixes one.
class FakeScreen : public PcHomeScreen {
 public:
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> toasts;
  std::map<std::string, double> fixedWidths;
  bool mounted = true;
  double perByte = 10;

  void showAlert(const std::string& title, const std::string& message) override {
    alerts.emplace_back(title, message);
  }
  void showToast(const std::string& text) override { toasts.push_back(text); }
  double measureText(const std::string& text, GridTextStyle) override {
    auto it = fixedWidths.find(text);
    return it != fixedWidths.end() ? it->second : perByte * static_cast<double>(text.size());
  }
  bool viewContextMounted() const override { return mounted; }
};

}  // namespace quelt::test
