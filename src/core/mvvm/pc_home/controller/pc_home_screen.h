#pragma once
// What the fleet controller needs of the fleet screen, of the compact settings
// page and of the text tables. The ui layer implements these; the controller
// tests fake them. Nothing here includes gtkmm.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <unordered_map>
#include <utility>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/modal_host.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"

namespace quelt {

// One grid row: cell key -> value (a text, an integer or null), in cell order.
using GridRow = nlohmann::ordered_json;

enum class SortMark { none, ascending, descending };

// The ticked rows of the grid, record id to row, in the order of ticking:
// ticking a row again keeps its place, unticking and ticking it again moves
// it to the end. Exports and command targets go in this order.
class GridSelection {
 public:
  using Entry = std::pair<std::int64_t, GridRow>;
  // Adds the row of a new id at the end, or replaces the row of a known one.
  void put(std::int64_t id, GridRow row) {
    if (auto it = _index.find(id); it != _index.end()) {
      it->second->second = std::move(row);
      return;
    }
    _entries.emplace_back(id, std::move(row));
    _index[id] = std::prev(_entries.end());
  }
  bool remove(std::int64_t id) {
    auto it = _index.find(id);
    if (it == _index.end()) return false;
    _entries.erase(it->second);
    _index.erase(it);
    return true;
  }
  bool contains(std::int64_t id) const { return _index.count(id) > 0; }
  const GridRow* find(std::int64_t id) const {
    auto it = _index.find(id);
    return it == _index.end() ? nullptr : &it->second->second;
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    out.reserve(_entries.size());
    for (const auto& e : _entries) out.push_back(e.first);
    return out;
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  std::list<Entry>::const_iterator begin() const { return _entries.begin(); }
  std::list<Entry>::const_iterator end() const { return _entries.end(); }

 private:
  std::list<Entry> _entries;
  std::unordered_map<std::int64_t, std::list<Entry>::iterator> _index;
};
enum class FrozenSide { none, start, end };

// A column as the live grid holds it right now.
struct LiveGridColumn {
  std::string field;
  bool sortable = false;
  FrozenSide frozen = FrozenSide::none;
};

// The live grid component (`gridStateManager`). The screen hands one to the
// controller when its grid has loaded; the controller drops it whenever the
// grid must be rebuilt from scratch.
class LiveGrid {
 public:
  virtual ~LiveGrid() = default;

  // The grid's columns in list order (the "select" column included).
  virtual std::vector<LiveGridColumn> columns() const = 0;

  // Row replacement; neither call notifies the grid's listeners.
  virtual void removeAllRows() = 0;
  virtual void insertRows(std::size_t index, const std::vector<GridRow>& rows) = 0;

  virtual void setSortMark(const std::string& field, SortMark mark) = 0;
  virtual void setColumnWidth(const std::string& field, double width) = 0;
  virtual void notifyListeners() = 0;

  // Rows as the grid currently lists them.
  virtual std::size_t rowCount() const = 0;
  // The grid's own row: rows hold the raw answers, and walking a page must
  // not copy them.
  virtual const GridRow& rowAt(std::size_t index) const = 0;
  virtual bool isRowChecked(std::size_t index) const = 0;
  virtual void setRowChecked(std::size_t index, bool checked) = 0;
  virtual void notifyRowCheckChanged() = 0;
  // No cell is current any more (after a fresh grid has loaded).
  virtual void clearCurrentCell() {}
  // Makes that cell the current one.
  virtual void setCurrentCell(const std::string& field, std::size_t rowIndex) = 0;
};

// A check-box event of the grid: the check-all box, or one row's box.
struct GridRowCheckEvent {
  bool checkAll = false;
  bool checked = false;
  std::optional<GridRow> row;  // the row of a row event
};

// The modal pages of the fleet page.
enum class PcHomeSheet { changeIp, switchMode, sendCommand, changePool, upgrade, logMonitor, busy, machineDetail };

// How one page is opened: the dialog's width range and the largest share of
// the window's height it may take, in logical pixels. A dismissal by the
// barrier or by dragging calls nothing (the upgrade page's own close action
// is the screen's to wire).
struct SheetRequest {
  PcHomeSheet sheet = PcHomeSheet::busy;
  double minWidth = 400;
  double maxWidth = 560;
  double heightFactor = 0.9;
  std::optional<std::int64_t> recordId;  // the machine-detail page's record
};

// The floating message bar of a batch's summary.
struct SnackBarRequest {
  std::string text;
  double width = 800;
  // With an action text, the bar carries a button that runs onAction.
  std::optional<std::string> actionText;
  std::function<void()> onAction;
  // Runs once when the bar has closed, however it closed.
  std::function<void()> onClosed;
};

struct ContextMenuEntry {
  std::string value;
  std::string text;  // looked up
};

// A position on the screen in logical pixels.
struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// The two text styles of the width fit.
enum class GridTextStyle { header, cell };

// The rest of the fleet screen that the controller talks to.
class PcHomeScreen {
 public:
  virtual ~PcHomeScreen() = default;
  // A modal alert that the controller does not wait for; an empty title
  // means the alert has none.
  virtual void showAlert(const std::string& title, const std::string& message) = 0;
  virtual void showToast(const std::string& text) = 0;
  // Width in logical pixels of one line of text at text scale 1.
  virtual double measureText(const std::string& text, GridTextStyle style) = 0;
  // Whether the application's current view context exists and is mounted.
  virtual bool viewContextMounted() const = 0;

  // An OK/Cancel confirmation; true only for OK. Texts arrive looked up.
  virtual Task<bool> confirm(const ConfirmRequest& request) = 0;
  // Opens one of the fleet page's modal pages above the page; the page reads
  // its fields from the controller. The result completes when it closes,
  // however it closes.
  virtual OpenedLayer<void> openSheet(const SheetRequest& request) = 0;
  // Closes that page when it is still open; false when it is not. Nothing
  // else is closed.
  virtual bool closeSheet(LayerHandle handle) = 0;
  virtual void showSnackBar(SnackBarRequest request) = 0;
  // A popup menu anchored at the position; the value of the entry picked,
  // none when the menu was dismissed.
  virtual Task<std::optional<std::string>> showContextMenu(ScreenPoint at, std::vector<ContextMenuEntry> entries) = 0;
  // Whether a Shift key is held down at this moment.
  virtual bool isShiftPressed() const = 0;
  virtual void setClipboardText(const std::string& text) = 0;
  // Asks the system's handler to open the URI in an external application;
  // false when the handler reports failure.
  virtual Task<bool> openUri(const std::string& uri) = 0;
  // The system's folder picker: the chosen folder, none when cancelled.
  virtual Task<std::optional<std::string>> pickDirectory() = 0;
  // The system's file picker, offering the files with these extensions
  // (any case): the chosen file's path, none when cancelled. A screen
  // without one offers nothing.
  virtual Task<std::optional<std::string>> pickFile(std::vector<std::string> extensions) {
    (void)extensions;
    co_return std::nullopt;
  }
};

// What the controller reads of the compact settings view model: its scanning
// flag. The view model is registered under this type too, to be created at
// its first lookup: the controller's first scan may be what creates it.
class CompactScanState {
 public:
  virtual ~CompactScanState() = default;
  virtual const Observable<bool>& compactIsScanning() const = 0;
};

// The interface text tables. The shell installs its lookup (current language,
// then English, then the key itself, with "@name" placeholders filled in);
// until then a key stands for itself with its placeholders filled in.
using TextParams = std::map<std::string, std::string>;
using TextLookup = std::function<std::string(const std::string& key, const TextParams& params)>;
void setTextLookup(TextLookup lookup);
std::string lookupText(const std::string& key, const TextParams& params = {});
// Fills "@name" placeholders of a text.
std::string fillTextParams(std::string text, const TextParams& params);

}  // namespace quelt
