/*
 * Declares a sheet that shares ownership of its controller and gives access to its input widgets
 * and save button.
 */
#pragma once
// The add-login sheet: the machine family, the user name and the password.

#include <memory>

#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class LoginCredentialsSettingsSheetPage : public SettingSheetPage {
 public:
  explicit LoginCredentialsSettingsSheetPage(std::shared_ptr<PcSettingController> controller);
  ~LoginCredentialsSettingsSheetPage() override;
  ChoiceCombo& machineTypeCombo() { return _machineType; }
  TextFormWidget& usernameField() { return *_username; }
  TextFormWidget& passwordField() { return *_password; }
  Gtk::Button& saveButton() { return *_save; }

 private:
  void refresh();
  // Keep _c ahead of _machineType: members are built in this order, and the combo's callback reads
  // _c.
  std::shared_ptr<PcSettingController> _c;
  ChoiceCombo _machineType;
  // Set once in the constructor; the widgets are managed by their GTK container, so these pointers
  // own nothing.
  TextFormWidget* _username = nullptr;
  TextFormWidget* _password = nullptr;
  Gtk::Button* _save = nullptr;
  sigc::connection _region;
};

}  // namespace quelt
