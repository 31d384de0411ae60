#pragma once
// One machine record as a card of the compact home list: its IP and a
// chevron, then the hash rate, temperature and fan speed ("0" when the record
// has none). In multi-selection a check box slides in at its left (200 ms).
// A press (click, Enter, Space) opens the detail page; a secondary click, a
// long press or the menu key opens the card's command menu.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "core/model/machine_log_model.h"
#include "core/widget/compact_bars.h"

namespace quelt {

// The three value lines of a card, as shown.
struct CardTexts {
  std::string hashRate;     // "<ghsspd or 0> TH/s"
  std::string temperature;  // "<temp or 0> ℃"
  std::string fanSpeed;     // "<fanr or 0>"
};
CardTexts cardTexts(const MachineLogModel& record);
// The unit shown after the hash rate (the stored value is TH/s).
inline constexpr const char* kCardHashUnit = " TH/s";

class MachineCard : public Gtk::Box {
 public:
  struct Handlers {
    std::function<void(const MachineLogModel&)> tapped;
    std::function<void(std::int64_t id, bool selected)> checked;
    // code, label key, IP
    std::function<void(const std::string&, const std::string&, const std::string&)> menuChosen;
  };

  MachineCard(MachineLogModel record, bool multipleChoice, bool checked, Handlers handlers);

  // Shows another record on this card (cards are reused as the list
  // scrolls); the check box follows `checked` without reporting a change.
  void bind(MachineLogModel record, bool checked);
  const MachineLogModel& record() const { return _record; }
  std::int64_t id() const { return _record.id.value_or(-1); }
  // Only a change starts the slide (and a resize of the list).
  void setMultipleChoice(bool on) {
    if (_slide.visibleFlag() != on) _slide.setVisibleFlag(on);
  }
  bool multipleChoice() const { return _slide.visibleFlag(); }
  void setChecked(bool checked);
  Gtk::CheckButton& checkBox() { return _check; }
  Gtk::Button& card() { return _card; }
  Gtk::Label& ipLabel() { return _ip; }
  Gtk::Label& valueLabel(int line) { return *_values[line]; }
  TranslateAnimationWidget& checkSlide() { return _slide; }
  // Opens the command menu (tests read its entries).
  Gtk::Menu& openMenu(const GdkEvent* trigger = nullptr);
  Gtk::Menu* menu() { return _menu.get(); }

 private:
  MachineLogModel _record;
  Handlers _handlers;
  bool _syncing = false;
  Gtk::CheckButton _check;
  TranslateAnimationWidget _slide;
  Gtk::Button _card;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label _ip;
  std::array<Gtk::Label*, 3> _values{};
  std::unique_ptr<Gtk::Menu> _menu;
  std::string _menuIp;
  Glib::RefPtr<Gtk::GestureLongPress> _longPress;
};

}  // namespace quelt
