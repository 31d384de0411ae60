/*
 * Keeps a pool of row widgets in a layout as tall as the whole list and moves them to the rows
 * around the view. Scrolling, a new row count and each allocation lead to update(), which works
 * out the wanted rows from the adjustment and the row height, then hands the widgets of unwanted
 * rows to the missing ones. It can place nothing until the list has a width and measure() has
 * found a height. Keyboard moves go through scrollToRow() first, so that the target row has a
 * widget to focus. The pool only grows; surplus widgets stay in it, hidden.
 */
#include "core/mvvm/home/widgets/virtual_card_list.h"

#include <algorithm>
#include <cmath>

#include "core/i18n/i18n.h"

namespace quelt {

VirtualCardList::VirtualCardList(Rows rows) : _rows(std::move(rows)) {
  set_name("VirtualCardList");
  set_can_focus(false);
  get_accessible()->set_role(Atk::ROLE_LIST);
  connectAdjustment();
  // The scroller hands the list its own adjustment when the list is added.
  _adjustmentLink = property_vadjustment().signal_changed().connect([this] { connectAdjustment(); });
  // Texts of another language may be taller or shorter.
  _languageLink = I18n::instance().signalLanguageChanged().connect([this] {
    _measureNeeded = true;
    queue_resize();
  });
}

// The handlers capture this, while the language source and the adjustment can outlive the list, so
// the links are cut by hand.
VirtualCardList::~VirtualCardList() {
  _adjustmentLink.disconnect();
  _languageLink.disconnect();
  _valueLink.disconnect();
}

// Follows the value of the adjustment the layout has now. The old link is cut first, or a replaced
// adjustment would go on driving update(); the same adjustment again returns early, so it is never
// linked twice.
void VirtualCardList::connectAdjustment() {
  auto adj = get_vadjustment();
  if (adj == _vadj) return;
  _valueLink.disconnect();
  _vadj = adj;
  if (_vadj) _valueLink = _vadj->signal_value_changed().connect([this] { update(); });
}

// A focus row past the new end is forgotten before update() runs. Widgets whose rows no longer
// exist are not bound here, since update() reuses or hides them, and rows that come into view are
// bound there even without `rebind`.
void VirtualCardList::setRowCount(std::size_t count, bool rebind) {
  _count = count;
  if (_focusRow && *_focusRow >= count) _focusRow.reset();
  if (rebind) {
    for (auto& s : _slots)
      if (s.row && *s.row < count) _rows.bind(*s.widget, *s.row);
  }
  resizeContent();
  update();
}

void VirtualCardList::rebindAll() {
  for (auto& s : _slots)
    if (s.row) _rows.bind(*s.widget, *s.row);
}

void VirtualCardList::forEachBound(const std::function<void(Gtk::Widget&, std::size_t)>& f) const {
  for (const auto& s : _slots)
    if (s.row) f(*s.widget, *s.row);
}

void VirtualCardList::forEachWidget(const std::function<void(Gtk::Widget&)>& f) const {
  for (const auto& s : _slots) f(*s.widget);
}

// A spare slot never matches, because an empty optional is unequal to every number.
Gtk::Widget* VirtualCardList::widgetAt(std::size_t row) const {
  for (const auto& s : _slots)
    if (s.row == row) return s.widget;
  return nullptr;
}

// Knows only the row widgets themselves, not the controls inside them. A spare widget gives none,
// just as an unknown one does.
std::optional<std::size_t> VirtualCardList::rowOf(const Gtk::Widget& widget) const {
  for (const auto& s : _slots)
    if (s.widget == &widget) return s.row;
  return std::nullopt;
}

// _wantedRow makes update() give the row a widget even if the adjustment could not move far
// enough. The direct update() is needed because a row already in view changes no value and so
// sends no signal. The wish ends with the call, so a later update() may reuse the widget.
Gtk::Widget* VirtualCardList::scrollToRow(std::size_t row) {
  if (row >= _count) return nullptr;
  _wantedRow = row;
  showRow(row);
  update();
  _wantedRow.reset();
  return widgetAt(row);
}

// The row height includes the widget's margins but a size request does not, so they are taken off:
// a height of 90 with margins of 6 above and below requests 78. The floor of 1 keeps the result
// from becoming -1, which GTK takes as no request.
void VirtualCardList::applyRowSize(Gtk::Widget& w) const {
  if (_width <= 0 || _rowHeight <= 0) return;
  const int width = std::max(1, _width - w.get_margin_start() - w.get_margin_end());
  const int height = std::max(1, _rowHeight - w.get_margin_top() - w.get_margin_bottom());
  int oldWidth = 0, oldHeight = 0;
  w.get_size_request(oldWidth, oldHeight);
  if (oldWidth != width || oldHeight != height) w.set_size_request(width, height);
}

// The height of all rows and the padding gives the scroll range: 10 rows of 90 make 2 * 4 + 900 =
// 908. It is 0 until a row has been measured.
void VirtualCardList::resizeContent() {
  const int height = _rowHeight > 0 ? 2 * kPad + static_cast<int>(_count) * _rowHeight : 0;
  guint oldWidth = 0, oldHeight = 0;
  get_size(oldWidth, oldHeight);
  const guint width = static_cast<guint>(std::max(_width, 0));
  if (oldWidth != width || oldHeight != static_cast<guint>(height)) set_size(width, static_cast<guint>(height));
}

// The natural height of a bound row at the list's width is every row's
// height: a card's lines never wrap.
bool VirtualCardList::measure() {
  // _measureNeeded stays set here, so a later allocation tries again once there is a width and a
  // row.
  if (_width <= 0 || _count == 0) return false;
  Slot* probe = nullptr;
  for (auto& s : _slots)
    if (s.row) {
      probe = &s;
      break;
    }
  if (!probe) {
    // With no bound widget to measure, the first slot is made or reused to stand for row 0; it
    // stays in the pool afterwards.
    if (_slots.empty()) {
      Gtk::Widget* w = _rows.create();
      put(*w, 0, 0);
      _slots.push_back({w, std::nullopt, 0});
    }
    probe = &_slots.front();
    place(*probe, 0, true);
  }
  Gtk::Widget& w = *probe->widget;
  // The request left by an earlier height would act as a minimum, so rows could grow but never
  // shrink. It is cleared for the measurement, and applyRowSize() sets it again below.
  w.set_size_request(-1, -1);
  int minimum = 0, natural = 0;
  w.get_preferred_height_for_width(_width, minimum, natural);
  _measureNeeded = false;
  // Positions are divided by this height, so it must not be 0.
  const int height = std::max(natural, 1);
  const bool changed = height != _rowHeight;
  _rowHeight = height;
  for (auto& s : _slots) {
    applyRowSize(*s.widget);
    if (changed && s.row) place(s, *s.row, false);
  }
  resizeContent();
  return changed;
}

// Binds only when the slot changes rows; for the row it already shows it just corrects size and
// position. The row is stored before the bind, so a callback that asks rowOf() gets the new one.
// Before the first measurement the position is 0, and measure() moves the widget later.
void VirtualCardList::place(Slot& slot, std::size_t row, bool bind) {
  const bool rebound = slot.row != row;
  slot.row = row;
  if (bind && rebound) _rows.bind(*slot.widget, row);
  applyRowSize(*slot.widget);
  const int y = _rowHeight > 0 ? rowTop(row) : 0;
  if (slot.y != y) {
    slot.y = y;
    move(*slot.widget, 0, y);
  }
  if (!slot.widget->get_visible()) slot.widget->show();
}

// Clearing the row makes place() bind again even if the same row comes back to this widget.
void VirtualCardList::release(Slot& slot) {
  slot.row.reset();
  if (slot.widget->get_visible()) slot.widget->hide();
}

void VirtualCardList::update() {
  if (_count == 0) {
    for (auto& s : _slots)
      if (s.row) release(s);
    return;
  }
  if (_width <= 0) return;
  // Rows may arrive after the list got its width, with no new allocation to measure them.
  if (_rowHeight <= 0) measure();
  if (_rowHeight <= 0) return;

  const double value = _vadj ? _vadj->get_value() : 0.0;
  const double page = viewHeight();
  // The row at a height in the content: with rows of 90, y = 274 gives floor((274 - 4) / 90) = 3.
  // The clamp counts the top padding as row 0 and anything past the end as the last row.
  const auto rowAt = [&](double y) {
    const double r = std::floor((y - kPad) / _rowHeight);
    return static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(_count - 1)));
  };
  const std::size_t first = rowAt(value), last = rowAt(value + page);
  // The test avoids an unsigned wrap below zero: first = 2 gives 0, first = 10 gives 7.
  const std::size_t lo = first > kMarginRows ? first - kMarginRows : 0;
  const std::size_t hi = std::min(_count - 1, last + kMarginRows);
  const auto kept = [&](std::size_t row) {
    return row < _count && ((row >= lo && row <= hi) || row == _focusRow || row == _wantedRow);
  };

  // Rows that left the view give their widgets to rows that came in; only
  // widgets left over are hidden.
  std::vector<bool> has(hi - lo + 1, false);
  std::vector<Slot*> free;
  bool extraFocus = false, extraWanted = false;
  for (auto& s : _slots) {
    if (s.row && kept(*s.row)) {
      if (*s.row >= lo && *s.row <= hi)
        has[*s.row - lo] = true;
      else if (*s.row == _focusRow)
        extraFocus = true;
      else
        extraWanted = true;
    } else {
      free.push_back(&s);
    }
  }
  std::vector<std::size_t> missing;
  for (std::size_t r = lo; r <= hi; ++r)
    if (!has[r - lo]) missing.push_back(r);
  if (_focusRow && *_focusRow < _count && (*_focusRow < lo || *_focusRow > hi) && !extraFocus)
    missing.push_back(*_focusRow);
  // The last test keeps a row that is both focused and wanted from being listed twice, which would
  // give it two widgets.
  if (_wantedRow && *_wantedRow < _count && (*_wantedRow < lo || *_wantedRow > hi) && !extraWanted &&
      _wantedRow != _focusRow)
    missing.push_back(*_wantedRow);
  std::size_t next = 0;
  for (std::size_t row : missing) {
    if (next < free.size()) {
      place(*free[next++], row, true);
    } else {
      Gtk::Widget* w = _rows.create();
      put(*w, 0, 0);
      _slots.push_back({w, std::nullopt, 0});
      // The vector may have moved: the free list holds no pointers past here.
      free.clear();
      // With the list emptied, the rows still missing each get a new widget, and the loop at the
      // end finds nothing to hide.
      next = 0;
      place(_slots.back(), row, true);
    }
  }
  for (std::size_t i = next; i < free.size(); ++i)
    if (free[i]->row || free[i]->widget->get_visible()) release(*free[i]);
}

// The order matters: the content size is set before the base class configures the adjustments from
// it, and update() comes last because it reads the page size they then hold.
void VirtualCardList::on_size_allocate(Gtk::Allocation& allocation) {
  if (allocation.get_width() != _width) {
    _width = allocation.get_width();
    _measureNeeded = true;
  }
  if (_measureNeeded) measure();
  resizeContent();
  Gtk::Layout::on_size_allocate(allocation);
  update();
}

// Another font or theme can change the natural height; the measurement waits for the allocation
// that the resize brings.
void VirtualCardList::on_style_updated() {
  Gtk::Layout::on_style_updated();
  _measureNeeded = true;
  queue_resize();
}

// Returning false lets the focus leave the list. Rows are chosen by number here because reused
// widgets do not sit in the layout in row order. Left and Right move only within a card.
bool VirtualCardList::on_focus(Gtk::DirectionType direction) {
  if (_count == 0 || _rowHeight <= 0) return false;
  const bool forward = direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN;
  const bool backward = direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_UP;
  Gtk::Widget* focus = get_focus_child();
  const std::optional<std::size_t> from = focus ? rowOf(*focus) : std::nullopt;
  std::size_t target = 0;
  if (focus && from) {
    // Within the focused card first (its check box and the card).
    if (focus->child_focus(direction)) return true;
    if (forward && *from + 1 < _count)
      target = *from + 1;
    else if (backward && *from > 0)
      target = *from - 1;
    else
      return false;
  } else {
    // Coming in: the first row in view, or the last from below.
    const double value = _vadj ? _vadj->get_value() : 0.0;
    const double page = viewHeight();
    // With rows of 90, a value of 100 and a page of 400, ceil(96 / 90) = 2 is the first row not
    // cut at the top, and floor(496 / 90 - 1) = 4 the last not cut at the bottom.
    const auto firstWhole = static_cast<std::size_t>(std::max(0.0, std::ceil((value - kPad) / _rowHeight)));
    const double bottom = (value + page - kPad) / _rowHeight - 1;
    const auto lastWhole = static_cast<std::size_t>(std::max(0.0, std::floor(bottom)));
    // In a view too low for one whole row the last can come before the first; the first then wins.
    target = std::min(backward ? std::max(lastWhole, firstWhole) : firstWhole, _count - 1);
  }
  return focusRow(target, direction);
}

bool VirtualCardList::focusRow(std::size_t row, Gtk::DirectionType direction) {
  Gtk::Widget* w = scrollToRow(row);
  return w && w->child_focus(direction);
}

double VirtualCardList::viewHeight() const {
  // Before the scroller hands over its adjustment the list is its own view.
  return _vadj && _vadj->get_page_size() > 0 ? _vadj->get_page_size() : get_allocated_height();
}

// The scroller would move the view by these keys and leave the focus behind
// (or bring it back with the next arrow); a list moves the focus instead.
bool VirtualCardList::on_key_press_event(GdkEventKey* event) {
  Gtk::Widget* focus = get_focus_child();
  const std::optional<std::size_t> from = focus ? rowOf(*focus) : std::nullopt;
  // With Ctrl the scroller's own keys still move the view alone.
  const bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
  if (!plain || !from || _rowHeight <= 0) return Gtk::Layout::on_key_press_event(event);
  // A view of 400 with rows of 90 holds 4 whole rows, so Page Down goes from row 10 to row 14. The
  // minimum of 1 keeps the keys moving when not even one row fits.
  const auto screenful = static_cast<std::size_t>(std::max(1.0, std::floor(viewHeight() / _rowHeight)));
  std::size_t target = 0;
  Gtk::DirectionType direction = Gtk::DIR_DOWN;
  switch (event->keyval) {
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      target = std::min(*from + screenful, _count - 1);
      break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      target = *from > screenful ? *from - screenful : 0;
      direction = Gtk::DIR_UP;
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      direction = Gtk::DIR_UP;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      target = _count - 1;
      break;
    default:
      return Gtk::Layout::on_key_press_event(event);
  }
  // At an end the focus stays put: focusing its card again would move it
  // within the card (off a check box). A card scrolled away still comes back.
  if (target == *from) return scrollToRow(target) != nullptr;
  return focusRow(target, direction);
}

// GTK passes the list's direct child even when the focus sits deeper inside the card, so rowOf()
// can match it. Null means that the focus has left, and its row may lose its widget again.
void VirtualCardList::on_set_focus_child(Gtk::Widget* child) {
  Gtk::Layout::on_set_focus_child(child);
  if (!child) {
    _focusRow.reset();
    return;
  }
  _focusRow = rowOf(*child);
  if (_focusRow) showRow(*_focusRow);
}

void VirtualCardList::showRow(std::size_t row) {
  if (!_vadj || _rowHeight <= 0) return;
  const int top = row == 0 ? 0 : rowTop(row);
  // For the last of 10 rows of 90 this is 4 + 810 + 90 + 4 = 908, the full content height.
  const int bottom = rowTop(row) + _rowHeight + (row + 1 == _count ? kPad : 0);
  _vadj->clamp_page(top, bottom);
}

}  // namespace quelt
