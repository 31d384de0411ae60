#pragma once
// The login credentials tab and its sheet: one web login per place and
// machine family.

#include <string>

#include "core/model/login_credentials_model.h"
#include "core/mvvm/pc_setting/controller/delayed_action.h"
#include "core/platform/task.h"
#include "core/utils/form/form_model.h"

namespace quelt {

class PcSettingController;

class PcSettingLogins {
 public:
  explicit PcSettingLogins(PcSettingController& c);

  TextHolder usernameController;
  TextHolder passwordController;
  FormModel loginCredentialsFormKey;
  FormField& usernameField;
  FormField& passwordField;
  std::string loginMachineType = "1";

  void openLoginCredentialsSheet();
  void changeLoginCredentialsMachineTypeValue(const std::string& key);
  Task<void> doAddLoginCredentials();
  Task<void> doDelLoginCredentials(LoginCredentialsModel row);
  void resetLoginCredentialsSheetPage();
  // The row's family, looked up ("" for none or an unknown one).
  static std::string machineTypeLabel(const LoginCredentialsModel& row);

  DelayedAction _reset;

 private:
  PcSettingController& _c;
};

}  // namespace quelt
