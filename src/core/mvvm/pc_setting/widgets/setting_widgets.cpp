/*
 * Builds the widgets that the settings tabs are put together from, and installs their style once.
 * Drop-downs and switches block their own change signal while show() repaints them, so only
 * changes made outside show() reach the handlers. SettingTab ties a controller region to the tab's
 * refresh(), and SettingTable adds or removes rows only at its end, which lets tabs address a row
 * by its index for as long as it lives.
 */
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/style/app_colors.h"
#include "core/style/assets.h"

namespace quelt {
namespace {

// The class names here are matched only by the add_class calls in the code; a name changed on one
// side loses its styling without any error. The chips set background-image to none because a
// theme's button image would otherwise cover their background-color.
constexpr const char* kCss = R"css(
.quelt-setting-nav {
  background-color: @quelt_surface_variant;
  border-radius: 0 16px 16px 0;
  padding: 30px 10px 0 10px;
}
.quelt-setting-nav row {
  min-height: 40px;
  margin-bottom: 10px;
  padding: 0 14px;
  border-radius: 8px;
  background: none;
  color: @quelt_on_surface;
}
.quelt-setting-nav row:hover { background-color: alpha(@quelt_on_surface, 0.06); }
.quelt-setting-nav row.quelt-selected,
.quelt-setting-nav row.quelt-selected:hover {
  background-color: @quelt_primary;
  color: @quelt_on_primary;
}
.quelt-setting-nav row label { font-size: 15px; font-weight: 500; }
.quelt-setting-content { background-color: @quelt_setting_page_main_background; }
.quelt-setting-tab { padding: 24px 28px 16px 28px; }
.quelt-setting-desc { font-size: 14px; color: alpha(@quelt_on_surface, 0.72); }
.quelt-setting-table-header { padding: 10px 0; }
.quelt-setting-table-header label { font-weight: 700; font-size: 14px; }
.quelt-setting-table-row { padding: 6px 0; min-height: 36px; }
.quelt-setting-table-row label { font-size: 14px; }
.quelt-setting-divider { min-height: 1px; background-color: @quelt_divider; }
button.quelt-danger image, .quelt-danger { color: @quelt_error; }
button.quelt-place-current image { color: @quelt_tertiary; }
button.quelt-place-other image { color: alpha(@quelt_on_surface, 0.45); }
.quelt-setting-row-label { font-size: 15px; font-weight: 500; }
.quelt-monitor-progress { color: @quelt_success; font-weight: 700; }
.quelt-scan-chip {
  border-radius: 18px;
  padding: 4px 14px;
  background-image: none;
  background-color: alpha(@quelt_primary_container, 0.35);
  color: alpha(@quelt_on_surface, 0.8);
  border: 1px solid alpha(@quelt_outline, 0.35);
  box-shadow: none;
}
.quelt-scan-chip:checked {
  background-color: @quelt_primary_container;
  color: @quelt_on_primary_container;
  border-color: @quelt_primary;
}
.quelt-scan-chip label { font-weight: 400; }
.quelt-scan-chip:checked label { font-weight: 700; }
.quelt-pool-card {
  border: 1px solid @quelt_outline_variant;
  border-radius: 10px;
  padding: 14px 18px;
  background-color: @quelt_surface;
}
.quelt-pool-card label { font-size: 14px; }
.quelt-pool-card label.quelt-pool-card-name { font-size: 20px; font-weight: 700; }
.quelt-week-chip { border-radius: 16px; padding: 2px 12px; }
/* Without check marks the fill alone tells a chosen day, so it takes the
   selection colours, which stand out in both themes. */
.quelt-week-chip:checked {
  background-image: none;
  background-color: @theme_selected_bg_color;
  color: @theme_selected_fg_color;
  border-color: @theme_selected_bg_color;
}
.quelt-week-chip:checked label { color: @theme_selected_fg_color; font-weight: 700; }
.quelt-schedule-time { font-size: 26px; font-weight: 700; }
.quelt-sheet-caption { font-size: 13px; font-weight: 500; }
.quelt-time-picker-help { font-size: 13px; font-weight: 500; color: alpha(@quelt_on_surface, 0.72); }
.quelt-time-picker-invalid { font-size: 12px; color: @quelt_error; }
.quelt-time-picker spinbutton { font-size: 28px; }
)css";

// The focusable widgets inside a widget, depth first, the widget included.
void focusables(Gtk::Widget& w, std::vector<Gtk::Widget*>& out) {
  // A widget comes before its children and siblings keep their container order, so cells built
  // alike give lists in which the same index means the same control. SettingTable::resize relies
  // on this to move the focus.
  if (w.get_can_focus()) out.push_back(&w);
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) focusables(*child, out);
}

}  // namespace

void ensureSettingStyle() {
  // A plain flag without a lock: like the other GTK calls here, this belongs on the UI thread.
  static bool installed = false;
  if (installed) return;
  installed = true;
  installAppStyle(kCss);
  installAppIcons();
}

Gtk::Label* descriptionLabel(const std::string& key) {
  ensureSettingStyle();
  auto* label = Gtk::manage(new Gtk::Label());
  label->get_style_context()->add_class("quelt-setting-desc");
  label->set_xalign(0);
  label->set_halign(Gtk::ALIGN_FILL);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The line limit takes effect only together with wrapping and ellipsizing, so the calls around
  // it belong together.
  label->set_lines(2);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  // Wraps at the width it is given rather than asking for its whole text.
  label->set_max_width_chars(1);
  label->set_hexpand(true);
  bindLabel(*label, key);
  bindTooltip(*label, key);
  return label;
}

Gtk::Button* addNewButton(std::function<void()> onPressed) {
  auto* button = Gtk::manage(new Gtk::Button());
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  auto* label = Gtk::manage(new Gtk::Label());
  bindLabel(*label, "新增");
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*box);
  button->get_style_context()->add_class("suggested-action");
  button->set_halign(Gtk::ALIGN_START);
  bindAccessibleName(*button, "新增");
  button->signal_clicked().connect(std::move(onPressed));
  return button;
}

Gtk::Button* iconButton(const std::string& iconName, const std::string& tooltipKey,
                        std::function<void()> onPressed, bool danger) {
  ensureSettingStyle();
  auto* button = Gtk::manage(new Gtk::Button());
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  // Setting it as the button's image puts an image node under the button, which the
  // "button.quelt-danger image" rule needs to colour it.
  button->set_image(*icon);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  if (danger) button->get_style_context()->add_class("quelt-danger");
  bindTooltip(*button, tooltipKey);
  bindAccessibleName(*button, tooltipKey);
  button->signal_clicked().connect(std::move(onPressed));
  return button;
}

Gtk::Label* ellipsisLabel(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  // Keeps the requested width tiny whatever the text, so a long value cannot widen its column;
  // hexpand then lets the label fill the space it is given.
  label->set_max_width_chars(1);
  label->set_hexpand(true);
  if (!text.empty()) label->set_tooltip_text(text);
  return label;
}

// --- ChoiceCombo --------------------------------------------------------------------

ChoiceCombo::ChoiceCombo(std::function<void(const std::string&)> onChosen, int width)
    : _onChosen(std::move(onChosen)) {
  // A width of 0 or less leaves the drop-down at its natural size.
  if (width > 0) set_size_request(width, -1);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  // Long labels are cut rather than widening the drop-down.
  for (auto* cell : get_cells())
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
      text->property_width_chars() = 1;
    }
  // The connection is kept so that show() can block it around a repaint.
  _changed = signal_changed().connect(sigc::mem_fun(*this, &ChoiceCombo::chosen));
}

ChoiceCombo::~ChoiceCombo() { _changed.disconnect(); }

void ChoiceCombo::show(const Items& items, const std::string& value) {
  // remove_all and set_active both emit "changed", which would otherwise reach chosen() as if the
  // operator had picked something.
  _changed.block();
  // Equal items leave the list as it is, so a repaint with nothing new does not rebuild it. A
  // rebuild clears the active row, which is why the selection is set only afterwards.
  if (items != _items) {
    remove_all();
    for (const auto& [v, label] : items) append(label);
    _items = items;
  }
  // The first item with the value wins. With values "a" and "b", showing "b" gives index 1, while
  // an unknown "x" stays at -1, which clears the selection.
  int index = -1;
  for (std::size_t i = 0; i < _items.size(); ++i)
    if (_items[i].first == value) {
      index = static_cast<int>(i);
      break;
    }
  if (get_active_row_number() != index) set_active(index);
  _changed.unblock();
}

std::string ChoiceCombo::value() const {
  // The row number is -1 when nothing is chosen, which gives "". The item's value is returned, not
  // the label on screen.
  const int i = get_active_row_number();
  return i >= 0 && i < static_cast<int>(_items.size()) ? _items[i].first : std::string();
}

void ChoiceCombo::chosen() {
  const int i = get_active_row_number();
  // "changed" is also emitted when the selection is cleared; that is no choice, so the handler is
  // not called.
  if (i < 0 || i >= static_cast<int>(_items.size())) return;
  if (_onChosen) _onChosen(_items[i].first);
}

// --- SettingSwitch ------------------------------------------------------------------

SettingSwitch::SettingSwitch(std::function<void(bool)> onToggled) : _onToggled(std::move(onToggled)) {
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_START);
  // The active property also notifies when set_active is called from code, not just on a click or
  // key press, which is why show() has to block this connection.
  _changed = property_active().signal_changed().connect([this] {
    if (_onToggled) _onToggled(get_active());
  });
}

// The lambda holds a bare this that sigc does not track, so it is cut off before _onToggled is
// destroyed and the base class is torn down.
SettingSwitch::~SettingSwitch() { _changed.disconnect(); }

void SettingSwitch::show(bool on) {
  _changed.block();
  if (get_active() != on) set_active(on);
  _changed.unblock();
}

// --- PlaceDropdown ------------------------------------------------------------------

PlaceDropdown::PlaceDropdown(std::shared_ptr<PcSettingController> controller)
    : ChoiceCombo(
          [c = std::weak_ptr<PcSettingController>(controller)](const std::string& id) {
            // The base class is initialised before _controller, so the weak pointer is taken while
            // the parameter still holds the controller, ahead of the move below. The handler
            // itself keeps no ownership; the member does.
            if (auto controller = c.lock()) spawn(controller->switchTmpPlace(id), "switch temporary place");
          },
          170),
      _controller(std::move(controller)) {
  set_halign(Gtk::ALIGN_END);
  bindAccessibleName(*this, "场地");
  bindTooltip(*this, "场地");
  refresh();
}

// Goes through ChoiceCombo::show, so repainting the place never asks for a switch to it.
// _controller must already be set, which holds for the constructor's own call too.
void PlaceDropdown::refresh() { show(_controller->placeChoices(), _controller->placeChoice()); }

Gtk::Box* tabActionRow(Gtk::Widget* start, Gtk::Widget* end) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  // Either end may be null and is then left out, so a tab without a drop-down passes only its
  // button.
  if (start) row->pack_start(*start, Gtk::PACK_SHRINK);
  if (end) row->pack_end(*end, Gtk::PACK_SHRINK);
  return row;
}

Gtk::Box* controlBox(std::initializer_list<Gtk::Widget*> widgets) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
  // Unlike in tabActionRow, each pointer is dereferenced unchecked, so none may be null.
  for (auto* w : widgets) box->pack_start(*w, Gtk::PACK_SHRINK);
  box->set_valign(Gtk::ALIGN_CENTER);
  return box;
}

// --- SettingTab ---------------------------------------------------------------------

SettingTab::SettingTab(std::shared_ptr<PcSettingController> controller, const std::string& region)
    : _c(std::move(controller)) {
  ensureSettingStyle();
  // Scrolls sideways too, so that the desktop frame can narrow to its
  // smallest width with any tab shown.
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  _column.get_style_context()->add_class("quelt-setting-tab");
  add(_column);
  // The callback calls the virtual refresh(), which the derived class supplies, so the region must
  // not be raised before the derived constructor has built its widgets. The first paint is
  // therefore left to the derived constructors.
  _region = _c->regions.bind(region, [this] { refresh(); });
}

// The region's callback holds a bare this, so it has to be disconnected before the tab is gone.
SettingTab::~SettingTab() { _region.disconnect(); }

// --- SettingTable -------------------------------------------------------------------

SettingTable::SettingTable(std::vector<Column> columns, std::function<void(int)> onActivated)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _columns(std::move(columns)),
      _onActivated(std::move(onActivated)) {
  ensureSettingStyle();
  get_style_context()->add_class("quelt-setting-table");
  auto* header = makeGrid();
  header->get_style_context()->add_class("quelt-setting-table-header");
  int at = 0;
  for (const auto& c : _columns) {
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    bindLabel(*title, c.titleKey);
    // A column spans as many grid units as its share. Shares 1, 2, 1 put the titles at units 0, 1
    // and 3 of four, and the rows in resize() repeat the same sum, so titles and cells line up.
    header->attach(*title, at, 0, c.share, 1);
    at += c.share;
  }
  pack_start(*header, Gtk::PACK_SHRINK);
  auto* divider = Gtk::manage(new Gtk::Box());
  divider->get_style_context()->add_class("quelt-setting-divider");
  pack_start(*divider, Gtk::PACK_SHRINK);
  // No sideways scrolling in here, so the rows take the width the table has and not that of their
  // content. The header is packed outside the scroller and stays in place while the rows move.
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.set_vexpand(true);
  _scroller.add(_rowsBox);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
}

Gtk::Grid* SettingTable::makeGrid() const {
  auto* grid = Gtk::manage(new Gtk::Grid());
  // Equal units are what align the separate grids: header and rows share no layout, but with the
  // same width, spacing and total share their column edges fall in the same places.
  grid->set_column_homogeneous(true);
  grid->set_column_spacing(12);
  return grid;
}

void SettingTable::resize(int count, const std::function<Row(int)>& build) {
  // A negative count is treated as 0 and empties the table.
  count = std::max(count, 0);
  if (count < rowCount()) {
    // The focus in a row that goes moves to the same control of the last
    // row that stays.
    int focusColumn = -1, focusIndex = -1;
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    // Only the rows about to go are searched, and the search must finish before the deletion, as
    // it compares live widgets.
    for (int r = count; focus && r < rowCount() && focusColumn < 0; ++r)
      for (std::size_t c = 0; c < _cells[r].size(); ++c) {
        Gtk::Widget* cell = _cells[r][c];
        // The focus may be the cell's own widget or a control deeper inside it, such as a button
        // in a control box.
        if (cell != focus && !focus->is_ancestor(*cell)) continue;
        std::vector<Gtk::Widget*> inside;
        focusables(*cell, inside);
        for (std::size_t i = 0; i < inside.size(); ++i)
          if (inside[i] == focus) focusIndex = static_cast<int>(i);
        focusColumn = static_cast<int>(c);
        break;
      }
    // Managed rows: deleting one takes it out of the box.
    for (int r = rowCount() - 1; r >= count; --r) delete _rows[r];
    // _rows and _cells describe the same rows and must always have the same length, because
    // rowCount() reads only _cells.
    _rows.resize(count);
    _cells.resize(count);
    if (focusColumn >= 0 && count > 0) {
      std::vector<Gtk::Widget*> inside;
      focusables(*_cells[count - 1][focusColumn], inside);
      // With a switch, an edit and a delete button in the cell, focus on the delete button of row
      // 4 is index 2; shrinking to 4 rows moves it to index 2 in row 3. A shorter list clamps to
      // its last control, and an index never found (-1) to the first.
      if (!inside.empty())
        inside[std::clamp(focusIndex, 0, static_cast<int>(inside.size()) - 1)]->grab_focus();
    }
  }
  for (int r = rowCount(); r < count; ++r) {
    // Called once per missing row in rising order; the tabs' buildRow functions depend on that
    // when they append to their own row lists.
    Row given = build(r);
    auto* grid = makeGrid();
    grid->get_style_context()->add_class("quelt-setting-table-row");
    int at = 0;
    std::vector<Gtk::Widget*> cells;
    for (std::size_t c = 0; c < _columns.size(); ++c) {
      // A missing or null widget becomes an empty label, so every row has one cell per column and
      // later columns keep their position. Widgets beyond the last column are not placed.
      Gtk::Widget* w = c < given.size() && given[c] ? given[c] : Gtk::manage(new Gtk::Label());
      // Hands the widget's lifetime to the grid, so deleting the row's line frees it as well.
      Gtk::manage(w);
      w->set_valign(Gtk::ALIGN_CENTER);
      if (auto* label = dynamic_cast<Gtk::Label*>(w)) label->set_xalign(0);
      grid->attach(*w, at, 0, _columns[c].share, 1);
      at += _columns[c].share;
      cells.push_back(w);
    }
    Gtk::Widget* outer = grid;
    if (_onActivated) {
      auto* events = Gtk::manage(new Gtk::EventBox());
      // Without a visible window the box catches clicks but paints nothing over the row's
      // background.
      events->set_visible_window(false);
      events->add(*grid);
      events->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
      // The captured r stays right because rows go only from the end: a kept row never changes its
      // index, and a rebuilt one gets a new handler.
      events->signal_button_release_event().connect([this, r](GdkEventButton* e) {
        // Returning false passes the other mouse buttons on; true ends the handling of a left
        // click here.
        if (e->button != 1) return false;
        _onActivated(r);
        return true;
      });
      outer = events;
    }
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    line->pack_start(*outer, Gtk::PACK_SHRINK);
    auto* divider = Gtk::manage(new Gtk::Box());
    divider->get_style_context()->add_class("quelt-setting-divider");
    line->pack_start(*divider, Gtk::PACK_SHRINK);
    _rowsBox.pack_start(*line, Gtk::PACK_SHRINK);
    line->show_all();
    _rows.push_back(line);
    _cells.push_back(std::move(cells));
  }
}

void setCellText(Gtk::Label& label, const std::string& text, bool tooltip) {
  if (label.get_text() != text) label.set_text(text);
  // With tooltip false an existing tooltip is left untouched, not removed.
  if (!tooltip) return;
  const std::string tip = label.get_tooltip_text();
  if (tip != text) {
    if (text.empty())
      label.set_has_tooltip(false);
    else
      label.set_tooltip_text(text);
  }
}

Gtk::Widget* SettingTable::cell(int row, int column) const {
  // The row is checked before _cells[row] is read, so the order of these tests matters.
  if (row < 0 || row >= rowCount() || column < 0 || column >= static_cast<int>(_cells[row].size()))
    return nullptr;
  return _cells[row][column];
}

Gtk::Widget* SettingTable::row(int index) const {
  // The result is the line box that holds the row and its divider, not the grid of cells.
  return index >= 0 && index < rowCount() ? _rows[index] : nullptr;
}

}  // namespace quelt
