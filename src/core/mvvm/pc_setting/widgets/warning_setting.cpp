/*
 * Lists the controller's shown triggers in a table and sends switch and delete actions back to it.
 * refresh() copies the list into _shown, brings the rows to its length and rewrites every row. The
 * row handlers hold just an index, which they look up in _shown when used.
 */
#include "core/mvvm/pc_setting/widgets/warning_setting.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/utils/hi_constant.h"

namespace quelt {

WarningSetting::WarningSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::warning),
      _places(_c),
      _table({{"属性", 1}, {"触发器", 2}, {"操作", 1}}) {
  column().pack_start(*descriptionLabel("创建预警描述"), Gtk::PACK_SHRINK);
  column().pack_start(*tabActionRow(addNewButton([this] { _c->triggers.openTriggerSheet(); }), &_places),
                      Gtk::PACK_SHRINK);
  column().pack_start(_table, Gtk::PACK_EXPAND_WIDGET);
  refresh();
}

// A row stays at its index while the trigger behind it may change with a refresh, so the handlers
// check the index against the current list.
SettingTable::Row WarningSetting::buildRow(int i) {
  auto* enable = Gtk::manage(new SettingSwitch([this, i](bool on) {
    if (i < static_cast<int>(_shown.size())) _c->triggers.doEnableTrigger(_shown[i], on);
  }));
  auto* del = iconButton(
      "user-trash-symbolic", "删除条目",
      [this, i] {
        if (i >= static_cast<int>(_shown.size())) return;
        auto c = _c;
        spawn(c->triggers.doDelTrigger(_shown[i]), "delete trigger");
      },
      true);
  // Appended, so rows must be built in ascending order for _rows[i] to match table row i.
  _rows.push_back({ellipsisLabel(""), ellipsisLabel(""), enable});
  return {_rows.back().attribute, _rows.back().text, controlBox({enable, del})};
}

void WarningSetting::refresh() {
  _places.refresh();
  _shown = _c->triggers.shownTriggers();
  const int n = static_cast<int>(_shown.size());
  // Going from five triggers to three drops the last two entries before the table shrinks, so
  // _rows keeps no pointers to removed widgets; when growing, buildRow() appends the new ones.
  if (static_cast<int>(_rows.size()) > n) _rows.resize(n);
  _table.resize(n, [this](int i) { return buildRow(i); });
  for (int i = 0; i < n; ++i) {
    const auto& trigger = _shown[i];
    const auto attribute =
        HiConstant::valueOf(HiConstant::triggerAttributeListTxt(), trigger.attribute.value_or(""));
    const std::string text = _c->triggers.rowText(trigger);
    setCellText(*_rows[i].attribute, attribute ? tr(*attribute) : "", false);
    setCellText(*_rows[i].text, text);
    _rows[i].enable->show(trigger.enable.value_or(false));
    _rows[i].enable->get_accessible()->set_name(tr("启用") + " " + text);
  }
}

}  // namespace quelt
