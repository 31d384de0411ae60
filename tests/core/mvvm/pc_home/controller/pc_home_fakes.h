/*
 * Lets the controller run without a window by replacing its live grid and its screen with
 * in-memory objects. Calls are recorded in public fields that a test reads afterwards, while
 * answers come from queues and settings the test fills beforehand. Sheets are the one thing that
 * stays pending: an opened sheet remains open until closeSheet completes the Completion its opener
 * received. Nothing here is locked, so a test must not touch these fields while another thread
 * uses them.
 */
#pragma once
// Fakes of what the fleet controller asks of the screen.

#include <deque>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"

namespace quelt::test {

// The vectors rows and checked run in parallel and must keep the same length, so fill them through
// insertRows; a row pushed into rows alone makes the checked accessors throw. Changes notify
// nobody by themselves, so the counters show just the explicit notify calls.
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
  std::optional<std::pair<std::string, std::size_t>> currentCell;

  std::vector<LiveGridColumn> columns() const override { return cols; }
  // Sort marks, widths and currentCell survive, so currentCell may name a row that is gone.
  void removeAllRows() override {
    rows.clear();
    checked.clear();
  }
  // The index may be at most the current row count, since a larger one moves the iterators past
  // the end. New rows start unchecked: two rows inserted at 1 into {true, false} give {true,
  // false, false, false}.
  void insertRows(std::size_t index, const std::vector<GridRow>& r) override {
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), r.begin(), r.end());
    checked.insert(checked.begin() + static_cast<std::ptrdiff_t>(index), r.size(), false);
  }
  void setSortMark(const std::string& field, SortMark mark) override { marks[field] = mark; }
  void setColumnWidth(const std::string& field, double width) override { widths[field] = width; }
  void notifyListeners() override { ++notified; }
  std::size_t rowCount() const override { return rows.size(); }
  const GridRow& rowAt(std::size_t i) const override { return rows.at(i); }
  bool isRowChecked(std::size_t i) const override { return checked.at(i); }
  void setRowChecked(std::size_t i, bool c) override { checked.at(i) = c; }
  void notifyRowCheckChanged() override { ++checkNotified; }
  // Counts the call and leaves currentCell as it was last set.
  void clearCurrentCell() override { ++currentCellCleared; }
  void setCurrentCell(const std::string& field, std::size_t rowIndex) override {
    // Just the row is checked; a field that is not among cols is accepted.
    if (rowIndex >= rows.size()) throw std::out_of_range("no such row");
    currentCell = {field, rowIndex};
  }
};

// Text widths are 10 pixels per byte unless a test fixes one. Answers of
// the confirmations, menus, pickers and openers are queued by the test; an
// empty queue answers false / none.
class FakeScreen : public PcHomeScreen {
 public:
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> toasts;
  std::map<std::string, double> fixedWidths;
  bool mounted = true;
  double perByte = 10;

  std::vector<ConfirmRequest> confirms;
  std::deque<bool> confirmAnswers;
  struct Sheet {
    SheetRequest request;
    LayerHandle handle = 0;
    Completion<void> closed;
    bool open = true;
  };
  // Closed sheets stay in the list with open set to false, so a test can still read their
  // requests.
  std::vector<Sheet> sheets;
  std::vector<LayerHandle> closedSheets;  // in the order closed
  std::vector<SnackBarRequest> snackBars;
  std::vector<std::vector<ContextMenuEntry>> menus;
  std::deque<std::optional<std::string>> menuAnswers;
  bool shift = false;
  std::vector<std::string> clipboard;
  std::vector<std::string> openedUris;
  // A URI that begins with one of these is refused (the opener says false).
  std::vector<std::string> refusedUriPrefixes;
  std::deque<std::optional<std::string>> folders;
  int folderPicks = 0;

  Task<bool> confirm(const ConfirmRequest& request) override {
    confirms.push_back(request);
    bool answer = false;
    if (!confirmAnswers.empty()) {
      answer = confirmAnswers.front();
      confirmAnswers.pop_front();
    }
    co_return answer;
  }
  OpenedLayer<void> openSheet(const SheetRequest& request) override {
    Sheet s;
    s.request = request;
    // Incremented before use, so handles start at 1 and 0 is never given out.
    s.handle = ++_nextHandle;
    sheets.push_back(s);
    // The stored sheet and the caller hold copies of one Completion, which share their state;
    // completing the stored copy ends the caller's wait.
    return {s.handle, s.closed};
  }
  // Returns false for an unknown handle and for a sheet already closed, so a sheet is completed at
  // most once here.
  bool closeSheet(LayerHandle handle) override {
    for (auto& s : sheets)
      if (s.handle == handle && s.open) {
        // The sheet is marked closed and noted before complete(), so that code woken by it already
        // sees the new state.
        s.open = false;
        closedSheets.push_back(handle);
        s.closed.complete();
        return true;
      }
    return false;
  }
  std::vector<PcHomeSheet> openSheets() const {
    std::vector<PcHomeSheet> out;
    for (const auto& s : sheets)
      if (s.open) out.push_back(s.request.sheet);
    return out;
  }
  void showSnackBar(SnackBarRequest request) override { snackBars.push_back(std::move(request)); }
  Task<std::optional<std::string>> showContextMenu(ScreenPoint, std::vector<ContextMenuEntry> entries) override {
    menus.push_back(entries);
    std::optional<std::string> answer;
    // A queued empty optional gives the same answer as an empty queue but keeps its place: {none,
    // "x"} answers none first, then "x".
    if (!menuAnswers.empty()) {
      answer = menuAnswers.front();
      menuAnswers.pop_front();
    }
    co_return answer;
  }
  bool isShiftPressed() const override { return shift; }
  void setClipboardText(const std::string& text) override { clipboard.push_back(text); }
  Task<bool> openUri(const std::string& uri) override {
    // Recorded before the refusal check, so refused addresses are listed too.
    openedUris.push_back(uri);
    for (const auto& p : refusedUriPrefixes)
      if (uri.rfind(p, 0) == 0) co_return false;
    co_return true;
  }
  Task<std::optional<std::string>> pickDirectory() override {
    ++folderPicks;
    std::optional<std::string> answer;
    if (!folders.empty()) {
      answer = folders.front();
      folders.pop_front();
    }
    co_return answer;
  }

 private:
  LayerHandle _nextHandle = 0;
 public:

  void showAlert(const std::string& title, const std::string& message) override {
    alerts.emplace_back(title, message);
  }
  void showToast(const std::string& text) override { toasts.push_back(text); }
  double measureText(const std::string& text, GridTextStyle) override {
    auto it = fixedWidths.find(text);
    // A fixed width needs the exact text. Otherwise size() counts bytes, not characters: "°C" in
    // UTF-8 has three bytes and measures 30 at the default perByte.
    return it != fixedWidths.end() ? it->second : perByte * static_cast<double>(text.size());
  }
  bool viewContextMounted() const override { return mounted; }
};

}  // namespace quelt::test
