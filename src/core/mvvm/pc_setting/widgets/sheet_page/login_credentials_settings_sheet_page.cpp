/*
 * Lets the user enter a login for one machine type and save it through the controller. The two
 * text widgets work on the controller's own text holders and fields, so the save handler passes no
 * values along. The machine type takes a longer way: a choice is reported to the controller, and
 * refresh() shows the controller's value whenever the loginSheet region fires.
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/login_credentials_settings_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/utils/hi_constant.h"

namespace quelt {

// The base class is built first and copies controller into the close action, so the move into _c
// must come after it, as it does here.
LoginCredentialsSettingsSheetPage::LoginCredentialsSettingsSheetPage(
    std::shared_ptr<PcSettingController> controller)
    : SettingSheetPage(tr("新增"), [c = controller] { c->logins.resetLoginCredentialsSheetPage(); }),
      _c(std::move(controller)),
      _machineType([this](const std::string& key) { _c->logins.changeLoginCredentialsMachineTypeValue(key); },
                   350) {
  auto& logins = _c->logins;
  auto* caption = Gtk::manage(new Gtk::Label(tr("机器类型")));
  caption->set_xalign(0);
  caption->get_style_context()->add_class("quelt-sheet-caption");
  caption->set_mnemonic_widget(_machineType);
  bindAccessibleName(_machineType, "机器类型");
  auto* type = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  type->pack_start(*caption, Gtk::PACK_SHRINK);
  type->pack_start(_machineType, Gtk::PACK_SHRINK);
  pack_start(*type, Gtk::PACK_SHRINK);

  TextFormOptions username;
  username.controller = &logins.usernameController;
  username.field = &logins.usernameField;
  username.labelText = tr("用户名");
  username.autofocus = true;
  _username = Gtk::manage(new TextFormWidget(username));
  pack_start(*_username, Gtk::PACK_SHRINK);
  TextFormOptions password;
  password.controller = &logins.passwordController;
  password.field = &logins.passwordField;
  password.labelText = tr("密码");
  password.password = true;
  _password = Gtk::manage(new TextFormWidget(password));
  pack_start(*_password, Gtk::PACK_SHRINK);
  _save = addSaveButton(tr("保存"), [c = _c] { spawn(c->logins.doAddLoginCredentials(), "add login"); });

  _region = _c->regions.bind(settingRegion::loginSheet, [this] { refresh(); });
  refresh();
}

// The region handler holds a bare this, so it is cut before the members it uses go.
LoginCredentialsSettingsSheetPage::~LoginCredentialsSettingsSheetPage() { _region.disconnect(); }

// Pairs each machine type's key, which is what the choice callback hands back, with its translated
// text.
void LoginCredentialsSettingsSheetPage::refresh() {
  ChoiceCombo::Items types;
  for (const auto& t : HiConstant::machineTypeListTxt()) types.emplace_back(t.key, tr(t.value));
  _machineType.show(types, _c->logins.loginMachineType);
}

}  // namespace quelt
