/*
 * Lists the shown place's logins in a table whose rows are reused between refreshes. refresh()
 * takes a fresh list, fits _rows and the table to it, then writes the texts, so that _rows[i],
 * _shown[i] and table row i describe the same login.
 */
#include "core/mvvm/pc_setting/widgets/login_credentials_setting.h"

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

LoginCredentialsSetting::LoginCredentialsSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::login),
      _places(_c),
      _table({{"机器类型", 1}, {"用户名", 1}, {"密码", 1}, {"操作", 1}}) {
  column().pack_start(*descriptionLabel("登陆设定描述"), Gtk::PACK_SHRINK);
  column().pack_start(
      *tabActionRow(addNewButton([this] { _c->logins.openLoginCredentialsSheet(); }), &_places),
      Gtk::PACK_SHRINK);
  column().pack_start(_table, Gtk::PACK_EXPAND_WIDGET);
  refresh();
}

SettingTable::Row LoginCredentialsSetting::buildRow(int i) {
  auto* del = iconButton(
      "user-trash-symbolic", "删除条目",
      [this, i] {
        // i is fixed when the row is built, so it is checked against the list as it stands at the
        // press.
        if (i >= static_cast<int>(_shown.size())) return;
        auto c = _c;
        spawn(c->logins.doDelLoginCredentials(_shown[i]), "delete login");
      },
      true);
  // The same mask whatever the password, so not even its length shows.
  auto* password = Gtk::manage(new Gtk::Label(kPasswordMask));
  // Appended at the end, so rows must be built in ascending order for _rows[i] to match row i.
  _rows.push_back({ellipsisLabel(""), ellipsisLabel("")});
  return {_rows.back().type, _rows.back().username, password, controlBox({del})};
}

void LoginCredentialsSetting::refresh() {
  _places.refresh();
  _shown = _c->shownLoginCredentials();
  const int n = static_cast<int>(_shown.size());
  // Trimmed along with the table: going from 5 logins to 3 drops entries 3 and 4, so a later
  // buildRow(3) appends at the right index.
  if (static_cast<int>(_rows.size()) > n) _rows.resize(n);
  _table.resize(n, [this](int i) { return buildRow(i); });
  for (int i = 0; i < n; ++i) {
    setCellText(*_rows[i].type, PcSettingLogins::machineTypeLabel(_shown[i]), false);
    setCellText(*_rows[i].username, _shown[i].username.value_or(""));
  }
}

}  // namespace quelt
