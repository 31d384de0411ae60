/*
 * Builds the sheet that adds a trigger and keeps its widgets in step with the controller's trigger
 * state. A choice in a combo goes only to the controller; refresh() reads the state back and
 * redraws the place, attribute, condition and value. It runs at the end of the constructor and
 * again through the triggerSheet region. The value part is a stack whose visible child, pool
 * chooser or text field, follows showDropdownInForm().
 */
#include "core/mvvm/pc_setting/widgets/sheet_page/trigger_sheet_page.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/service/place_service.h"
#include "core/utils/hi_constant.h"

namespace quelt {
namespace {

Gtk::Label* caption(const std::string& key) {
  auto* label = Gtk::manage(new Gtk::Label(tr(key)));
  label->set_xalign(0);
  label->get_style_context()->add_class("quelt-sheet-caption");
  return label;
}

// Translates the text of each option but passes its key through unchanged.
ChoiceCombo::Items lookedUp(const HiConstant::OptionList& options) {
  ChoiceCombo::Items out;
  for (const auto& o : options) out.emplace_back(o.key, tr(o.value));
  return out;
}

}  // namespace

// The base is initialised before the members, so its callback copies the shared controller before
// _c takes it by move. Moving it into the callback instead would leave _c null.
TriggerSheetPage::TriggerSheetPage(std::shared_ptr<PcSettingController> controller)
    : SettingSheetPage(tr("新触发器"), [c = controller] { c->triggers.resetTriggerSheetPage(); }),
      _c(std::move(controller)),
      _attribute([this](const std::string& key) { _c->triggers.changeTriggerValue(key); }, 220),
      _condition([this](const std::string& key) { _c->triggers.changeTriggerConditionValue(key); }, 150),
      _pool([this](const std::string& name) { _c->triggers.changeTriggerPoolValue(name); }, 0) {
  auto& triggers = _c->triggers;
  _placeLine.set_xalign(0);
  pack_start(_placeLine, Gtk::PACK_SHRINK);

  pack_start(*caption("属性"), Gtk::PACK_SHRINK);
  bindAccessibleName(_attribute, "属性");
  pack_start(_attribute, Gtk::PACK_SHRINK);

  pack_start(*caption("条件"), Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  bindAccessibleName(_condition, "条件");
  _condition.set_valign(Gtk::ALIGN_START);
  row->pack_start(_condition, Gtk::PACK_SHRINK);
  bindAccessibleName(_pool, "矿池");
  _pool.set_hexpand(true);
  _pool.set_halign(Gtk::ALIGN_FILL);
  _pool.set_valign(Gtk::ALIGN_START);
  // The options point at the controller's own text and field objects, so what is typed is not held
  // by this page.
  TextFormOptions value;
  value.controller = &triggers.triggerValueController;
  value.field = &triggers.triggerValueField;
  value.suffixText = _c->getTempUnit();
  value.autofocus = true;
  _value = Gtk::manage(new TextFormWidget(value));
  _value->input().get_accessible()->set_name(tr("触发器"));
  _valueInput.add(_pool, "pool");
  _valueInput.add(*_value, "value");
  _valueInput.set_hexpand(true);
  // The stack takes the height of the child in view, not that of the taller one.
  _valueInput.set_vhomogeneous(false);
  _valueInput.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  row->pack_start(_valueInput, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*row, Gtk::PACK_SHRINK);

  _save = addSaveButton(tr("保存"), [c = _c] { spawn(c->triggers.doAddTrigger(), "add trigger"); });
  _region = _c->regions.bind(settingRegion::triggerSheet, [this] { refresh(); });
  // GtkStack does not switch to a child that is itself hidden, so the children are shown before
  // refresh() picks one.
  show_all_children();
  refresh();
}

// The region callback captures this, so it must be cut before the page is gone.
TriggerSheetPage::~TriggerSheetPage() { _region.disconnect(); }

bool TriggerSheetPage::showsPoolChooser() const { return _valueInput.get_visible_child_name() == "pool"; }

void TriggerSheetPage::refresh() {
  auto& triggers = _c->triggers;
  const auto place = _c->shownPlace();
  _placeLine.set_text(tr("场地") + ": " + (place ? place->placeName.value_or("") : ""));
  _attribute.show(lookedUp(HiConstant::triggerAttributeListTxt()), triggers.triggerAttributeValue);
  _condition.show(lookedUp(triggers.availableTriggerConditionOptions()), triggers.triggerConditionValue);
  const bool pool = _c->showDropdownInForm();
  if (pool) {
    ChoiceCombo::Items presets;
    // A preset's name serves as both key and text and is not translated; a missing name becomes an
    // empty string.
    for (const auto& p : PlaceService::to().poolList.get())
      presets.emplace_back(p.name.value_or(""), p.name.value_or(""));
    _pool.show(presets, triggers.triggerPoolValue);
  }
  // Read before the switch below, which would overwrite the answer. Going from pool to value on a
  // mapped page moves the focus; a refresh with the value field already in view leaves it alone.
  const bool wasPool = showsPoolChooser();
  _valueInput.set_visible_child(pool ? static_cast<Gtk::Widget&>(_pool) : *_value);
  // The value field takes the focus whenever it comes into view.
  if (!pool && wasPool && get_mapped()) _value->input().grab_focus();
}

}  // namespace quelt
