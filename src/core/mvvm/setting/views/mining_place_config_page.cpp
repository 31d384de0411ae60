/*
 * Shows the places as a list of radio rows, each with a delete button, and keeps the selected row
 * in step with the view model. A change of the place list rebuilds the rows, while a change of the
 * current place only moves the selection. A click goes the other way, through
 * changeCurrentPlace(), and the selection is then set again from currentPlace. Adding and deleting
 * are left to the shared actions object, whose changes come back through the same listeners.
 */
#include "core/mvvm/setting/views/mining_place_config_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/mvvm/setting/views/setting_page.h"

namespace quelt {
namespace {

// Holds its own reference to the actions and its own copy of the place. Deleting a place changes
// the list and rebuilds the rows, so the clicked button may be gone before this coroutine ends.
Task<void> deletePlace(std::shared_ptr<CompactSettingActions> actions, Place place) {
  auto a = std::move(actions);
  co_await a->doDeletePlace(std::move(place));
}

}  // namespace

MiningPlaceConfigPage::MiningPlaceConfigPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  ensureCompactStyle();
  set_name("MiningPlaceConfigPage");
  get_style_context()->add_class("quelt-compact-page");
  _actions = std::make_shared<CompactSettingActions>(_vm.get());
  _bar = std::make_unique<CompactAppBar>("场地", true);
  _add = &_bar->addIconAction("list-add-symbolic", "新增");
  _add->signal_clicked().connect([this] { runSettingAction(_actions, &CompactSettingActions::doAddPlace, "add-place"); });
  pack_start(*_bar, Gtk::PACK_SHRINK);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(_list);
  _scroller.set_vexpand(true);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  popOnEscape(*this);

  _links.push_back(_vm->placeList.listen([this](const std::vector<Place>&) { rebuild(); }));
  _links.push_back(_vm->currentPlace.listen([this](const std::optional<Place>&) { refreshRadios(); }));
  _links.push_back(_vm->regions.bind(SettingViewModel::kSelectPlaceRadio, [this] { refreshRadios(); }));
  _links.push_back(_vm->regions.bind(SettingViewModel::kCurrentPlaceRegion, [this] { refreshRadios(); }));
  // Draws the places already present when the page is built; the listener above handles later
  // changes.
  rebuild();
}

MiningPlaceConfigPage::~MiningPlaceConfigPage() {
  // The view model is shared and may outlive the page, while the listeners capture this.
  for (auto& c : _links) c.disconnect();
}

void MiningPlaceConfigPage::rebuild() {
  for (auto* child : _list.get_children()) _list.remove(*child);
  // The entries hold raw pointers to widgets just taken out of the list, so they must be dropped
  // before refreshRadios() goes through them again.
  _rows.clear();
  // _none is in the group but never in the list. GTK keeps one button of a group active, so this
  // unseen one takes the selection when no place is current.
  Gtk::RadioButton::Group group = _none.get_group();
  for (const Place& place : _vm->placeList.get()) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_margin_start(12);
    row->set_margin_end(8);
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    auto* radio = Gtk::manage(new Gtk::RadioButton(group));
    auto* name = Gtk::manage(new Gtk::Label(place.placeName.value_or("")));
    setLabelPixelSize(*name, 18);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_halign(Gtk::ALIGN_START);
    radio->add(*name);
    radio->set_hexpand(true);
    const std::string id = place.id.value_or("");
    radio->signal_toggled().connect([this, radio, id] {
      // One click toggles two buttons. Going from the second place to the third, the second fires
      // as inactive and is ignored, and the third fires as active and changes the place. _syncing
      // filters out toggles caused by refreshRadios().
      if (_syncing || !radio->get_active()) return;
      _vm->changeCurrentPlace(id);
    });
    row->pack_start(*radio, Gtk::PACK_EXPAND_WIDGET);
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->get_style_context()->add_class("quelt-compact-error-icon");
    bindTooltip(*remove, "删除");
    remove->get_accessible()->set_name(tr("删除") + " " + place.placeName.value_or(""));
    remove->signal_clicked().connect([this, place] { spawn(deletePlace(_actions, place), "delete-place"); });
    row->pack_end(*remove, Gtk::PACK_SHRINK);
    _list.pack_start(*row, Gtk::PACK_SHRINK);
    _rows.push_back({radio, remove, id});
  }
  _list.show_all();
  refreshRadios();
}

void MiningPlaceConfigPage::refreshRadios() {
  const auto& current = _vm->currentPlace.get();
  _syncing = true;
  bool any = false;
  for (auto& r : _rows) {
    // Only the first matching row is selected, even if an id occurs twice. A current place that
    // has no row leaves any false, and _none is selected below.
    if (current && current->id && *current->id == r.placeId && !any) {
      r.radio->set_active(true);
      any = true;
    }
  }
  if (!any) _none.set_active(true);
  _syncing = false;
}

}  // namespace quelt
