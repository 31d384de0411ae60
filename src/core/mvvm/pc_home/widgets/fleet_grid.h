#pragma once
// The fleet grid: two tree views on one model and one vertical adjustment.
// The left one holds the check column and the frozen columns and stays put
// when the right one scrolls sideways. The model's rows only number the
// grid's rows; every cell's text is prepared when the rows arrive, so
// drawing looks texts up and formats nothing.
//
// The grid never sorts, filters or edits rows: a title click and a check box
// only report to the caller; sort marks and rows come back from the fleet
// controller through the handle (LiveGrid).

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/widgets/grid_cells.h"

namespace quelt {

class FleetGrid : public Gtk::Box {
 public:
  static constexpr int kRowHeight = 32;
  static constexpr int kHeaderHeight = 45;
  static constexpr int kIconSize = 18;

  // What the grid reports; rows are indexes into its row list.
  struct Events {
    std::function<void(const std::string& field)> sortClicked;
    // After the grid has set every row's mark to the new state.
    std::function<void(bool checked)> checkAllChanged;
    // After the grid has set the row's mark.
    std::function<void(std::size_t row, bool checked)> rowCheckChanged;
    std::function<void(const std::string& field, std::size_t row)> cellSelected;
    std::function<void(const std::string& field, std::size_t row)> doubleTapped;
    // The pointer (or, from the keyboard, the cell) in root-window pixels.
    std::function<void(const std::string& field, std::size_t row, double xRoot, double yRoot)> secondaryTapped;
    std::function<void()> columnsMoved;
  };

  FleetGrid(const std::vector<GridColumnSpec>& columns, const std::vector<GridRow>& rows, Events events);
  ~FleetGrid() override;

  // The handle the controller keeps; it outlives the widget harmlessly.
  std::shared_ptr<LiveGrid> liveGrid() const { return _handle; }

  // ---- what the controller does through the handle
  std::vector<LiveGridColumn> columns() const;
  void removeAllRows();
  void insertRows(std::size_t index, const std::vector<GridRow>& rows);
  void setSortMark(const std::string& field, SortMark mark);
  void setColumnWidth(const std::string& field, double width);
  void notifyListeners();
  std::size_t rowCount() const { return _rows.size(); }
  const GridRow& rowAt(std::size_t index) const { return _rows.at(index); }
  std::optional<std::int64_t> rowIdAt(std::size_t index) const { return _prepared.at(index).id; }
  bool isRowChecked(std::size_t index) const { return _checked.at(index) != 0; }
  void setRowChecked(std::size_t index, bool checked) { _checked.at(index) = checked ? 1 : 0; }
  void notifyRowCheckChanged();
  void clearCurrentCell();
  void setCurrentCell(const std::string& field, std::size_t row);

  // ---- what the page and the tests read
  Gtk::TreeView& frozenView() { return _left; }
  Gtk::TreeView& bodyView() { return _right; }
  Gtk::ScrolledWindow& bodyScroller() { return _rightScroll; }
  Glib::RefPtr<Gtk::Adjustment> verticalAdjustment() { return _rightScroll.get_vadjustment(); }
  Gtk::TreeViewColumn* column(const std::string& field) const;
  Gtk::TreeView* viewOf(const std::string& field);
  // The fields in display order (left view first).
  std::vector<std::string> fields() const;
  const std::string& cellText(std::size_t row, const std::string& field) const;
  // The background the cell is drawn on, none for the grid's own.
  std::optional<Rgba> cellBackgroundAt(std::size_t row, const std::string& field) const;
  SortMark sortMark(const std::string& field) const;
  bool showsSortIcon(const std::string& field) const;
  bool checkAllActive() const { return _checkAll.get_active(); }
  Gtk::CheckButton& checkAllBox() { return _checkAll; }
  const std::optional<std::pair<std::string, std::size_t>>& currentCell() const { return _current; }
  int columnWidth(const std::string& field) const;
  // The cell's rectangle in its view's widget coordinates (none when the
  // row or the field is unknown).
  std::optional<Gdk::Rectangle> cellArea(std::size_t row, const std::string& field);
  int modelRowCount() const { return _modelRows; }

 protected:
  void on_realize() override;

 private:
  struct Column {
    GridColumnSpec spec;
    std::size_t textIndex = 0;  // into PreparedRow::texts
    bool left = false;
    bool alert = false;  // one of the five tinted columns
    Gtk::TreeViewColumn* column = nullptr;
    Gtk::CellRenderer* renderer = nullptr;
    Gtk::Image* sortIcon = nullptr;
    SortMark mark = SortMark::none;
  };
  struct PreparedRow {
    std::optional<std::int64_t> id;
    std::vector<std::string> texts;
    std::string codes;
  };
  struct ModelColumns : Gtk::TreeModelColumnRecord {
    ModelColumns() { add(index); }
    Gtk::TreeModelColumn<int> index;
  };

  void addColumn(const GridColumnSpec& spec);
  Gtk::Widget* titleWidget(Column& c);
  void showMark(Column& c);
  void prepare(std::size_t from, std::size_t to);
  void syncModel();
  void renderCell(Gtk::CellRenderer* renderer, const Gtk::TreeModel::iterator& it, const Column* c);
  bool onButtonPress(GdkEventButton* event, Gtk::TreeView& view);
  bool onKeyPress(GdkEventKey* event, Gtk::TreeView& view);
  bool onPopupMenu(Gtk::TreeView& view);
  void toggleRow(std::size_t row);
  void toggleCheckAll();
  void syncCheckAll();
  void redraw();
  void themeChanged();
  const Column* columnOf(GtkTreeViewColumn* column) const;

  Events _events;
  std::shared_ptr<LiveGrid> _handle;
  std::vector<std::unique_ptr<Column>> _columns;
  std::unordered_map<std::string, Column*> _byField;
  std::unordered_map<std::string, std::size_t> _textIndex;  // field -> index in texts
  std::vector<GridRow> _rows;
  std::vector<PreparedRow> _prepared;
  std::vector<char> _checked;
  std::optional<std::pair<std::string, std::size_t>> _current;

  ModelColumns _modelColumns;
  Glib::RefPtr<Gtk::ListStore> _model;
  int _modelRows = 0;

  Gtk::Box _leftColumn{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow _leftScroll, _rightScroll;
  Gtk::DrawingArea _leftFoot;  // as high as the body's horizontal scroll bar
  Gtk::TreeView _left, _right;
  Gtk::CheckButton _checkAll;
  bool _building = true;
  bool _syncingCheckAll = false;
  bool _dark = false;
  Rgba _primary;
  std::vector<sigc::connection> _connections;
};

}  // namespace quelt
