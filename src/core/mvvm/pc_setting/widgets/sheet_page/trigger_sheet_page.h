#pragma once
// The new-trigger sheet: the place line, the attribute, the condition it
// allows, and the value: a pool preset for the pool attribute, else a
// temperature in the unit of the General tab.

#include <memory>

#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class TriggerSheetPage : public SettingSheetPage {
 public:
  explicit TriggerSheetPage(std::shared_ptr<PcSettingController> controller);
  ~TriggerSheetPage() override;
  Gtk::Label& placeLine() { return _placeLine; }
  ChoiceCombo& attributeCombo() { return _attribute; }
  ChoiceCombo& conditionCombo() { return _condition; }
  ChoiceCombo& poolCombo() { return _pool; }
  TextFormWidget& valueField() { return *_value; }
  // Whether the pool chooser (rather than the value field) shows.
  bool showsPoolChooser() const;
  Gtk::Button& saveButton() { return *_save; }

 private:
  void refresh();
  std::shared_ptr<PcSettingController> _c;
  Gtk::Label _placeLine;
  ChoiceCombo _attribute, _condition, _pool;
  Gtk::Stack _valueInput;
  TextFormWidget* _value = nullptr;
  Gtk::Button* _save = nullptr;
  sigc::connection _region;
};

}  // namespace quelt
