/*
 * Edits one IP segment and its description in the controller's text holders, under a line naming
 * the place. The mode given at construction picks the title and which controller call the save
 * button makes. Two regions keep the place line up to date, and a one-shot timer started at the
 * first map gives the segment field the focus.
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/scan_ip_settings_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

ScanIpSettingsSheetPage::ScanIpSettingsSheetPage(std::shared_ptr<PcSettingController> controller,
                                                 bool isEditMode)
    // "编辑" has no entry in the text tables: it shows as it stands.
    : SettingSheetPage(tr(isEditMode ? "编辑" : "新增"),
                       [c = controller] { c->segments.resetScanIpSheetPage(); }),
      _c(std::move(controller)) {
  auto& segments = _c->segments;
  _placeLine.set_xalign(0);
  _placeLine.set_line_wrap(true);
  _placeLine.set_text(segments.placeLineText());
  pack_start(_placeLine, Gtk::PACK_SHRINK);
  // Either region rewrites the same line from placeLineText(); the text the user has typed is left
  // alone.
  _placeRegion = _c->regions.bind(settingRegion::scanIpPlace,
                                  [this] { _placeLine.set_text(_c->segments.placeLineText()); });
  _formRegion = _c->regions.bind(settingRegion::scanIpSheet,
                                 [this] { _placeLine.set_text(_c->segments.placeLineText()); });

  TextFormOptions segment;
  segment.controller = &segments.segmentController;
  segment.field = &segments.segmentField;
  segment.labelText = tr("网段");
  _segment = Gtk::manage(new TextFormWidget(segment));
  pack_start(*_segment, Gtk::PACK_SHRINK);
  TextFormOptions desc;
  desc.controller = &segments.segmentDescController;
  desc.hintText = tr("描述");
  desc.labelText = tr("描述");
  desc.minLines = desc.maxLines = 3;
  _desc = Gtk::manage(new TextFormWidget(desc));
  pack_start(*_desc, Gtk::PACK_SHRINK);
  // Only the chosen branch is called, so a save either edits or adds. The mode is copied into the
  // handler and stays fixed for this sheet.
  _save = addSaveButton(tr("保存"), [c = _c, isEditMode] {
    spawn(isEditMode ? c->segments.doEditSegment() : c->segments.doAddSegment(), "save segment");
  });
}

// All three handlers hold a bare this; the timer may still be waiting if the sheet goes within 300
// ms.
ScanIpSettingsSheetPage::~ScanIpSettingsSheetPage() {
  _placeRegion.disconnect();
  _formRegion.disconnect();
  _focus.disconnect();
}

void ScanIpSettingsSheetPage::on_map() {
  SettingSheetPage::on_map();
  // A widget can be mapped again after being hidden; the focus is moved only the first time.
  if (_mappedOnce) return;
  _mappedOnce = true;
  // The segment field takes the focus a moment after the sheet shows, once
  // it has come in; a sheet closed by then takes nothing.
  _focus = Glib::signal_timeout().connect(
      [this] {
        if (get_mapped()) _segment->input().grab_focus();
        return false;
      },
      kFocusDelayMs);
}

}  // namespace quelt
