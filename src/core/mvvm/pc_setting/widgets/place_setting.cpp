/*
 * Lists the places and marks the current one. A row press and the mark button both end in
 * makeCurrent(), which hands the place's id to the controller; deleting goes through a spawned
 * task. refresh() copies PlaceService's list, fits the reused rows to it and then updates texts
 * and marks.
 */
#include "core/mvvm/pc_setting/widgets/place_setting.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/service/place_service.h"

namespace quelt {

PlaceSetting::PlaceSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::place),
      _table({{"名称", 1}, {"描述", 2}, {"操作", 1}}, [this](int i) { makeCurrent(i); }) {
  column().pack_start(*descriptionLabel("创建矿场描述"), Gtk::PACK_SHRINK);
  column().pack_start(*tabActionRow(addNewButton([this] { _c->places.openPlaceSheet(); })), Gtk::PACK_SHRINK);
  column().pack_start(_table, Gtk::PACK_EXPAND_WIDGET);
  refresh();
}

void PlaceSetting::makeCurrent(int index) {
  // Ignores an index outside the shown list; a place without an id is passed on as an empty id.
  if (index >= 0 && index < static_cast<int>(_shown.size()))
    _c->places.changeCurrentPlace(_shown[index].id.value_or(""));
}

SettingTable::Row PlaceSetting::buildRow(int i) {
  Row row{ellipsisLabel(""), ellipsisLabel(""),
          iconButton("circle-outline-symbolic", "设为当前场地", [this, i] { makeCurrent(i); })};
  auto* del = iconButton(
      "user-trash-symbolic", "删除条目",
      [this, i] {
        if (i >= static_cast<int>(_shown.size())) return;
        auto c = _c;
        spawn(c->places.delPlace(_shown[i]), "delete place");
      },
      true);
  // The entry's position must equal i, since refresh() and the handlers pair rows with places by
  // index alone.
  _rows.push_back(row);
  return {row.name, row.desc, controlBox({row.mark, del})};
}

void PlaceSetting::refresh() {
  // Presses index this copy, so they act on the place the row was last painted with, even if the
  // service's list has changed since.
  _shown = PlaceService::to().placeList.get();
  const int n = static_cast<int>(_shown.size());
  if (static_cast<int>(_rows.size()) > n) _rows.resize(n);
  _table.resize(n, [this](int i) { return buildRow(i); });
  for (int i = 0; i < n; ++i) {
    Row& row = _rows[i];
    setCellText(*row.name, _shown[i].placeName.value_or(""));
    setCellText(*row.desc, _shown[i].placeDesc.value_or(""));
    const int current = _c->places.isCurrent(_shown[i]) ? 1 : 0;
    // Texts are set on each refresh, but the icon, classes, tooltip and accessible name only when
    // the row's mark differs from the one last painted.
    if (current == row.current) continue;
    row.current = current;
    // A filled check circle marks the current place, an empty circle the others.
    static_cast<Gtk::Image*>(row.mark->get_image())
        ->set_from_icon_name(current ? "check-circle-filled-symbolic" : "circle-outline-symbolic",
                             Gtk::ICON_SIZE_BUTTON);
    auto style = row.mark->get_style_context();
    // Rows are reused, so the other state's class must go first or the button would carry both.
    style->remove_class(current ? "quelt-place-other" : "quelt-place-current");
    style->add_class(current ? "quelt-place-current" : "quelt-place-other");
    bindTooltip(*row.mark, current ? "当前场地" : "设为当前场地");
    bindAccessibleName(*row.mark, current ? "当前场地" : "设为当前场地");
  }
}

}  // namespace quelt
