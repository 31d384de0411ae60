#pragma once
// A time of day chosen in 24-hour form: an hour and a minute spin button in
// a small dialog above the sheet, with "取消" and "确定". An entry that is
// no time says so and keeps the dialog open; cancelling, Escape and a tap
// outside change nothing.

#include <gtkmm.h>

#include <functional>

#include "core/shell/layer_stack.h"

namespace quelt {

class TimePickerPage : public Gtk::Box {
 public:
  TimePickerPage(int hour, int minute, std::function<void(int hour, int minute)> onPicked,
                 std::function<void()> onCancel);
  Gtk::SpinButton& hourSpin() { return _hour; }
  Gtk::SpinButton& minuteSpin() { return _minute; }
  Gtk::Label& invalidText() { return _invalid; }
  Gtk::Button& okButton() { return _ok; }
  Gtk::Button& cancelButton() { return _cancel; }
  // "确定": the time in the two fields, or "时间无效" when they hold none.
  void confirm();

 private:
  Gtk::SpinButton _hour, _minute;
  Gtk::Label _invalid;
  Gtk::Button _ok, _cancel;
  std::function<void(int, int)> _onPicked;
  std::function<void()> _onCancel;
};

// Opens the picker on the stack; the handler runs only for a picked time.
LayerHandle showTimePicker(LayerStack& stack, int hour, int minute, std::function<void(int, int)> onPicked);

}  // namespace quelt
