/*
 * Shows the worker rows as two side-by-side tree views and turns mouse, keyboard and title input
 * into the callbacks in Events. Rows enter through insertRows, which keeps the raw row, its
 * prepared texts and its check mark at the same index in three vectors. The views learn of added
 * or removed rows only when notifyListeners runs syncModel, so a batch of changes has to end with
 * that call. After that renderCell uses the model's number to look up the prepared row, its mark
 * and its colour. The controller works through a handle that holds a plain pointer back to the
 * widget and that the destructor clears.
 */
#include "core/mvvm/pc_home/widgets/fleet_grid.h"

#include <algorithm>
#include <cmath>

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/assets.h"

namespace quelt {

namespace {

// A title button is 44px of minimum height plus a 1px bottom border, with no vertical padding,
// which gives the 45 of kHeaderHeight; change them together.
constexpr const char* kCss = R"css(
.quelt-fleet-grid, .quelt-fleet-grid.view {
  background-color: transparent;
  color: @quelt_on_surface;
  font-size: 14px;
  -GtkTreeView-vertical-separator: 0;
  -GtkTreeView-horizontal-separator: 0;
  -GtkTreeView-grid-line-width: 1;
  -GtkTreeView-grid-line-pattern: "\001\000";
  border-color: @quelt_divider;
}
.quelt-fleet-grid header button {
  min-height: 44px;
  padding: 0 8px;
  border-radius: 0;
  border-style: solid;
  border-width: 0 1px 1px 0;
  border-color: @quelt_divider;
  background: transparent;
  box-shadow: none;
}
.quelt-fleet-grid header button label { font-size: 14px; font-weight: 700; color: @quelt_on_surface; }
.quelt-fleet-grid-scroll { border: none; box-shadow: none; }
)css";

// Decides which columns can be tinted. addColumn stores the answer once per column, so drawing
// compares no field names; for other fields the row's codes have no effect on the background.
bool isAlertField(const std::string& f) {
  return f == "ip" || f == "worker" || f == "pool" || f == "temp" || f == "tmax";
}

// There is no default case, so a compiler that checks switches can point out a SortMark value
// added later. none leaves the switch and gets the neutral icon.
const char* markIcon(SortMark mark) {
  switch (mark) {
    case SortMark::ascending:
      return "grid-sort-ascending-symbolic";
    case SortMark::descending:
      return "grid-sort-descending-symbolic";
    case SortMark::none:
      break;
  }
  return "grid-sort-symbolic";
}

// Keys that onKeyPress swallows so that the tree view's own bindings do not move its cursor. The
// keypad keys are listed as well because GDK reports them under separate key values.
bool movesCurrentCell(guint key) {
  switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_KP_Page_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_KP_Home:
    case GDK_KEY_KP_End:
    case GDK_KEY_Begin:
    case GDK_KEY_KP_Begin:
      return true;
    default:
      return false;
  }
}

// The check-all box: the theme's check box, drawn in the title of the check
// column. It takes no input itself, so a click reaches the title button.
class CheckIndicator : public Gtk::DrawingArea {
 public:
  CheckIndicator() { set_size_request(16, 16); }
  void setActive(bool active) {
    if (_active == active) return;
    _active = active;
    queue_draw();
  }
  bool active() const { return _active; }

 protected:
  // Draws the largest centred square that fits: in a 40 by 16 allocation s is 16 and the box
  // starts at x = 12, y = 0. The class and state are set between context_save and context_restore,
  // so they do not stay on the widget's style context.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    auto context = get_style_context();
    context->context_save();
    context->add_class("check");
    context->set_state(_active ? Gtk::STATE_FLAG_CHECKED : Gtk::STATE_FLAG_NORMAL);
    const int w = get_allocated_width(), h = get_allocated_height(), s = std::min(w, h);
    context->render_background(cr, (w - s) / 2.0, (h - s) / 2.0, s, s);
    context->render_frame(cr, (w - s) / 2.0, (h - s) / 2.0, s, s);
    context->render_check(cr, (w - s) / 2.0, (h - s) / 2.0, s, s);
    context->context_restore();
    return true;
  }

 private:
  bool _active = false;
};

}  // namespace

// The controller's handle. It forgets the widget when the widget goes; a
// handle without its widget has no rows and ignores every change.
class FleetGridHandle final : public LiveGrid {
 public:
  explicit FleetGridHandle(FleetGrid* grid) : grid(grid) {}
  // Not owned. The destructor of FleetGrid sets it to null, which is why each method here tests it
  // first.
  FleetGrid* grid;

  std::vector<LiveGridColumn> columns() const override {
    return grid ? grid->columns() : std::vector<LiveGridColumn>{};
  }
  void removeAllRows() override {
    if (grid) grid->removeAllRows();
  }
  void insertRows(std::size_t index, const std::vector<GridRow>& rows) override {
    if (grid) grid->insertRows(index, rows);
  }
  void setSortMark(const std::string& field, SortMark mark) override {
    if (grid) grid->setSortMark(field, mark);
  }
  void setColumnWidth(const std::string& field, double width) override {
    if (grid) grid->setColumnWidth(field, width);
  }
  void notifyListeners() override {
    if (grid) grid->notifyListeners();
  }
  std::size_t rowCount() const override { return grid ? grid->rowCount() : 0; }
  // Throws where the other methods fall back to a default, because a reference needs a real row to
  // refer to. While the widget lives, a bad index throws too, from the at() inside
  // FleetGrid::rowAt.
  const GridRow& rowAt(std::size_t index) const override {
    if (!grid) throw std::out_of_range("the grid is gone");
    return grid->rowAt(index);
  }
  bool isRowChecked(std::size_t index) const override { return grid && grid->isRowChecked(index); }
  void setRowChecked(std::size_t index, bool checked) override {
    if (grid) grid->setRowChecked(index, checked);
  }
  void notifyRowCheckChanged() override {
    if (grid) grid->notifyRowCheckChanged();
  }
  void clearCurrentCell() override {
    if (grid) grid->clearCurrentCell();
  }
  void setCurrentCell(const std::string& field, std::size_t rowIndex) override {
    if (grid) grid->setCurrentCell(field, rowIndex);
  }
};

// Columns are built before rows, since prepare sizes each row's texts by the number of text
// columns. _building starts out true and is cleared last, so appending the columns is not reported
// as a move by the operator.
FleetGrid::FleetGrid(const std::vector<GridColumnSpec>& columns, const std::vector<GridRow>& rows, Events events)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _events(std::move(events)) {
  installAppStyle(kCss);
  installAppIcons();
  set_name("FleetGrid");
  _handle = std::make_shared<FleetGridHandle>(this);
  _dark = ThemeController::instance().isDark();
  _primary = ThemeController::instance().scheme().primary;

  for (auto* view : {&_left, &_right}) {
    view->get_style_context()->add_class("quelt-fleet-grid");
    // In this mode GTK accepts only columns of fixed sizing and takes all rows to be equally high,
    // which spares it measuring each row. addColumn therefore sets the sizing before it appends a
    // column.
    view->set_fixed_height_mode(true);
    view->set_enable_search(false);
    view->set_headers_visible(true);
    view->set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_BOTH);
    // The tree view's own selection is off; the look of a current or checked row comes from
    // cellBackground alone.
    view->get_selection()->set_mode(Gtk::SELECTION_NONE);
    view->set_can_focus(true);
    // The false argument puts these handlers ahead of the tree view's own, so returning true keeps
    // GTK's default reaction from running.
    _connections.push_back(view->signal_button_press_event().connect(
        [this, view](GdkEventButton* e) { return onButtonPress(e, *view); }, false));
    _connections.push_back(
        view->signal_key_press_event().connect([this, view](GdkEventKey* e) { return onKeyPress(e, *view); }, false));
    _connections.push_back(view->signal_popup_menu().connect([this, view] { return onPopupMenu(*view); }, false));
    _connections.push_back(view->signal_columns_changed().connect([this] {
      if (!_building && _events.columnsMoved) _events.columnsMoved();
    }));
  }
  setAccessible(_left, lookupText("序号"), ATK_ROLE_TABLE);
  setAccessible(_right, lookupText("详情"), ATK_ROLE_TABLE);
  // Nothing may go before the check column.
  gtk_tree_view_set_column_drag_function(
      _left.gobj(),
      +[](GtkTreeView*, GtkTreeViewColumn*, GtkTreeViewColumn* prev, GtkTreeViewColumn*, gpointer) -> gboolean {
        return prev != nullptr;
      },
      nullptr, nullptr);

  for (const auto& spec : columns) addColumn(spec);

  _rightScroll.set_policy(Gtk::POLICY_ALWAYS, Gtk::POLICY_ALWAYS);
  _rightScroll.set_overlay_scrolling(false);
  _rightScroll.set_shadow_type(Gtk::SHADOW_NONE);
  _rightScroll.get_style_context()->add_class("quelt-fleet-grid-scroll");
  _rightScroll.add(_right);
  // The frozen side takes the full width of its columns and never scrolls sideways. The external
  // policy shows no vertical bar but still lets the shared adjustment move the view.
  _leftScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  _leftScroll.set_overlay_scrolling(false);
  _leftScroll.set_shadow_type(Gtk::SHADOW_NONE);
  _leftScroll.set_propagate_natural_width(true);
  _leftScroll.get_style_context()->add_class("quelt-fleet-grid-scroll");
  _leftScroll.set_vadjustment(_rightScroll.get_vadjustment());
  _leftScroll.add(_left);
  // The left view must be exactly as high as the right one for the shared
  // adjustment to fit both: it stands on a foot as high as the scroll bar.
  _connections.push_back(_rightScroll.get_hscrollbar()->signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // The size is requested only when it differs; asking again at each allocation would queue
    // needless layouts.
    if (_leftFoot.get_height() != a.get_height()) _leftFoot.set_size_request(-1, a.get_height());
  }));
  _leftColumn.pack_start(_leftScroll, Gtk::PACK_EXPAND_WIDGET);
  _leftColumn.pack_start(_leftFoot, Gtk::PACK_SHRINK);
  pack_start(_leftColumn, Gtk::PACK_SHRINK);
  pack_start(_rightScroll, Gtk::PACK_EXPAND_WIDGET);

  _connections.push_back(ThemeController::instance().signalChanged().connect([this] { themeChanged(); }));

  insertRows(0, rows);
  syncModel();
  syncCheckAll();
  _building = false;
}

FleetGrid::~FleetGrid() {
  _building = true;  // removing the columns is no move
  for (auto& c : _connections) c.disconnect();
  // The controller may hold the handle longer than the widget lives; clearing the pointer turns
  // its later calls into no-ops or empty answers.
  static_cast<FleetGridHandle&>(*_handle).grid = nullptr;
}

// The title button is given the check box role because it takes the click; the indicator inside it
// only draws.
void FleetGrid::on_realize() {
  Gtk::Box::on_realize();
  for (auto& c : _columns) {
    if (!c->spec.rowChecks) continue;
    if (auto* button = c->column->get_button()) {
      setAccessible(*button, lookupText("全部"), ATK_ROLE_CHECK_BOX);
    }
  }
}

// Builds one view column and its Column record. The record lives on the heap, so the pointers kept
// by the cell data function and by _byField stay valid while _columns grows.
void FleetGrid::addColumn(const GridColumnSpec& spec) {
  auto owned = std::make_unique<Column>();
  Column& c = *owned;
  c.spec = spec;
  // The check column goes to the left view even when its spec is not marked frozen.
  c.left = spec.frozenStart || spec.rowChecks;
  c.alert = isAlertField(spec.field);
  c.mark = spec.sortMark;
  if (!spec.rowChecks) {
    // Text columns are numbered densely in order of creation, skipping the check column: select,
    // ip, temp gives ip 0 and temp 1. Dragging a column on screen does not change its number.
    c.textIndex = _textIndex.size();
    _textIndex[spec.field] = c.textIndex;
  }
  auto* col = Gtk::manage(new Gtk::TreeViewColumn());
  col->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  // Fractions round up and the floor is one pixel: 120.2 becomes 121 and 0 becomes 1.
  // setColumnWidth rounds to the nearest pixel instead.
  col->set_fixed_width(static_cast<int>(std::ceil(std::max(1.0, spec.width))));
  col->set_resizable(false);
  col->set_alignment(0.0);
  Gtk::CellRenderer* renderer;
  if (spec.rowChecks) {
    auto* toggle = Gtk::manage(new Gtk::CellRendererToggle());
    toggle->set_activatable(false);  // the grid's press handler toggles
    renderer = toggle;
  } else {
    auto* text = Gtk::manage(new Gtk::CellRendererText());
    text->property_ellipsize() = Pango::ELLIPSIZE_END;
    text->property_single_paragraph_mode() = true;
    text->property_xalign() = 0.0;
    text->property_yalign() = 0.5;
    text->set_padding(8, 0);
    renderer = text;
  }
  // The horizontal grid line takes one pixel of every row.
  renderer->set_fixed_size(-1, kRowHeight - 1);
  col->pack_start(*renderer, true);
  col->set_cell_data_func(*renderer, sigc::bind(sigc::mem_fun(*this, &FleetGrid::renderCell), &c));
  col->set_widget(*titleWidget(c));
  col->set_clickable(spec.sortable || spec.rowChecks);
  col->set_reorderable(spec.draggable && !spec.rowChecks);
  // Copied for the handler below, which runs long after the caller's spec may be gone.
  const std::string field = spec.field;
  _connections.push_back(col->signal_clicked().connect([this, field, checks = spec.rowChecks] {
    if (checks) {
      toggleCheckAll();
      return;
    }
    if (_events.sortClicked) _events.sortClicked(field);
  }));
  c.column = col;
  c.renderer = renderer;
  (c.left ? _left : _right).append_column(*col);
  _byField[spec.field] = &c;
  _columns.push_back(std::move(owned));
}

Gtk::Widget* FleetGrid::titleWidget(Column& c) {
  if (c.spec.rowChecks) {
    auto* box = Gtk::manage(new Gtk::Box());
    auto* indicator = Gtk::manage(new CheckIndicator());
    indicator->set_halign(Gtk::ALIGN_CENTER);
    indicator->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*indicator, Gtk::PACK_EXPAND_WIDGET);
    box->show_all();
    _checkAll.set_active(false);  // the state, for readers; the indicator draws it
    // GTK emits toggled only when the state really changes, so the set_active call in syncCheckAll
    // costs nothing when the answer is the same.
    _connections.push_back(_checkAll.signal_toggled().connect([this, indicator] {
      indicator->setActive(_checkAll.get_active());
      if (auto* button = _byField["select"] ? _byField["select"]->column->get_button() : nullptr) {
        auto* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()));
        if (atk) atk_object_notify_state_change(atk, ATK_STATE_CHECKED, _checkAll.get_active());
      }
    }));
    return box;
  }
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto* label = Gtk::manage(new Gtk::Label(c.spec.title));
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_xalign(0);
  box->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  if (c.spec.sortable) {
    c.sortIcon = Gtk::manage(new Gtk::Image());
    c.sortIcon->set_pixel_size(kIconSize);
    box->pack_end(*c.sortIcon, Gtk::PACK_SHRINK);
    showMark(c);
  }
  box->show_all();
  return box;
}

// Does nothing for a column that is not sortable, as it has no icon; setSortMark still stores the
// mark there. The faded icon at 0.55 shows that sorting is possible but not in force.
void FleetGrid::showMark(Column& c) {
  if (!c.sortIcon) return;
  c.sortIcon->set_from_icon_name(markIcon(c.mark), Gtk::ICON_SIZE_MENU);
  c.sortIcon->set_pixel_size(kIconSize);
  c.sortIcon->set_opacity(c.mark == SortMark::none ? 0.55 : 1.0);
}

// ---------------------------------------------------------------------------
// Rows

void FleetGrid::removeAllRows() {
  _rows.clear();
  _prepared.clear();
  _checked.clear();
}

// An index past the end appends: 10 with three rows present becomes 3. The three vectors must grow
// at the same place, so existing marks move along with their rows; new rows start unchecked.
void FleetGrid::insertRows(std::size_t index, const std::vector<GridRow>& rows) {
  index = std::min(index, _rows.size());
  _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(index), rows.begin(), rows.end());
  _prepared.insert(_prepared.begin() + static_cast<std::ptrdiff_t>(index), rows.size(), PreparedRow{});
  _checked.insert(_checked.begin() + static_cast<std::ptrdiff_t>(index), rows.size(), 0);
  prepare(index, index + rows.size());
}

// Fills the prepared rows in the half-open range from..to. A cell the row lacks keeps an empty
// text, and a key without a column is skipped.
void FleetGrid::prepare(std::size_t from, std::size_t to) {
  std::vector<GridColumnDef::Display> display(_textIndex.size(), GridColumnDef::Display::plain);
  for (const auto& c : _columns)
    if (!c->spec.rowChecks) display[c->textIndex] = c->spec.display;
  for (std::size_t i = from; i < to; ++i) {
    const GridRow& row = _rows[i];
    PreparedRow& p = _prepared[i];
    p.texts.assign(_textIndex.size(), std::string());
    // One walk over the row's cells, whatever order its columns have.
    for (auto it = row.begin(); it != row.end(); ++it) {
      const std::string& key = it.key();
      // id and execType are picked up even when no column shows them, and still go on to the text
      // lookup in case one does. A row whose id is missing or no integer keeps an empty id and
      // cannot be checked by the operator.
      if (key == "id") {
        if (it->is_number_integer()) p.id = it->get<std::int64_t>();
      } else if (key == "execType") {
        if (it->is_string()) p.codes = it->get<std::string>();
      }
      auto t = _textIndex.find(key);
      if (t != _textIndex.end()) p.texts[t->second] = cellDisplayText(&*it, display[t->second]);
    }
  }
}

void FleetGrid::notifyListeners() {
  syncModel();
  syncCheckAll();
  redraw();
}

void FleetGrid::syncModel() {
  const int want = static_cast<int>(_prepared.size());
  // The store holds only the numbers 0 to n-1, so an equal count needs no new store, just a
  // redraw. The test of _model matters for an empty grid, where 0 equals 0 but the views have no
  // model yet.
  if (want == _modelRows && _model) return;
  auto vadj = verticalAdjustment();
  auto hadj = _rightScroll.get_hadjustment();
  // Both scroll positions are saved here and put back after the models are swapped, so a refresh
  // keeps the operator's place.
  const double v = vadj->get_value(), h = hadj->get_value();
  // A fresh store filled before the views see it: one layout, not one per row.
  auto store = Gtk::ListStore::create(_modelColumns);
  GtkListStore* raw = store->gobj();
  for (int i = 0; i < want; ++i) gtk_list_store_insert_with_values(raw, nullptr, -1, 0, i, -1);
  _model = store;
  _modelRows = want;
  _left.set_model(_model);
  _right.set_model(_model);
  vadj->set_value(v);
  hadj->set_value(h);
}

void FleetGrid::notifyRowCheckChanged() {
  syncCheckAll();
  redraw();
}

// Derives the check-all state from the row marks. Rows without an id do not count: two checked
// rows plus one without an id give active, while a grid with no identified row gives inactive.
void FleetGrid::syncCheckAll() {
  bool any = false, all = true;
  for (std::size_t i = 0; i < _prepared.size(); ++i) {
    if (!_prepared[i].id) continue;
    any = true;
    if (!_checked[i]) {
      all = false;
      break;
    }
  }
  _checkAll.set_active(any && all);
}

// Shared by the mouse and the space key. The bounds check is needed because the current cell may
// name a row that has since been removed.
void FleetGrid::toggleRow(std::size_t row) {
  if (row >= _prepared.size() || !_prepared[row].id) return;
  const bool now = !_checked[row];
  _checked[row] = now ? 1 : 0;
  syncCheckAll();
  redraw();
  if (_events.rowCheckChanged) _events.rowCheckChanged(row, now);
}

// A partly checked grid shows the box as off, so the click checks everything: with two of three
// rows marked, all three end up marked, and the next click clears them.
void FleetGrid::toggleCheckAll() {
  const bool now = !_checkAll.get_active();
  for (std::size_t i = 0; i < _prepared.size(); ++i)
    if (_prepared[i].id) _checked[i] = now ? 1 : 0;
  syncCheckAll();
  redraw();
  if (_events.checkAllChanged) _events.checkAllChanged(now);
}

void FleetGrid::clearCurrentCell() {
  if (!_current) return;
  _current.reset();
  redraw();
}

// An unknown field or row is ignored and the previous current cell stays.
void FleetGrid::setCurrentCell(const std::string& field, std::size_t row) {
  if (row >= _rows.size() || !_byField.count(field)) return;
  _current = std::make_pair(field, row);
  redraw();
}

// Both views are needed, since one grid row is drawn partly in each.
void FleetGrid::redraw() {
  _left.queue_draw();
  _right.queue_draw();
}

// The dark flag and primary colour are cached so that renderCell does not ask the theme controller
// for every cell.
void FleetGrid::themeChanged() {
  _dark = ThemeController::instance().isDark();
  _primary = ThemeController::instance().scheme().primary;
  redraw();
}

// ---------------------------------------------------------------------------
// Columns

std::vector<LiveGridColumn> FleetGrid::columns() const {
  std::vector<LiveGridColumn> out;
  // Read from the views rather than from _columns, which keeps the creation order, so columns the
  // operator has dragged come out where they now stand.
  for (const auto* view : {&_left, &_right}) {
    for (const auto* col : view->get_columns()) {
      const Column* c = columnOf(const_cast<GtkTreeViewColumn*>(col->gobj()));
      if (!c) continue;
      out.push_back({c->spec.field, c->spec.sortable, c->left ? FrozenSide::start : FrozenSide::none});
    }
  }
  return out;
}

std::vector<std::string> FleetGrid::fields() const {
  std::vector<std::string> out;
  for (const auto& c : columns()) out.push_back(c.field);
  return out;
}

const FleetGrid::Column* FleetGrid::columnOf(GtkTreeViewColumn* column) const {
  for (const auto& c : _columns)
    if (c->column->gobj() == column) return c.get();
  return nullptr;
}

Gtk::TreeViewColumn* FleetGrid::column(const std::string& field) const {
  auto it = _byField.find(field);
  return it == _byField.end() ? nullptr : it->second->column;
}

Gtk::TreeView* FleetGrid::viewOf(const std::string& field) {
  auto it = _byField.find(field);
  if (it == _byField.end()) return nullptr;
  return it->second->left ? &_left : &_right;
}

void FleetGrid::setSortMark(const std::string& field, SortMark mark) {
  auto it = _byField.find(field);
  if (it == _byField.end()) return;
  if (it->second->mark == mark) return;
  it->second->mark = mark;
  showMark(*it->second);
}

SortMark FleetGrid::sortMark(const std::string& field) const {
  auto it = _byField.find(field);
  return it == _byField.end() ? SortMark::none : it->second->mark;
}

bool FleetGrid::showsSortIcon(const std::string& field) const {
  auto it = _byField.find(field);
  return it != _byField.end() && it->second->sortIcon != nullptr;
}

void FleetGrid::setColumnWidth(const std::string& field, double width) {
  auto it = _byField.find(field);
  if (it == _byField.end()) return;
  // Rounds to the nearest pixel with a floor of one: 99.5 becomes 100 and 0.2 becomes 1.
  const int w = static_cast<int>(std::lround(std::max(1.0, width)));
  if (it->second->column->get_fixed_width() != w) it->second->column->set_fixed_width(w);
}

int FleetGrid::columnWidth(const std::string& field) const {
  auto it = _byField.find(field);
  return it == _byField.end() ? 0 : it->second->column->get_fixed_width();
}

const std::string& FleetGrid::cellText(std::size_t row, const std::string& field) const {
  // The function returns a reference, so the miss case needs a string that outlives the call. The
  // check column has no text index and ends here too.
  static const std::string none;
  auto t = _textIndex.find(field);
  if (row >= _prepared.size() || t == _textIndex.end()) return none;
  return _prepared[row].texts[t->second];
}

std::optional<Rgba> FleetGrid::cellBackgroundAt(std::size_t row, const std::string& field) const {
  auto it = _byField.find(field);
  if (row >= _prepared.size() || it == _byField.end()) return std::nullopt;
  const Column& c = *it->second;
  const AlertTint tint = c.alert ? alertTintFor(c.spec.field, _prepared[row].codes) : AlertTint::none;
  // The same computation as in renderCell; the two must stay in step for this to report what is
  // drawn. Only the row of the current cell is compared, so the whole row is highlighted.
  return cellBackground(tint, _current && _current->second == row, _checked[row] != 0, _primary, _dark);
}

std::optional<Gdk::Rectangle> FleetGrid::cellArea(std::size_t row, const std::string& field) {
  auto* view = viewOf(field);
  auto* col = column(field);
  // Tested against the model's count, not the row list, because the view can only place rows its
  // model already has.
  if (!view || !col || row >= static_cast<std::size_t>(_modelRows)) return std::nullopt;
  Gdk::Rectangle r;
  view->get_cell_area(Gtk::TreeModel::Path(std::to_string(row)), *col, r);
  int wx = 0, wy = 0;
  // GTK gives cell areas relative to the bin window, which starts below the titles; the conversion
  // adds that offset.
  view->convert_bin_window_to_widget_coords(r.get_x(), r.get_y(), wx, wy);
  return Gdk::Rectangle(wx, wy, r.get_width(), r.get_height());
}

// ---------------------------------------------------------------------------
// Drawing and input

void FleetGrid::renderCell(Gtk::CellRenderer* renderer, const Gtk::TreeModel::iterator& it, const Column* c) {
  int index = -1;
  gtk_tree_model_get(GTK_TREE_MODEL(_model->gobj()), const_cast<GtkTreeIter*>(it.get_gobject_if_not_end()), 0,
                     &index, -1);
  if (index < 0 || static_cast<std::size_t>(index) >= _prepared.size()) return;
  const auto row = static_cast<std::size_t>(index);
  const PreparedRow& p = _prepared[row];
  const AlertTint tint = c->alert ? alertTintFor(c->spec.field, p.codes) : AlertTint::none;
  const auto bg = cellBackground(tint, _current && _current->second == row, _checked[row] != 0, _primary, _dark);
  if (c->spec.rowChecks) {
    g_object_set(renderer->gobj(), "active", _checked[row] != 0, nullptr);
  } else {
    g_object_set(renderer->gobj(), "text", p.texts[c->textIndex].c_str(), nullptr);
  }
  if (bg) {
    const GdkRGBA color{bg->r, bg->g, bg->b, bg->a};
    g_object_set(renderer->gobj(), "cell-background-rgba", &color, nullptr);
  } else {
    // One renderer serves every row of its column, so the background must be switched off
    // explicitly or the previous row's colour would carry over.
    g_object_set(renderer->gobj(), "cell-background-set", FALSE, nullptr);
  }
}

bool FleetGrid::onButtonPress(GdkEventButton* event, Gtk::TreeView& view) {
  // Presses on other windows, such as the title buttons, are left to GTK. The event's coordinates
  // are relative to the bin window, which is what get_path_at_pos expects.
  if (!view.get_bin_window() || event->window != view.get_bin_window()->gobj()) return false;
  Gtk::TreeModel::Path path;
  Gtk::TreeViewColumn* col = nullptr;
  int cx = 0, cy = 0;
  if (!view.get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path, col, cx, cy) || !col ||
      path.empty())
    return false;
  const Column* c = columnOf(col->gobj());
  if (!c) return false;
  const auto row = static_cast<std::size_t>(path[0]);
  if (row >= _prepared.size()) return false;
  // GTK's own press handling is cut off for the presses consumed below, so the focus has to be
  // taken here for the keys to reach this view.
  if (!view.has_focus()) view.grab_focus();
  // GDK sends a plain press for each click and then the double press, so a double click on a text
  // cell reports cellSelected twice before doubleTapped.
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    if (c->spec.rowChecks)
      toggleRow(row);
    else if (_events.cellSelected)
      _events.cellSelected(c->spec.field, row);
    return true;
  }
  if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
    // A double click on a check box is two ticks, not a request for the page.
    if (!c->spec.rowChecks && _events.doubleTapped) _events.doubleTapped(c->spec.field, row);
    return true;
  }
  if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
    if (_events.secondaryTapped) _events.secondaryTapped(c->spec.field, row, event->x_root, event->y_root);
    return true;
  }
  // The triple press is swallowed, as its single presses have been handled already; what remains
  // goes on to GTK.
  return event->type == GDK_3BUTTON_PRESS;
}

bool FleetGrid::onKeyPress(GdkEventKey* event, Gtk::TreeView&) {
  if (movesCurrentCell(event->keyval)) return true;
  // Space toggles the current row from any column, and is consumed even when there is no current
  // cell. With Ctrl or Alt held it passes through to GTK.
  if ((event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space) &&
      !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    if (_current) toggleRow(_current->second);
    return true;
  }
  return false;
}

// The keyboard's way to the context menu; it needs a current cell, and false leaves the key to
// other handlers.
bool FleetGrid::onPopupMenu(Gtk::TreeView&) {
  if (!_current || !_events.secondaryTapped) return false;
  auto area = cellArea(_current->second, _current->first);
  auto* view = viewOf(_current->first);
  if (!area || !view || !view->get_window()) return false;
  // A tree view has a window of its own: its widget coordinates are that
  // window's.
  int ox = 0, oy = 0;
  view->get_window()->get_origin(ox, oy);
  // Aims at the middle of the cell: a window origin of 100, a cell at 40 and a width of 80 give
  // 100 + 40 + 40 = 180.
  const double x = ox + area->get_x() + area->get_width() / 2.0;
  const double y = oy + area->get_y() + area->get_height() / 2.0;
  _events.secondaryTapped(_current->first, _current->second, x, y);
  return true;
}

}  // namespace quelt
