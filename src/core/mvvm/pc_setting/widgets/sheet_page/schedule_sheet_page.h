#pragma once
// The new-schedule sheet over the form the controller made for this
// opening: place line, action, segment (enabled segments only), week days,
// time of day, machine count and the global command thread delay.

#include <memory>
#include <vector>

#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class ScheduleFormModel;

class ScheduleSheetPage : public SettingSheetPage {
 public:
  explicit ScheduleSheetPage(std::shared_ptr<PcSettingController> controller);
  ~ScheduleSheetPage() override;
  Gtk::Label& placeLine() { return _placeLine; }
  ChoiceCombo& actionCombo() { return _action; }
  ChoiceCombo& segmentCombo() { return _segment; }
  Gtk::ToggleButton& dayChip(int index) { return *_days[index]; }
  Gtk::Button& timeButton() { return _timeButton; }
  Gtk::Label& timeText() { return _timeText; }
  TextFormWidget& countField() { return *_count; }
  ChoiceCombo& delayCombo() { return _delay; }
  Gtk::Button& saveButton() { return *_save; }

 private:
  // The form of this opening; none once the controller dropped it.
  ScheduleFormModel* form() const;
  void refresh();
  void refreshDelay();

  std::shared_ptr<PcSettingController> _c;
  ScheduleFormModel* _form = nullptr;
  Gtk::Label _placeLine;
  ChoiceCombo _action, _segment, _delay;
  std::vector<Gtk::ToggleButton*> _days;
  std::vector<sigc::connection> _dayToggles;
  Gtk::Button _timeButton;
  Gtk::Label _timeText;
  TextFormWidget* _count = nullptr;
  Gtk::Button* _save = nullptr;
  sigc::connection _region;
};

}  // namespace quelt
