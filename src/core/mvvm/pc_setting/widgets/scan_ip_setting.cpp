/*
 * Shows the segments the controller gives for the shown place, one table row each. Rows are reused
 * between refreshes, so their handlers hold only a row index and look the segment up in _shown
 * when used. _shown, _rows and the table's rows must therefore keep the same order and length.
 */
#include "core/mvvm/pc_setting/widgets/scan_ip_setting.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

ScanIPSetting::ScanIPSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::scanIp),
      _places(_c),
      _table({{"网段", 1}, {"描述", 2}, {"操作", 1}}) {
  column().pack_start(*descriptionLabel("创建网段描述"), Gtk::PACK_SHRINK);
  column().pack_start(*tabActionRow(addNewButton([this] { _c->segments.openAddSegmentSheet(); }), &_places),
                      Gtk::PACK_SHRINK);
  column().pack_start(_table, Gtk::PACK_EXPAND_WIDGET);
  refresh();
}

std::optional<std::string> ScanIPSetting::segmentAt(int i) const {
  // A missing segment text gives "", which still counts as a row; only an index outside the list
  // gives nullopt.
  if (i < 0 || i >= static_cast<int>(_shown.size())) return std::nullopt;
  return _shown[i].segment.value_or("");
}

SettingTable::Row ScanIPSetting::buildRow(int i) {
  // Selectable, so that the range can be copied.
  auto* range = ellipsisLabel("");
  range->set_selectable(true);
  auto* enable = Gtk::manage(new SettingSwitch([this, i](bool on) {
    if (auto s = segmentAt(i)) _c->segments.enableSegment(*s, on);
  }));
  auto* edit = iconButton("document-edit-symbolic", "编辑条目", [this, i] {
    if (i < static_cast<int>(_shown.size())) _c->segments.openEditSegmentSheet(_shown[i]);
  });
  auto* del = iconButton(
      "user-trash-symbolic", "删除条目",
      [this, i] {
        // segmentAt returns a copy, so the text stays valid even if _shown is replaced during the
        // call.
        auto s = segmentAt(i);
        if (!s) return;
        auto c = _c;
        spawn(c->segments.doDelSegment(*s), "delete segment");
      },
      true);
  _rows.push_back({range, ellipsisLabel(""), enable});
  return {range, _rows.back().desc, controlBox({enable, edit, del})};
}

void ScanIPSetting::refresh() {
  _places.refresh();
  _shown = _c->segments.shownSegments();
  const int n = static_cast<int>(_shown.size());
  // Dropped before the table deletes the widgets these entries point to. Growth happens in
  // buildRow instead, which appends one entry per new row: with 3 rows and n = 5 it runs for 3 and
  // 4.
  if (static_cast<int>(_rows.size()) > n) _rows.resize(n);
  _table.resize(n, [this](int i) { return buildRow(i); });
  for (int i = 0; i < n; ++i) {
    const std::string text = _shown[i].segment.value_or("");
    setCellText(*_rows[i].range, text);
    setCellText(*_rows[i].desc, _shown[i].desc.value_or(""));
    _rows[i].enable->show(_shown[i].enable.value_or(false));
    _rows[i].enable->get_accessible()->set_name(tr("启用") + " " + text);
  }
}

}  // namespace quelt
