/*
 * Asks for a time of day in a small dialog with an hour and a minute field. showTimePicker() opens
 * the dialog and wires its outcomes: a confirmed time closes it and reaches onPicked, while
 * cancel, an outside tap or a drag only closes it. confirm() reads the raw text of both fields
 * instead of the spin values, so a wrong entry brings up a message and the dialog stays open.
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/time_picker.h"

#include <fmt/format.h>

#include <memory>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/widget/modal_sheet.h"

namespace quelt {
namespace {

// The whole text as a number from 0 to max, none otherwise.
std::optional<int> wholeNumber(const std::string& text, int max) {
  // Two characters at most, so v cannot pass 99. "07" gives 0, then 0 * 10 + 7 = 7; "24" with max
  // 23 gives none, and so do "-1" and an empty text.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// Gives a field the range 0 to max, wrapping at the ends: a step up from 23 in the hour field
// leads to 0.
void setUpSpin(Gtk::SpinButton& spin, int max, int value, const std::string& name) {
  spin.set_range(0, max);
  // The second number is the page step: 10 for minutes (max 59), 6 for hours (max 23).
  spin.set_increments(1, max > 30 ? 10 : 6);
  spin.set_digits(0);
  spin.set_wrap(true);
  // Typed text stays as typed until "确定" reads it, so an entry that is no
  // time can be told apart from a clamped one.
  spin.set_numeric(false);
  spin.set_update_policy(Gtk::UPDATE_IF_VALID);
  spin.set_width_chars(3);
  spin.set_alignment(0.5);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(spin.gobj()), GTK_ORIENTATION_VERTICAL);
  spin.set_value(value);
  // Writes the value with two digits, so 7 shows as "07". Returning true tells GTK the text is
  // already set and keeps its default formatting out.
  spin.signal_output().connect([&spin] {
    spin.set_text(fmt::format("{:02}", static_cast<int>(spin.get_value())));
    return true;
  });
  spin.get_accessible()->set_name(name);
}

}  // namespace

// hour and minute are the starting values. Both callbacks may be empty; they are checked before
// each call. The page does not close itself, so that is left to the callbacks.
TimePickerPage::TimePickerPage(int hour, int minute, std::function<void(int, int)> onPicked,
                               std::function<void()> onCancel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      _ok(tr("确定")),
      _cancel(tr("取消")),
      _onPicked(std::move(onPicked)),
      _onCancel(std::move(onCancel)) {
  ensureSettingStyle();
  get_style_context()->add_class("quelt-time-picker");
  set_margin_start(24);
  set_margin_end(24);
  set_margin_top(20);
  set_margin_bottom(16);
  auto* help = Gtk::manage(new Gtk::Label(tr("选择时间")));
  help->set_xalign(0);
  help->get_style_context()->add_class("quelt-time-picker-help");
  pack_start(*help, Gtk::PACK_SHRINK);

  setUpSpin(_hour, 23, hour, tr("选择小时"));
  setUpSpin(_minute, 59, minute, tr("选择分钟"));
  auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  fields->set_halign(Gtk::ALIGN_CENTER);
  // Stacks a field over its caption and ties the two together for mnemonics; the box is managed,
  // so the row it is packed into owns it.
  auto column = [](Gtk::SpinButton& spin, const std::string& label) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    box->pack_start(spin, Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label(label));
    text->set_mnemonic_widget(spin);
    text->get_style_context()->add_class("quelt-sheet-caption");
    box->pack_start(*text, Gtk::PACK_SHRINK);
    return box;
  };
  fields->pack_start(*column(_hour, tr("选择小时")), Gtk::PACK_SHRINK);
  auto* colon = Gtk::manage(new Gtk::Label(":"));
  colon->get_style_context()->add_class("quelt-schedule-time");
  colon->set_valign(Gtk::ALIGN_START);
  colon->set_margin_top(40);
  fields->pack_start(*colon, Gtk::PACK_SHRINK);
  fields->pack_start(*column(_minute, tr("选择分钟")), Gtk::PACK_SHRINK);
  pack_start(*fields, Gtk::PACK_SHRINK);

  _invalid.get_style_context()->add_class("quelt-time-picker-invalid");
  _invalid.set_xalign(0);
  // Keeps a show_all() on the page or a parent from revealing the message; only confirm() shows
  // it.
  _invalid.set_no_show_all(true);
  _invalid.set_text(tr("时间无效"));
  pack_start(_invalid, Gtk::PACK_SHRINK);
  // A change in either field takes the message away, even if the other field still holds the wrong
  // text; the next confirm checks both again.
  for (auto* spin : {&_hour, &_minute}) spin->signal_changed().connect([this] { _invalid.hide(); });

  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  _cancel.get_style_context()->add_class("flat");
  _ok.get_style_context()->add_class("flat");
  actions->pack_start(_cancel, Gtk::PACK_SHRINK);
  actions->pack_start(_ok, Gtk::PACK_SHRINK);
  pack_start(*actions, Gtk::PACK_SHRINK);
  _cancel.signal_clicked().connect([this] {
    if (_onCancel) _onCancel();
  });
  _ok.signal_clicked().connect([this] { confirm(); });
  // Enter in either field picks, as "确定" does.
  for (auto* spin : {&_hour, &_minute}) spin->signal_activate().connect([this] { confirm(); });
}

// Both texts must pass: "12" and "60" show the message and call nothing, "12" and "05" report 12
// and 5.
void TimePickerPage::confirm() {
  const auto hour = wholeNumber(_hour.get_text(), 23);
  const auto minute = wholeNumber(_minute.get_text(), 59);
  if (!hour || !minute) {
    _invalid.show();
    return;
  }
  if (_onPicked) _onPicked(*hour, *minute);
}

// Opens the picker and returns its layer handle at once, without waiting for a choice; the result
// arrives later through onPicked.
LayerHandle showTimePicker(LayerStack& stack, int hour, int minute, std::function<void(int, int)> onPicked) {
  // The close handlers are made before the handle is known, so they share this holder. It starts
  // at 0 and gets the real handle once showModalSheet() returns.
  auto self = std::make_shared<LayerHandle>(0);
  LayerStack* s = &stack;
  ModalSheetSpec spec;
  spec.minDialogWidth = 280;
  spec.maxDialogWidth = 320;
  spec.accessibleName = tr("选择时间");
  spec.modalTypeBuilder = [](const Gtk::Widget&) { return ModalType::dialog; };
  // Leaving this way skips onPicked, so the caller hears nothing.
  spec.onBarrierTap = [s, self] { s->close(*self); };
  spec.onDragClose = [s, self] { s->close(*self); };
  // Captures by value, because the builder and the callbacks it makes may run after this function
  // has returned.
  spec.builder = [=]() -> Gtk::Widget* {
    return new TimePickerPage(
        hour, minute,
        [s, self, onPicked](int h, int m) {
          s->close(*self);
          if (onPicked) onPicked(h, m);
        },
        [s, self] { s->close(*self); });
  };
  *self = showModalSheet(stack, std::move(spec));
  return *self;
}

}  // namespace quelt
