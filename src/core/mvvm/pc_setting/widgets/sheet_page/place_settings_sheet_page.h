/*
 * Declares a sheet that shares ownership of its controller and keeps plain pointers to its
 * widgets.
 */
#pragma once
// The add-place sheet: the place's name (required) and description.

#include <memory>

#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class PlaceSettingsSheetPage : public SettingSheetPage {
 public:
  explicit PlaceSettingsSheetPage(std::shared_ptr<PcSettingController> controller);
  TextFormWidget& nameField() { return *_name; }
  TextFormWidget& descField() { return *_desc; }
  Gtk::Button& saveButton() { return *_save; }

 private:
  std::shared_ptr<PcSettingController> _c;
  // The constructor fills these three, and the accessors dereference them unchecked; the GTK
  // container owns the widgets.
  TextFormWidget* _name = nullptr;
  TextFormWidget* _desc = nullptr;
  Gtk::Button* _save = nullptr;
};

}  // namespace quelt
