/*
 * Supplies the frame shared by the settings sheets and the table of how each kind opens.
 * settingSheetSpec() fills a spec with widths, an accessible name and a builder, and the page
 * itself is made only when that builder runs. Each page then gets its header and close button from
 * SettingSheetPage and adds its own rows below. The close button, Escape and, for the pool sheet,
 * an outside tap or a drag are separate ways out.
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/widgets/setting_widgets.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/login_credentials_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/place_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/pool_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/scan_ip_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/schedule_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/trigger_sheet_page.h"
#include "core/widget/modal_sheet_title.h"

namespace quelt {

// Packs the header first, so whatever a derived constructor packs lands below it. The inner button
// is kept in _close for the Escape handler.
SettingSheetPage::SettingSheetPage(const std::string& title, std::function<void()> closePressed)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14) {
  ensureSettingStyle();
  set_margin_start(24);
  set_margin_end(16);
  set_margin_top(16);
  set_margin_bottom(24);
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->pack_start(*Gtk::manage(new ModalSheetTitle(title)), Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::manage(new ModalSheetCloseButton(std::move(closePressed)));
  _close = &close->button();
  header->pack_start(*close, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);
}

bool SettingSheetPage::on_key_press_event(GdkEventKey* event) {
  // The mask leaves out lock keys such as Caps Lock, so Escape still works with them on, while
  // Shift+Escape or Ctrl+Escape does not count.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Escape && modifiers == 0 && _close && _close->is_sensitive()) {
    // Clicking the real button runs the same reset or close action as the mouse does. If the
    // button is insensitive, the key goes on to the base class.
    _close->clicked();
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

// Packs the button below everything added so far, so pages call it after their last field. The
// returned pointer is not owned by the caller.
Gtk::Button* SettingSheetPage::addSaveButton(const std::string& label, std::function<void()> onPressed) {
  auto* save = Gtk::manage(new Gtk::Button(label));
  save->get_style_context()->add_class("suggested-action");
  save->set_halign(Gtk::ALIGN_END);
  save->signal_clicked().connect(std::move(onPressed));
  pack_start(*save, Gtk::PACK_SHRINK);
  return save;
}

// editMode matters only for the segment sheet; the pool page finds out from the controller's
// editingPool. stack and self are used only by the pool sheet.
ModalSheetSpec settingSheetSpec(LayerStack& stack, std::shared_ptr<PcSettingController> controller,
                                SettingSheet sheet, bool editMode, std::shared_ptr<const LayerHandle> self) {
  ModalSheetSpec spec;
  spec.maxPageHeight = 0.9;
  // Most sheets close only through their close button or a save: a tap
  // outside them and a drag on them do nothing.
  spec.onBarrierTap = [] {};
  spec.onDragClose = [] {};
  // Each builder copies this shared pointer, which keeps the controller alive for as long as the
  // spec holds the builder.
  auto c = std::move(controller);
  switch (sheet) {
    case SettingSheet::place:
      spec.minDialogWidth = 400;
      spec.maxDialogWidth = 560;
      spec.minPageHeight = 0;
      spec.accessibleName = tr("新增场地");
      spec.builder = [c] { return new PlaceSettingsSheetPage(c); };
      break;
    case SettingSheet::segment:
      // Equal limits fix the width at 500, whereas the place, pool and trigger sheets may range
      // from 400 to 560.
      spec.minDialogWidth = spec.maxDialogWidth = 500;
      spec.accessibleName = tr(editMode ? "编辑" : "新增");
      spec.builder = [c, editMode] { return new ScanIpSettingsSheetPage(c, editMode); };
      break;
    case SettingSheet::pool: {
      spec.minDialogWidth = 400;
      spec.maxDialogWidth = 560;
      spec.accessibleName = tr("矿池配置");
      spec.builder = [c] { return new PoolSettingsSheetPage(c); };
      // A tap outside the pool sheet, or a drag down, closes it unsaved.
      LayerStack* s = &stack;
      // The handle is read when the tap comes, not now: the sheet has none yet while its spec is
      // being built. Whoever opens the sheet must store it in the object self points to.
      spec.onBarrierTap = [s, self] { s->close(*self); };
      spec.onDragClose = [s, self] { s->close(*self); };
      break;
    }
    case SettingSheet::loginCredentials:
      spec.minDialogWidth = spec.maxDialogWidth = 500;
      spec.accessibleName = tr("新增");
      spec.builder = [c] { return new LoginCredentialsSettingsSheetPage(c); };
      break;
    case SettingSheet::trigger:
      spec.minDialogWidth = 400;
      spec.maxDialogWidth = 560;
      spec.accessibleName = tr("新触发器");
      spec.builder = [c] { return new TriggerSheetPage(c); };
      break;
    case SettingSheet::schedule:
      spec.minDialogWidth = spec.maxDialogWidth = 600;
      spec.accessibleName = tr("新调度器");
      spec.builder = [c] { return new ScheduleSheetPage(c); };
      break;
  }
  return spec;
}

}  // namespace quelt
