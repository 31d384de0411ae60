/*
 * Lets the operator choose a mode, a restart option and, for mode "3", a power level, and hands
 * the saving to the controller. The choices live in the controller's dialog state, so the page can
 * rebuild its whole body on a region refresh without losing them. The restart row listens to the
 * shared restart value itself and is created anew with each rebuild. Both classes tell a value
 * they set themselves from a choice of the operator, so that painting does not write back.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/switch_mode_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/platform/task.h"

namespace quelt {

RestartChoiceRow::RestartChoiceRow(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _controller(std::move(controller)) {
  set_size_request(SwitchModeSheetPage::kFieldWidth, -1);
  bindLabel(_label, "是否重启");
  pack_start(_label, Gtk::PACK_SHRINK);
  // One group for both buttons, so that choosing one unticks the other.
  _no.join_group(_yes);
  bindButtonLabel(_yes, "是");
  bindButtonLabel(_no, "否");
  _yes.set_margin_start(4);
  _no.set_margin_start(10);
  pack_start(_yes, Gtk::PACK_SHRINK);
  pack_start(_no, Gtk::PACK_SHRINK);
  // A tap on a chosen option keeps it (a radio never unticks itself); the
  // label belongs to the button, so a tap on the text chooses it too.
  auto chosen = [this](int type, Gtk::RadioButton& button) {
    // A change of choice toggles both buttons, one off and one on. Only the one that is now active
    // reports, so going from yes to no calls setRestartType(2) once. _showing blocks the toggles
    // that show() causes.
    if (_showing || !button.get_active()) return;
    _controller->setRestartType(type);
  };
  _yes.signal_toggled().connect([this, chosen] { chosen(1, _yes); });
  _no.signal_toggled().connect([this, chosen] { chosen(2, _no); });
  _watch = _controller->dialogs().restartType.listen([this](const int& type) { show(type); });
  show(_controller->dialogs().restartType.get());
}

// Each repaint of the page destroys the old row. Without this disconnect the controller's value
// would keep calling rows that are gone.
RestartChoiceRow::~RestartChoiceRow() { _watch.disconnect(); }

// 1 ticks yes and 2 ticks no; any other value leaves the buttons as they are.
void RestartChoiceRow::show(int type) {
  _showing = true;
  if (type == 1)
    _yes.set_active(true);
  else if (type == 2)
    _no.set_active(true);
  _showing = false;
}

SwitchModeSheetPage::SwitchModeSheetPage(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installFleetSheetStyle();
  set_name("SwitchModeSheetPage");
  auto c = _controller;
  pack_start(*fleetSheetHeader("切换模式", [c] { c->closeDialog(); }), Gtk::PACK_SHRINK);
  setMargins(_body, 16, 16, 16, 80);
  pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  _region = _controller->regions().bind("switch_mode_sheet_page", [this] { repaint(); });
  repaint();
}

// The region callback holds a raw pointer to this page, and the controller is shared and can
// outlive it.
SwitchModeSheetPage::~SwitchModeSheetPage() { _region.disconnect(); }

void SwitchModeSheetPage::repaint() {
  // The children are managed: leaving the box destroys them.
  for (auto* child : _body.get_children()) _body.remove(*child);
  // _level is built only for mode "3" and has to read as null in the others. _restart and _save
  // need no reset, as both are assigned again on each pass.
  _mode = nullptr;
  _level = nullptr;
  auto& dialogs = _controller->dialogs();
  const bool powerMode = dialogs.selectedMode == "3";
  auto c = _controller;

  auto block = [](Gtk::Box& into) {
    auto* b = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 5));
    b->set_halign(Gtk::ALIGN_CENTER);
    into.pack_start(*b, Gtk::PACK_SHRINK);
    return b;
  };
  auto* modeBlock = block(_body);
  auto* modeLabel = Gtk::manage(new Gtk::Label());
  bindLabel(*modeLabel, "模式");
  modeLabel->set_xalign(0);
  modeBlock->pack_start(*modeLabel, Gtk::PACK_SHRINK);
  _mode = Gtk::manage(new Gtk::ComboBoxText());
  _mode->set_size_request(kFieldWidth, -1);
  for (const auto& m : CommandDialogs::modes()) _mode->append(m.key, tr(m.labelKey));
  // Set before the handler is connected, so filling the drop-down does not count as a choice.
  _mode->set_active_id(dialogs.selectedMode);
  bindAccessibleName(*_mode, "模式");
  _mode->signal_changed().connect([this, c] {
    const auto id = _mode->get_active_id();
    // An empty id means that no row is active, and an id equal to the stored mode changes nothing;
    // neither reaches the controller.
    if (id.empty() || id == c->dialogs().selectedMode) return;
    c->changeSwitchMode(id);
  });
  modeBlock->pack_start(*_mode, Gtk::PACK_SHRINK);
  // For mode "3" the restart row moves below the power level, and an empty box as wide as the
  // fields takes its place here.
  if (powerMode) {
    auto* stand = Gtk::manage(new Gtk::Box());
    stand->set_size_request(kFieldWidth, -1);
    modeBlock->pack_start(*stand, Gtk::PACK_SHRINK);
  } else {
    _restart = Gtk::manage(new RestartChoiceRow(c));
    modeBlock->pack_start(*_restart, Gtk::PACK_SHRINK);
  }

  if (powerMode) {
    auto* gap = Gtk::manage(new Gtk::Box());
    gap->set_size_request(-1, 20);
    _body.pack_start(*gap, Gtk::PACK_SHRINK);
    auto* levelBlock = block(_body);
    auto* levelLabel = Gtk::manage(new Gtk::Label());
    bindLabel(*levelLabel, "功率等级");
    levelLabel->set_xalign(0);
    levelBlock->pack_start(*levelLabel, Gtk::PACK_SHRINK);
    TextFormOptions level;
    // The typed level is kept in the controller's dialog state, so it outlasts this field, which
    // the next repaint destroys. front() needs the form to hold at least one field.
    level.controller = &dialogs.powerLevel;
    level.field = dialogs.switchModeForm.fields().front().get();
    level.autofocus = true;
    level.keyboardType = KeyboardType::number;
    _level = Gtk::manage(new TextFormWidget(level));
    _level->set_size_request(kFieldWidth, -1);
    bindAccessibleName(_level->input(), "功率等级");
    levelBlock->pack_start(*_level, Gtk::PACK_SHRINK);
    _restart = Gtk::manage(new RestartChoiceRow(c));
    levelBlock->pack_start(*_restart, Gtk::PACK_SHRINK);
  }

  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(-1, 20);
  _body.pack_start(*gap, Gtk::PACK_SHRINK);
  _save = Gtk::manage(new Gtk::Button());
  bindButtonLabel(*_save, "保存");
  _save->get_style_context()->add_class("suggested-action");
  _save->set_halign(Gtk::ALIGN_CENTER);
  // The handler holds the controller and not the page, so the save does not depend on widgets that
  // a repaint replaces.
  _save->signal_clicked().connect([c] { spawn(c->saveSwitchMode(), "switch-mode save"); });
  _body.pack_start(*_save, Gtk::PACK_SHRINK);
  // New GTK widgets start hidden, and a later repaint adds them to a body that is already on
  // screen, so they must be shown here each time.
  _body.show_all();
}

}  // namespace quelt
