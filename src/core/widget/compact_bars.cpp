/*
 * Builds two bars that slide in and out, the slide itself and a plain page holder. Both bars keep
 * their content inside a TranslateAnimationWidget, so hiding changes the revealer's state and
 * leaves the widgets alive. In the filter bar a toggled chip goes through a lambda to the stored
 * handler and then into _selected. In the search bar typing only updates _current, and a click on
 * the button hands that text to the handler.
 */
#include "core/widget/compact_bars.h"

#include "core/i18n/text_binding.h"
#include "core/widget/widget_style.h"

namespace quelt {

// The alignment goes on the child, not on the revealer, so it places the child within whatever
// room the revealer is given.
TranslateAnimationWidget::TranslateAnimationWidget(Gtk::Widget& child, bool visible, Gtk::Align halign,
                                                   Gtk::Align valign, SlideAxis axis) {
  ensureWidgetStyle();
  get_style_context()->add_class("translate-animation");
  set_transition_type(axis == SlideAxis::vertical ? Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN
                                                  : Gtk::REVEALER_TRANSITION_TYPE_SLIDE_RIGHT);
  set_transition_duration(kDurationMs);
  child.set_halign(halign);
  child.set_valign(valign);
  add(child);
  // Created hidden: no animation and no room until it is first shown.
  set_reveal_child(visible);
}

// ---------------------------------------------------------------------------

const std::array<FilterBarWidget::Chip, 15>& FilterBarWidget::chips() {
  // The position in this table is the index that selected() and chipButton() take, and the one the
  // toggle lambdas capture. The size 15 is repeated in _selected and in the row limit below. A
  // shorter list would leave entries with null labels, which the constructor turns into
  // std::string.
  static const std::array<Chip, 15> list{{
      {"DNA", "DNA_FIELD"},
      {"运行时长", "ELAPSED_FIELD"},
      {"一小时平均算力", "THSAV_FIELD"},
      {"温度", "TEMP_FIELD"},
      {"算力板最高温度", "TMAX_FIELD"},
      {"算力板平均温度", "TAVG_FIELD"},
      {"风扇转速", "FANR_FIELD"},
      {"风扇状态", "FANSTATUS_FIELD"},
      {"类型", "TYPE_FIELD"},
      {"最大芯片温度", "MAXCHIPT_FIELD"},
      {"固件版本", "VER_FIELD"},
      {"扫描时间", "SCANTIME_FIELD"},
      {"电源状态", "PS_FIELD"},
      {"工作模式", "WORKMODE_FIELD"},
      {"重启原因", "BOOTBY_FIELD"},
  }};
  return list;
}

// _slide is built from _flow in the initializer list. That works because _flow is declared before
// _slide and so already exists; swapping the two members would pass on an unconstructed widget.
FilterBarWidget::FilterBarWidget(bool visible, std::function<void(const std::string&, bool)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _onChanged(std::move(onChanged)), _slide(_flow, visible) {
  ensureWidgetStyle();
  get_style_context()->add_class("filter-bar");
  // The flags must agree with the set_active(true) below. The buttons are activated before their
  // signal is connected, so building the bar reports nothing to the handler.
  _selected.fill(true);
  _flow.set_selection_mode(Gtk::SELECTION_NONE);
  _flow.set_column_spacing(8);
  _flow.set_row_spacing(8);
  _flow.set_homogeneous(false);
  // With room enough the 15 chips can share one line; a narrower bar wraps them.
  _flow.set_max_children_per_line(15);
  _flow.set_halign(Gtk::ALIGN_START);
  _flow.set_valign(Gtk::ALIGN_START);
  for (std::size_t i = 0; i < chips().size(); ++i) {
    const Chip& chip = chips()[i];
    auto* button = Gtk::manage(new Gtk::ToggleButton());
    button->get_style_context()->add_class("filter-chip");
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    auto* mark = Gtk::manage(new Gtk::Image());
    mark->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
    mark->get_style_context()->add_class("filter-chip-mark");
    auto* label = Gtk::manage(new Gtk::Label());
    if (std::string(chip.label) == "DNA")
      label->set_text(chip.label);  // shown as it stands
    else
      bindLabel(*label, chip.label);
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*row);
    button->set_active(true);
    // Keeps a parent's show_all() from bringing back the mark of a chip that has been deselected.
    mark->set_no_show_all(true);
    mark->set_visible(true);
    const std::string field = chip.field;
    button->signal_toggled().connect([this, i, field, button, mark] {
      const bool selected = button->get_active();
      // _selected still holds the old value here. Deselecting chip 3 gives selected == false
      // against _selected[3] == true, so the handler runs, and selected(3) still answers true
      // during that call.
      if (selected == _selected[i]) return;
      // The handler hears of it first; then the bar keeps the new selection.
      if (_onChanged) {
        auto handler = _onChanged;
        handler(field, selected);
      }
      _selected[i] = selected;
      mark->set_visible(selected);
    });
    _flow.add(*button);
    _buttons.push_back(button);
  }
  pack_start(_slide, Gtk::PACK_SHRINK);
}

// ---------------------------------------------------------------------------

SearchBarWidget::SearchBarWidget(bool visible, const std::string& hintKey,
                                 std::function<void(const std::string&)> onSearch)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _onSearch(std::move(onSearch)), _slide(_hover, visible, Gtk::ALIGN_FILL) {
  ensureWidgetStyle();
  get_style_context()->add_class("search-bar-widget");
  _bar.get_style_context()->add_class("search-bar");
  // The event box has no visible window and stays below its child, so it notices the pointer while
  // the entry and the button still get their own clicks.
  _hover.set_visible_window(false);
  _hover.set_above_child(false);
  _hover.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  _hover.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    _bar.get_style_context()->add_class("hover");
    return false;
  });
  _hover.signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    // The detail GDK_NOTIFY_INFERIOR means the pointer went into a child window rather than off
    // the bar, so the highlight stays.
    if (e->detail != GDK_NOTIFY_INFERIOR) _bar.get_style_context()->remove_class("hover");
    return false;
  });
  _hover.add(_bar);
  _entry.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  _entry.set_hexpand(true);
  _entry.set_activates_default(false);  // Enter does not search
  bindPlaceholder(_entry, hintKey);
  bindAccessibleName(_entry, hintKey);
  // The text is mirrored at each change, so currentText() and the button hand out what was typed
  // last.
  _entry.signal_changed().connect([this] { _current = _entry.get_text(); });
  bindButtonLabel(_button, "搜索");
  _button.get_style_context()->add_class("search-bar-button");
  _button.signal_clicked().connect([this] {
    if (_onSearch) {
      auto handler = _onSearch;
      handler(_current);
    }
  });
  _bar.pack_start(_entry, Gtk::PACK_EXPAND_WIDGET);
  _bar.pack_start(_button, Gtk::PACK_SHRINK);
  pack_start(_slide, Gtk::PACK_SHRINK);
  setVisibleFlag(visible);
}

// Emptying the entry runs the changed lambda but not the search handler. A caller that shows
// results for the old text has to reset them itself when it hides the bar.
void SearchBarWidget::setVisibleFlag(bool visible) {
  if (!visible) {
    _entry.set_text("");
    _current.clear();
  }
  _slide.setVisibleFlag(visible);
}

// ---------------------------------------------------------------------------

KeepAliveWrapper::KeepAliveWrapper(Gtk::Widget& page) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _page(page) {
  // A page in a Gtk::Stack lives while the stack does; the wrapper only has
  // to hold it, never to rebuild it.
  pack_start(page, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace quelt
