/*
 * Shows and edits the schedule form that the controller holds for one opening of the sheet.
 * Choices, day chips and the picked time are written to that form at once, and refresh() copies
 * the form back into the widgets. Handlers reach the form through form(), which yields null once
 * the controller has let go of it. The thread delay stands apart: it is read from PlaceService,
 * changed through the controller, and is not part of the form.
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/schedule_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/time_picker.h"
#include "core/service/place_service.h"
#include "core/utils/hi_constant.h"

namespace quelt {
namespace {

// This label is both the key and the text of a delay choice, so the combo's callback can find the
// seconds again by comparing labels.
std::string delayValue(double seconds) { return threadDelayLabel(seconds); }

}  // namespace

// The initializers rely on the member order: _c takes the controller first, then _form is read
// from it, and only then are the combos built.
ScheduleSheetPage::ScheduleSheetPage(std::shared_ptr<PcSettingController> controller)
    : SettingSheetPage(tr("新调度器"), [c = controller] { c->schedules.resetScheduleSheetPage(); }),
      _c(std::move(controller)),
      _form(_c->schedules.scheduleForm.get()),
      _action(
          [this](const std::string& key) {
            if (auto* f = form()) f->setAction(key);
          },
          220),
      _segment(
          [this](const std::string& segment) {
            if (auto* f = form()) f->setIpSegment(segment);
          },
          220),
      _delay(
          [this](const std::string& label) {
            // The combo hands back a label, not a number, so the options are searched for the one
            // that formats to the same text. No form is needed here, as the delay does not belong
            // to it.
            for (double seconds : PlaceService::to().threadDelayOptions)
              if (delayValue(seconds) == label) _c->schedules.changeThreadDelay(seconds);
          },
          120),
      _timeButton(tr("选择时间")) {
  _placeLine.set_xalign(0);
  pack_start(_placeLine, Gtk::PACK_SHRINK);

  auto* choices = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  bindAccessibleName(_action, "动作");
  bindAccessibleName(_segment, "IP段");
  choices->pack_start(_action, Gtk::PACK_SHRINK);
  choices->pack_start(_segment, Gtk::PACK_SHRINK);
  pack_start(*choices, Gtk::PACK_SHRINK);

  // Seven chips, Monday first, without check marks.
  auto* days = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  // Without a form there are no chips, and _days and _dayToggles both stay empty.
  if (auto* f = form()) {
    for (const auto& day : f->weekList) {
      auto* chip = Gtk::manage(new Gtk::ToggleButton(tr(day.label)));
      chip->get_style_context()->add_class("quelt-week-chip");
      // The handler keeps its own copy of the key, so it does not depend on the form's week list
      // staying alive.
      const std::string key = day.key;
      // The connection and the chip are pushed together, so index i in _dayToggles belongs to
      // index i in _days. refresh() counts on this.
      _dayToggles.push_back(chip->signal_toggled().connect([this, key, chip] {
        if (auto* f = form()) f->setDaySelected(key, chip->get_active());
      }));
      days->pack_start(*chip, Gtk::PACK_SHRINK);
      _days.push_back(chip);
    }
  }
  pack_start(*days, Gtk::PACK_SHRINK);

  // The time of day: the picker's button, and the time in large type.
  auto* time = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  _timeText.get_style_context()->add_class("quelt-schedule-time");
  time->pack_start(_timeButton, Gtk::PACK_SHRINK);
  time->pack_start(_timeText, Gtk::PACK_SHRINK);
  _timeButton.set_valign(Gtk::ALIGN_CENTER);
  _timeButton.signal_clicked().connect([this] {
    auto* f = form();
    LayerStack* stack = LayerStack::current();
    // The picker needs a form for its starting time and a layer stack to open on; with either
    // missing the click does nothing.
    if (!f || !stack) return;
    showTimePicker(*stack, f->selectedHour, f->selectedMinute, [this, stack](int hour, int minute) {
      // The sheet may have gone while the picker was open.
      (void)stack;
      if (auto* f = form()) {
        f->setTime(hour, minute);
        refresh();
      }
    });
  });
  pack_start(*time, Gtk::PACK_SHRINK);

  // The count, and beside it the command thread delay (stored when chosen).
  auto* count = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  // The count widget is bound to the form's own holder and field, so it exists only if there was a
  // form at construction; otherwise _count stays null.
  if (auto* f = form()) {
    TextFormOptions o;
    o.controller = &f->countController;
    o.field = &f->countField;
    o.labelText = tr("操作机器数量");
    o.autofocus = true;
    o.keyboardType = KeyboardType::number;
    _count = Gtk::manage(new TextFormWidget(o));
    count->pack_start(*_count, Gtk::PACK_EXPAND_WIDGET);
  }
  auto* delay = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* delayLabel = Gtk::manage(new Gtk::Label());
  delayLabel->set_xalign(0);
  delayLabel->get_style_context()->add_class("quelt-sheet-caption");
  bindLabel(*delayLabel, "执行间隔时间");
  delayLabel->set_mnemonic_widget(_delay);
  bindAccessibleName(_delay, "执行间隔时间");
  delay->pack_start(*delayLabel, Gtk::PACK_SHRINK);
  delay->pack_start(_delay, Gtk::PACK_SHRINK);
  delay->set_valign(Gtk::ALIGN_START);
  count->pack_start(*delay, Gtk::PACK_SHRINK);
  pack_start(*count, Gtk::PACK_SHRINK);

  _save = addSaveButton(tr("保存"), [c = _c] { spawn(c->schedules.saveSchedule(), "save schedule"); });
  // A firing of this region rebuilds only the delay choices; the form's widgets are left as they
  // are.
  _region = _c->regions.bind(settingRegion::schedule, [this] { refreshDelay(); });
  refresh();
}

// The day connections are cut here because the chips belong to the GTK container and outlive this
// class's members: the base class is destroyed last.
ScheduleSheetPage::~ScheduleSheetPage() {
  _region.disconnect();
  for (auto& t : _dayToggles) t.disconnect();
}

// Compares the controller's present form with the one seen at construction, so a form made for
// another opening is not used by this page.
ScheduleFormModel* ScheduleSheetPage::form() const {
  // The controller drops the form when the sheet closes; this page may still
  // be playing out then.
  return _c->schedules.scheduleForm.get() == _form ? _form : nullptr;
}

// Copies the whole form into the widgets; with the form gone, the last shown state stays.
void ScheduleSheetPage::refresh() {
  auto* f = form();
  if (!f) return;
  // With no place, or a place without a name, the line ends after the colon and space.
  _placeLine.set_text(tr("场地") + ": " + (f->place ? f->place->placeName.value_or("") : ""));
  ChoiceCombo::Items actions;
  for (const auto& a : HiConstant::scheduleActionListTxt()) actions.emplace_back(a.key, tr(a.value));
  _action.show(actions, f->selectedAction);
  ChoiceCombo::Items segments;
  // A choice with an empty value carries a label to be translated; the others show their label
  // unchanged.
  for (const auto& s : f->segmentChoices())
    segments.emplace_back(s.value, s.value.empty() ? tr(s.label) : s.label);
  _segment.show(segments, f->selectedIpSegment);
  // set_active() emits toggled when the state changes, so the chip's handler is blocked to keep
  // this copy from being written back to the form. The loop stops at the shorter of the two lists.
  for (std::size_t i = 0; i < _days.size() && i < f->weekList.size(); ++i) {
    _dayToggles[i].block();
    _days[i]->set_active(f->weekList[i].selected);
    _dayToggles[i].unblock();
  }
  _timeText.set_text(f->timeText);
  refreshDelay();
}

// Needs no form, so it also works after the controller has dropped it.
void ScheduleSheetPage::refreshDelay() {
  ChoiceCombo::Items delays;
  for (double seconds : PlaceService::to().threadDelayOptions)
    delays.emplace_back(delayValue(seconds), delayValue(seconds));
  _delay.show(delays, delayValue(PlaceService::to().threadDelaySelectedValue));
}

}  // namespace quelt
