#pragma once
// The login credentials tab: the web logins of the shown place, one per
// machine family, with the password masked and a delete button; the place
// drop-down beside "新增".

#include <memory>
#include <vector>

#include "core/model/login_credentials_model.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class LoginCredentialsSetting : public SettingTab {
 public:
  explicit LoginCredentialsSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  SettingTable& table() { return _table; }
  PlaceDropdown& placeDropdown() { return _places; }

 private:
  struct Row {
    Gtk::Label *type, *username;
  };
  SettingTable::Row buildRow(int index);

  PlaceDropdown _places;
  SettingTable _table;
  std::vector<LoginCredentialsModel> _shown;
  std::vector<Row> _rows;
};

}  // namespace quelt
