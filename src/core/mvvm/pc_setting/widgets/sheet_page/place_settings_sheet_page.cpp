/*
 * Collects a new place's name and description in text holders that belong to the controller, so
 * saving only has to call addPlace(). The close button resets those holders through
 * resetPlaceSheetPage().
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/place_settings_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

PlaceSettingsSheetPage::PlaceSettingsSheetPage(std::shared_ptr<PcSettingController> controller)
    : SettingSheetPage(tr("新增场地"), [c = controller] { c->places.resetPlaceSheetPage(); }),
      _c(std::move(controller)) {
  auto& places = _c->places;
  TextFormOptions name;
  name.controller = &places.placeNameController;
  name.field = &places.placeNameField;
  name.labelText = tr("场地名称");
  name.autofocus = true;
  _name = Gtk::manage(new TextFormWidget(name));
  pack_start(*_name, Gtk::PACK_SHRINK);
  TextFormOptions desc;
  // Unlike the name, the description is given no form field, only a text holder. Equal line limits
  // keep it three lines high.
  desc.controller = &places.placeDescController;
  desc.hintText = tr("场地描述");
  desc.labelText = tr("场地描述");
  desc.minLines = desc.maxLines = 3;
  _desc = Gtk::manage(new TextFormWidget(desc));
  pack_start(*_desc, Gtk::PACK_SHRINK);
  _save = addSaveButton(tr("保存"), [c = _c] { spawn(c->places.addPlace(), "add place"); });
}

}  // namespace quelt
