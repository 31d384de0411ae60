/*
 * Draws one machine as a card with a check box, three readings and a command menu, and reports
 * what the user does through the handlers. The constructor builds the widgets once and passes the
 * first record through bind(), which later fits the same widgets to other records. Callbacks
 * therefore read _record or id() when they fire rather than keeping a copy from construction. The
 * _syncing flag separates a check mark set by code from one set by the user.
 */
#include "core/mvvm/home/views/machine_card.h"

#include "core/i18n/text_binding.h"
#include "core/utils/hi_constant.h"

namespace quelt {

// Absent and empty readings both become "0", with the unit still added: a temperature of "65"
// gives "65 ℃", a missing one "0 ℃".
CardTexts cardTexts(const MachineLogModel& r) {
  auto orZero = [](const std::optional<std::string>& v) { return v && !v->empty() ? *v : std::string("0"); };
  return {orZero(r.ghsspd) + kCardHashUnit, orZero(r.temp) + " ℃", orZero(r.fanr)};
}

MachineCard::MachineCard(MachineLogModel record, bool multipleChoice, bool checked, Handlers handlers)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6),
      _record(std::move(record)),
      _handlers(std::move(handlers)),
      _slide(_check, multipleChoice, Gtk::ALIGN_START, Gtk::ALIGN_CENTER, SlideAxis::horizontal) {
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(5);
  set_margin_bottom(5);
  _check.set_valign(Gtk::ALIGN_CENTER);
  _check.set_margin_end(4);
  _check.signal_toggled().connect([this] {
    // Toggles that come from setChecked() stop here, so binding a card to another row doesn't
    // alter the selection.
    if (_syncing || !_handlers.checked) return;
    _handlers.checked(id(), _check.get_active());
  });
  pack_start(_slide, Gtk::PACK_SHRINK);

  _card.get_style_context()->add_class("quelt-machine-card");
  _card.set_relief(Gtk::RELIEF_NONE);
  _card.set_hexpand(true);
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  _ip.get_style_context()->add_class("quelt-card-ip");
  _ip.set_halign(Gtk::ALIGN_START);
  _ip.set_ellipsize(Pango::ELLIPSIZE_END);
  head->pack_start(_ip, Gtk::PACK_EXPAND_WIDGET);
  auto* chevron = Gtk::manage(new Gtk::Image());
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  head->pack_end(*chevron, Gtk::PACK_SHRINK);
  _column.pack_start(*head, Gtk::PACK_SHRINK);
  _column.pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), Gtk::PACK_SHRINK);
  const std::array<const char*, 3> lines = {"当前算力", "当前温度", "当前转速"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    auto* label = Gtk::manage(new Gtk::Label());
    bindLabel(*label, lines[i]);
    label->get_style_context()->add_class("quelt-card-label");
    row->pack_start(*label, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new Gtk::Label(":")), Gtk::PACK_SHRINK);
    auto* value = Gtk::manage(new Gtk::Label());
    value->set_ellipsize(Pango::ELLIPSIZE_END);
    value->set_halign(Gtk::ALIGN_START);
    row->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
    _values[i] = value;
    _column.pack_start(*row, Gtk::PACK_SHRINK);
  }
  _card.add(_column);
  _card.signal_clicked().connect([this] {
    if (_handlers.tapped) _handlers.tapped(_record);
  });
  _card.signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        // Double and triple presses arrive as other event types and are left alone, as are the
        // other buttons. Returning false lets the button's own handler see the press, which a
        // normal click needs; returning true ends the event at the menu.
        if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_SECONDARY) return false;
        openMenu(reinterpret_cast<const GdkEvent*>(e));
        return true;
      },
      false);
  _card.signal_popup_menu().connect([this] {
    openMenu();
    return true;
  });
  _longPress = Gtk::GestureLongPress::create(_card);
  // Holding a mouse button down doesn't open the menu; the mouse has the secondary button for
  // that.
  _longPress->set_touch_only(true);
  _longPress->signal_pressed().connect([this](double, double) { openMenu(); });
  pack_start(_card, Gtk::PACK_EXPAND_WIDGET);
  bind(std::move(_record), checked);
}

void MachineCard::bind(MachineLogModel record, bool checked) {
  _record = std::move(record);
  const std::string ip = _record.ip.value_or("");
  // A rebind with the same address skips all four setters; tooltip and accessible names follow the
  // label, so they change together with it.
  if (_ip.get_text() != ip) {
    _ip.set_text(ip);
    _card.set_tooltip_text(ip);
    _check.get_accessible()->set_name(ip);
    _card.get_accessible()->set_name(ip);
  }
  const CardTexts texts = cardTexts(_record);
  for (std::size_t i = 0; i < _values.size(); ++i) {
    const std::string& text = i == 0 ? texts.hashRate : i == 1 ? texts.temperature : texts.fanSpeed;
    if (_values[i]->get_text() != text) _values[i]->set_text(text);
  }
  setChecked(checked);
}

void MachineCard::setChecked(bool checked) {
  if (_check.get_active() == checked) return;
  // set_active() emits the toggled signal before it returns, so the flag has to be up just around
  // this call.
  _syncing = true;
  _check.set_active(checked);
  _syncing = false;
}

Gtk::Menu& MachineCard::openMenu(const GdkEvent* trigger) {
  // The menu is made on first use and reused afterwards, so cards whose menu is never opened don't
  // carry one.
  if (!_menu) {
    _menu = std::make_unique<Gtk::Menu>();
    for (const auto& entry : HiConstant::buttonListTxt()) {
      // The entries carry the label keys as they are stored, not looked up.
      auto* item = Gtk::manage(new Gtk::MenuItem(entry.value));
      const std::string code = entry.key, label = entry.value;
      // Code and label are fixed for each entry and copied in, while _menuIp is read at the time
      // of choice because the one menu serves whichever record the card shows.
      item->signal_activate().connect([this, code, label] {
        if (_handlers.menuChosen) _handlers.menuChosen(code, label, _menuIp);
      });
      _menu->append(*item);
    }
    _menu->show_all();
    _menu->attach_to_widget(_card);
  }
  // The row the menu was opened for, even if the card shows another row by
  // the time an entry is chosen (a reload while the menu is open).
  _menuIp = _record.ip.value_or("");
  // A mouse press passes its event, which places the menu at the pointer. The keyboard and the
  // long press pass none, so the menu opens from the card's centre.
  if (trigger)
    _menu->popup_at_pointer(trigger);
  else
    _menu->popup_at_widget(&_card, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_NORTH_WEST, nullptr);
  return *_menu;
}

}  // namespace quelt
