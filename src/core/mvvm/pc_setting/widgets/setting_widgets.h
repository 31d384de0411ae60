#pragma once
// The building blocks the settings tabs and sheets share: the description
// over a tab, the add button, icon buttons, drop-downs and switches whose
// repaint never reaches their handlers, the place drop-down of the
// place-bound tabs, and the tables of rows.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelt {

class PcSettingController;

// What every table and card shows for a stored password: one fixed run, so
// neither the text nor its length can be read off the screen.
inline constexpr const char* kPasswordMask = "••••••";

// The settings page's own style sheet (installed once).
void ensureSettingStyle();

// A looked-up text over a tab: at most two lines, cut with an ellipsis, the
// whole text as its tooltip.
Gtk::Label* descriptionLabel(const std::string& key);

// "新增" with an add icon.
Gtk::Button* addNewButton(std::function<void()> onPressed);

// A flat button showing only an icon; the looked-up key is its tooltip and
// its accessible name. A danger button draws its icon in the error colour.
Gtk::Button* iconButton(const std::string& iconName, const std::string& tooltipKey,
                        std::function<void()> onPressed, bool danger = false);

// A text of one line, cut with an ellipsis, the whole text as its tooltip
// (no tooltip for an empty text).
Gtk::Label* ellipsisLabel(const std::string& text);

// A drop-down of (value, label) items. Only the operator's choice calls the
// handler: showing items or a value never does, and closing the list without
// a choice calls nothing.
class ChoiceCombo : public Gtk::ComboBoxText {
 public:
  using Items = std::vector<std::pair<std::string, std::string>>;
  explicit ChoiceCombo(std::function<void(const std::string& value)> onChosen, int width = 150);
  ~ChoiceCombo() override;

  // The items (labels shown as given) and the value shown; "" or a value
  // that no item has shows nothing chosen.
  void show(const Items& items, const std::string& value);
  const Items& items() const { return _items; }
  // The value shown, "" when nothing is.
  std::string value() const;

 private:
  void chosen();
  Items _items;
  std::function<void(const std::string&)> _onChosen;
  sigc::connection _changed;
};

// An on/off switch whose repaint never calls its handler.
class SettingSwitch : public Gtk::Switch {
 public:
  explicit SettingSwitch(std::function<void(bool)> onToggled);
  ~SettingSwitch() override;
  void show(bool on);

 private:
  std::function<void(bool)> _onToggled;
  sigc::connection _changed;
};

// The place drop-down of the segments, alerts, schedules and credentials
// tabs: every place by name; it shows the temporary place, else the current
// one; a choice makes that place the temporary place.
class PlaceDropdown : public ChoiceCombo {
 public:
  explicit PlaceDropdown(std::shared_ptr<PcSettingController> controller);
  void refresh();

 private:
  std::shared_ptr<PcSettingController> _controller;
};

// A tab's row of "新增" at the start and, optionally, a widget at the end.
Gtk::Box* tabActionRow(Gtk::Widget* start, Gtk::Widget* end = nullptr);

// A table of a tab: column titles (looked up) in width shares, a divider,
// then the rows, which scroll when they are taller than the tab. Every row
// is followed by a divider. Rows stay while the table keeps its length, so a
// repaint only updates them (and the keyboard focus stays where it is); the
// tab finds what a row shows by its index at the moment it is used.
class SettingTable : public Gtk::Box {
 public:
  struct Column {
    std::string titleKey;
    int share = 1;
  };
  // One widget per column; the table takes them.
  using Row = std::vector<Gtk::Widget*>;

  // With a handler, a click on a row (outside its controls) activates it.
  explicit SettingTable(std::vector<Column> columns, std::function<void(int)> onActivated = nullptr);

  // Keeps `count` rows: the rows past it go, the missing ones are built by
  // `build` with their index, in order.
  void resize(int count, const std::function<Row(int index)>& build);
  int rowCount() const { return static_cast<int>(_cells.size()); }
  // The widget given for that cell, nullptr outside the table.
  Gtk::Widget* cell(int row, int column) const;
  // The row's outermost widget, nullptr outside the table.
  Gtk::Widget* row(int index) const;
  Gtk::ScrolledWindow& scroller() { return _scroller; }

 private:
  Gtk::Grid* makeGrid() const;
  std::vector<Column> _columns;
  std::function<void(int)> _onActivated;
  Gtk::ScrolledWindow _scroller;
  Gtk::Box _rowsBox{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::vector<Gtk::Widget*>> _cells;
  std::vector<Gtk::Widget*> _rows;
};

// Sets a label's text, and its tooltip to the whole text (none when empty),
// only when they change: a repaint of many rows stays cheap.
void setCellText(Gtk::Label& label, const std::string& text, bool tooltip = true);

// A tab of the settings page: it repaints whenever the controller raises its
// region (and with the whole page). Its content scrolls.
class SettingTab : public Gtk::ScrolledWindow {
 public:
  ~SettingTab() override;
  virtual void refresh() = 0;

 protected:
  SettingTab(std::shared_ptr<PcSettingController> controller, const std::string& region);
  // The column the tab packs its parts into, top to bottom.
  Gtk::Box& column() { return _column; }
  std::shared_ptr<PcSettingController> _c;

 private:
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 16};
  sigc::connection _region;
};

// A horizontal box of the given widgets (the table's operate cell).
Gtk::Box* controlBox(std::initializer_list<Gtk::Widget*> widgets);

}  // namespace quelt
