#include "core/mvvm/pc_setting/widgets/sheet_page/pool_settings_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

PoolSettingsSheetPage::PoolSettingsSheetPage(std::shared_ptr<PcSettingController> controller)
    // The close button only closes the sheet: the fields are set again when
    // the sheet next opens.
    : SettingSheetPage(tr("矿池配置"), nullptr), _c(std::move(controller)) {
  auto& pools = _c->pools;
  const bool editing = pools.editingPool.has_value();
  struct Spec {
    TextHolder& holder;
    FormField& field;
    std::string label;  // "Pool 1" and "Password" are fixed labels
    bool password;
    bool focus;
  };
  const Spec specs[] = {
      {pools.nameController, pools.nameField, tr("名称"), false, !editing},
      {pools.pool1Controller, pools.pool1Field, "Pool 1", false, editing},
      {pools.pool2Controller, pools.pool2Field, "Pool 2", false, false},
      {pools.pool3Controller, pools.pool3Field, "Pool 3", false, false},
      {pools.workerController, pools.workerField, tr("矿工号"), false, false},
      {pools.passwordController, pools.passwordField, "Password", true, false},
  };
  int i = 0;
  for (const auto& s : specs) {
    TextFormOptions o;
    o.controller = &s.holder;
    o.field = &s.field;
    o.labelText = s.label;
    o.password = s.password;
    o.autofocus = s.focus;
    _fields[i] = Gtk::manage(new TextFormWidget(o));
    pack_start(*_fields[i], Gtk::PACK_SHRINK);
    ++i;
  }
  // "更改" has no entry in the text tables: it shows as it stands.
  _save = addSaveButton(tr(editing ? "更改" : "保存"), [c = _c] {
    if (c->pools.editingPool)
      spawn(c->pools.editPool(*c->pools.editingPool), "edit pool");
    else
      spawn(c->pools.addPool(), "add pool");
  });
}

}  // namespace quelt
