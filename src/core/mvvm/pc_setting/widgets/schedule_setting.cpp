/*
 * Shows the schedules of the shown place in a table whose rows are kept between refreshes. refresh
 * replaces _shown, brings _rows and the table to its length, then writes every cell, while the row
 * handlers find their schedule through the row index. Adding, enabling and deleting go to the
 * controller's schedules part.
 */
#include "core/mvvm/pc_setting/widgets/schedule_setting.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/utils/hi_constant.h"

namespace quelt {

ScheduleSetting::ScheduleSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::schedule),
      _places(_c),
      _table({{"动作", 1}, {"时间", 1}, {"数量", 1}, {"IP段", 2}, {"重复", 2}, {"操作", 1}}) {
  column().pack_start(*descriptionLabel("创建调度描述"), Gtk::PACK_SHRINK);
  column().pack_start(*tabActionRow(addNewButton([this] {
                                      auto c = _c;
                                      spawn(c->schedules.openScheduleSheet(), "open schedule sheet");
                                    }),
                                    &_places),
                      Gtk::PACK_SHRINK);
  column().pack_start(_table, Gtk::PACK_EXPAND_WIDGET);
  refresh();
}

SettingTable::Row ScheduleSetting::buildRow(int i) {
  auto* enable = Gtk::manage(new SettingSwitch([this, i](bool on) {
    // The index was fixed when the row was built and _shown may have become shorter since, so it
    // is checked at each use.
    if (i < static_cast<int>(_shown.size())) _c->schedules.doEnableSchedule(_shown[i], on);
  }));
  auto* del = iconButton(
      "user-trash-symbolic", "删除条目",
      [this, i] {
        if (i >= static_cast<int>(_shown.size())) return;
        auto c = _c;
        spawn(c->schedules.doDelSchedule(_shown[i]), "delete schedule");
      },
      true);
  Row row{ellipsisLabel(""), ellipsisLabel(""), ellipsisLabel(""),
          ellipsisLabel(""), ellipsisLabel(""), enable};
  // Appending works because the table builds missing rows in index order, so this entry lands at
  // position i.
  _rows.push_back(row);
  return {row.action, row.time, row.count, row.segment, row.repeat, controlBox({enable, del})};
}

void ScheduleSetting::refresh() {
  _places.refresh();
  _shown = _c->schedules.shownSchedules();
  const int n = static_cast<int>(_shown.size());
  // Shrinks before the table does, so that no entry is left pointing to a deleted label or switch.
  if (static_cast<int>(_rows.size()) > n) _rows.resize(n);
  _table.resize(n, [this](int i) { return buildRow(i); });
  for (int i = 0; i < n; ++i) {
    const auto& s = _shown[i];
    // An action that the list does not know leaves no text, and its cell stays empty.
    const auto action = HiConstant::valueOf(HiConstant::scheduleActionListTxt(), s.action.value_or(""));
    Row& row = _rows[i];
    // The first three columns pass false and get no tooltip; the segment and repeat texts can be
    // long enough to be cut, so theirs carry the whole text.
    setCellText(*row.action, action ? tr(*action) : "", false);
    setCellText(*row.time, s.time.value_or(""), false);
    setCellText(*row.count, std::to_string(s.count.value_or(0)), false);
    setCellText(*row.segment, _c->schedules.ipSegmentText(s));
    setCellText(*row.repeat, _c->schedules.repeatText(s));
    row.enable->show(s.enable.value_or(false));
    row.enable->get_accessible()->set_name(tr("启用") + " " + tr(action.value_or("")) + " " +
                                           s.time.value_or(""));
  }
}

}  // namespace quelt
