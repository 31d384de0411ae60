#pragma once
// A scrollable list of rows of one height where only the rows in view, and a
// few beyond each edge, exist as widgets: the scroller's range is the height
// of every row, and as it moves, the widgets of rows that left the view are
// bound to the rows that came in. Ten thousand rows cost what twenty do.
//
// The focused row keeps its widget while it is scrolled away, so the focus
// never jumps; Tab and the arrow keys move it row by row through every row,
// not only the ones that have a widget, Page Up and Page Down by the rows
// that fit in the view, Home and End to the first and last row, and the list
// scrolls to keep it in view.

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace quelt {

class VirtualCardList : public Gtk::Layout {
 public:
  struct Rows {
    // A new managed row widget, not yet bound.
    std::function<Gtk::Widget*()> create;
    // Shows row `row` on a widget made by create (also one that showed
    // another row before).
    std::function<void(Gtk::Widget&, std::size_t row)> bind;
  };
  // Rows bound beyond each edge of the view.
  static constexpr std::size_t kMarginRows = 3;

  explicit VirtualCardList(Rows rows);
  ~VirtualCardList() override;

  // The number of rows. With `rebind` every row may have changed (a reload),
  // so every widget is bound again; without it rows were only appended.
  void setRowCount(std::size_t count, bool rebind);
  std::size_t rowCount() const { return _count; }
  // Binds every bound widget again (their rows' state changed).
  void rebindAll();
  // Each widget that shows a row now, with its row, in no particular order.
  void forEachBound(const std::function<void(Gtk::Widget&, std::size_t)>& f) const;
  // Every widget made, bound or spare (a state that must hold for all).
  void forEachWidget(const std::function<void(Gtk::Widget&)>& f) const;
  // The widget showing the row, or null when the row has none now.
  Gtk::Widget* widgetAt(std::size_t row) const;
  // Scrolls the least that shows the row whole; returns its widget (null
  // before the list has its size, or past the last row).
  Gtk::Widget* scrollToRow(std::size_t row);
  std::optional<std::size_t> rowOf(const Gtk::Widget& widget) const;
  int rowHeight() const { return _rowHeight; }
  std::size_t widgetCount() const { return _slots.size(); }
  // The top and bottom gap around the rows.
  static constexpr int kPad = 4;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_focus(Gtk::DirectionType direction) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_set_focus_child(Gtk::Widget* child) override;
  void on_style_updated() override;

 private:
  struct Slot {
    Gtk::Widget* widget;
    std::optional<std::size_t> row;
    int y;
  };
  void connectAdjustment();
  void update();
  void place(Slot& slot, std::size_t row, bool bind);
  void release(Slot& slot);
  void applyRowSize(Gtk::Widget& w) const;
  void resizeContent();
  bool measure();
  double viewHeight() const;
  bool focusRow(std::size_t row, Gtk::DirectionType direction);
  int rowTop(std::size_t row) const { return kPad + static_cast<int>(row) * _rowHeight; }
  // Scrolls the least that shows the row whole; the first and the last row
  // take the list's padding with them, so the keyboard reaches the list's
  // very end (where more cards are loaded) as the wheel does.
  void showRow(std::size_t row);

  Rows _rows;
  std::vector<Slot> _slots;
  std::size_t _count = 0;
  int _width = 0;
  int _rowHeight = 0;
  bool _measureNeeded = true;
  // The row whose widget holds the focus: it stays bound while out of view.
  std::optional<std::size_t> _focusRow;
  std::optional<std::size_t> _wantedRow;
  sigc::connection _valueLink;
  sigc::connection _adjustmentLink;
  sigc::connection _languageLink;
  Glib::RefPtr<Gtk::Adjustment> _vadj;
};

}  // namespace quelt
