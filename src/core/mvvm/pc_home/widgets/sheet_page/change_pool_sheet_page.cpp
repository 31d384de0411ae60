/*
 * Shows the pool presets as selectable cards above a bar with the worker-name format, the device
 * login and the save button. What the user picks is kept in the controller and its dialog state,
 * not in the widgets. Clicks and toggles change that state, and listeners bring it back through
 * repaintCards, showWorkType and showAccount. The presets come from the places service, which has
 * to be available when the page is built. Cards are rebuilt as a whole on a change, while the
 * action bar is built once and adjusted.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/change_pool_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/platform/task.h"
#include "core/service/place_service.h"
#include "core/style/assets.h"
#include "core/widget/text_widget.h"

namespace quelt {

namespace {

// An empty box that serves as a vertical gap; the width of -1 leaves the width to the container.
Gtk::Box* spacer(int height) {
  auto* b = Gtk::manage(new Gtk::Box());
  b->set_size_request(-1, height);
  return b;
}

// "Worker: " or "Pool: " in the first fifth, the value in the rest.
Gtk::Grid* fieldRow(const std::string& title, const std::string& value) {
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_homogeneous(true);
  auto* t = Gtk::manage(new TextWidget(title, TextOptions{{15, 500}, std::nullopt, 1, false, TextOverflow::ellipsis}));
  t->set_xalign(0);
  auto* v = Gtk::manage(new TextWidget(value, TextOptions{{15, 500}, std::nullopt, 1, false, TextOverflow::ellipsis}));
  v->set_xalign(0);
  v->set_hexpand(true);
  grid->attach(*t, 0, 0, 1, 1);
  grid->attach(*v, 1, 0, 4, 1);
  return grid;
}

}  // namespace

std::string ChangePoolSheetPage::poolTooltip(const PoolModel& preset) {
  std::string out;
  // Points at the preset's own fields instead of copying them; they are read before the function
  // returns.
  const std::optional<std::string>* pools[] = {&preset.pool1, &preset.pool2, &preset.pool3};
  for (int i = 0; i < 3; ++i) {
    // Unset and empty pools are skipped, but the rest keep their slot number: with pool1 "a",
    // pool2 empty and pool3 "b" the result is two lines, "Pool 1: a" and "Pool 3: b".
    if (!*pools[i] || (*pools[i])->empty()) continue;
    if (!out.empty()) out += "\n";
    out += "Pool " + std::to_string(i + 1) + ": " + **pools[i];
  }
  return out;
}

ChangePoolSheetPage::ChangePoolSheetPage(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installFleetSheetStyle();
  installAppIcons();
  set_name("ChangePoolSheetPage");
  // The handlers capture this copy, which keeps the controller alive for as long as they are
  // connected.
  auto c = _controller;
  auto& dialogs = _controller->dialogs();
  auto& places = PlaceService::to();
  pack_start(*fleetSheetHeader("矿池设置", [c] { c->closeDialog(); }), Gtk::PACK_SHRINK);

  // The cards scroll; the action bar stays under them.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  // The area asks for the height its cards need, but for no less than 120, so a short list does
  // not collapse it.
  _scroll.set_propagate_natural_height(true);
  _scroll.set_min_content_height(120);
  _scroll.set_vexpand(true);
  setMargins(_cardList, 16, 16, 16, 16);
  _scroll.add(_cardList);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  setMargins(_actions, 16, 16, 16, 16);
  auto* format = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  bindLabel(_formatLabel, "矿工号拼接形式");
  format->pack_start(_formatLabel, Gtk::PACK_SHRINK);
  // Grouping makes the two options exclusive. It happens before the handlers are connected, so it
  // does not reach the controller.
  _format2.join_group(_format1);
  bindButtonLabel(_format1, "矿工号1");
  bindButtonLabel(_format2, "矿工号2");
  _format1.set_margin_start(4);
  _format2.set_margin_start(15);
  format->pack_start(_format1, Gtk::PACK_SHRINK);
  format->pack_start(_format2, Gtk::PACK_SHRINK);
  // A tap on the text chooses too (the label is the button's); a chosen
  // option stays chosen.
  _format1.signal_toggled().connect([this, c] {
    // A switch emits toggled on both buttons, the one going off and the one coming on. The active
    // test lets only the latter through, so going from 1 to 2 calls setWorkType(2) once.
    if (!_showing && _format1.get_active()) c->setWorkType(1);
  });
  _format2.signal_toggled().connect([this, c] {
    if (!_showing && _format2.get_active()) c->setWorkType(2);
  });
  _actions.pack_start(*format, Gtk::PACK_SHRINK);
  _actions.pack_start(*spacer(16), Gtk::PACK_SHRINK);

  auto* account = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bindLabel(_accountLabel, "用户名和密码配置");
  account->pack_start(_accountLabel, Gtk::PACK_SHRINK);
  _chevron.set_relief(Gtk::RELIEF_NONE);
  _chevron.get_style_context()->add_class("flat");
  _chevron.get_style_context()->add_class("image-button");
  _chevronIcon.set_pixel_size(20);
  _chevron.add(_chevronIcon);
  bindAccessibleName(_chevron, "用户名和密码配置");
  bindTooltip(_chevron, "用户名和密码配置");
  _chevron.signal_clicked().connect([c] {
    // The click only flips the flag in the dialog state. The icon and the login row follow through
    // the listener, so a change made elsewhere has the same effect.
    auto& shown = c->dialogs().deviceAccountExpanded;
    shown.set(!shown.get());
  });
  account->pack_start(_chevron, Gtk::PACK_SHRINK);
  _actions.pack_start(*account, Gtk::PACK_SHRINK);

  TextFormOptions user;
  // The field works on the dialog state's own holder, so the typed text belongs to the controller
  // rather than to this page; _controller keeps that holder alive.
  user.controller = &dialogs.deviceUsername;
  user.labelText = tr("用户名");
  _username = std::make_unique<TextFormWidget>(user);
  _username->set_size_request(200, -1);
  TextFormOptions password;
  password.controller = &dialogs.devicePassword;
  password.labelText = tr("密码");
  password.password = true;
  _password = std::make_unique<TextFormWidget>(password);
  _password->set_size_request(200, -1);
  _loginRow.set_margin_top(8);
  _loginRow.set_halign(Gtk::ALIGN_START);
  _loginRow.pack_start(*_username, Gtk::PACK_SHRINK);
  _loginRow.pack_start(*_password, Gtk::PACK_SHRINK);
  // The row is excluded from show_all just below, and its children are skipped with it. They are
  // shown here so that making the row visible later is enough to reveal them.
  _username->show_all();
  _password->show_all();
  // Shown only while the section is open (see showAccount).
  _loginRow.set_no_show_all(true);
  _actions.pack_start(_loginRow, Gtk::PACK_SHRINK);
  _actions.pack_start(*spacer(16), Gtk::PACK_SHRINK);

  // Its text is fixed for the sheet's life: with no preset at the opening
  // the button leads to the settings page instead.
  bindButtonLabel(_save, places.poolList.get().empty() ? "新建矿池" : "保存");
  _save.get_style_context()->add_class("suggested-action");
  _save.set_halign(Gtk::ALIGN_CENTER);
  // Runs as a spawned task, so the click returns at once. The same call is made whichever label
  // the button carries.
  _save.signal_clicked().connect([c] { spawn(c->changePool(), "pool save"); });
  _actions.pack_start(_save, Gtk::PACK_SHRINK);
  pack_start(_actions, Gtk::PACK_SHRINK);

  // The cards depend on two sources, the chosen preset in the controller and the preset list in
  // the service, so both lead to the same full repaint.
  _connections.push_back(_controller->regions().bind("change_pool_sheet_page", [this] { repaintCards(); }));
  _connections.push_back(places.poolList.listen([this](const std::vector<PoolModel>&) { repaintCards(); }));
  _connections.push_back(dialogs.workType.listen([this](const int& t) { showWorkType(t); }));
  _connections.push_back(dialogs.deviceAccountExpanded.listen([this](const bool& shown) { showAccount(shown); }));
  show_all();
  // The present state is painted once by hand, without waiting for a change to be reported.
  repaintCards();
  showWorkType(dialogs.workType.get());
  showAccount(dialogs.deviceAccountExpanded.get());
}

ChangePoolSheetPage::~ChangePoolSheetPage() {
  // The callbacks capture this, while the service and the controller can outlive the page.
  for (auto& conn : _connections) conn.disconnect();
}

void ChangePoolSheetPage::showWorkType(int type) {
  // Setting an option emits toggled at once. The flag keeps those handlers from sending a value
  // back to the controller that came from it.
  _showing = true;
  if (type == 1) _format1.set_active(true);
  // A type other than 1 or 2 matches neither test and leaves the options as they are.
  if (type == 2) _format2.set_active(true);
  _showing = false;
}

void ChangePoolSheetPage::showAccount(bool shown) {
  _chevronIcon.set_from_icon_name(shown ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  _chevronIcon.set_pixel_size(20);
  // Hiding the row leaves the typed text in place, as the fields and their holders stay.
  _loginRow.set_visible(shown);
}

void ChangePoolSheetPage::repaintCards() {
  // get_children returns its own list, so removing cards during the loop is fine. The cards are
  // managed and go with their removal, which is why the pointer lists are cleared right after.
  for (auto* child : _cardList.get_children()) _cardList.remove(*child);
  _cards.clear();
  _checks.clear();
  _poolRows.clear();
  _empty = nullptr;
  const auto& presets = PlaceService::to().poolList.get();
  const std::string& chosen = _controller->dialogs().selectedPool;
  if (presets.empty()) {
    auto* empty = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    setMargins(*empty, 0, 32, 0, 32);
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("wallet-symbolic", Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(48);
    icon->get_style_context()->add_class("quelt-pool-empty-icon");
    empty->pack_start(*icon, Gtk::PACK_SHRINK);
    empty->pack_start(*spacer(12), Gtk::PACK_SHRINK);
    auto* title = Gtk::manage(new TextWidget(tr("暂无矿池配置"), TextOptions{{15, 500}}));
    bindLabel(*title, "暂无矿池配置");
    title->get_style_context()->add_class("quelt-pool-empty-title");
    title->set_halign(Gtk::ALIGN_CENTER);
    empty->pack_start(*title, Gtk::PACK_SHRINK);
    empty->pack_start(*spacer(6), Gtk::PACK_SHRINK);
    auto* hint = Gtk::manage(new TextWidget(tr("请前往设置页添加矿池"), TextOptions{{12, 400}}));
    bindLabel(*hint, "请前往设置页添加矿池");
    hint->get_style_context()->add_class("quelt-pool-empty-hint");
    hint->set_halign(Gtk::ALIGN_CENTER);
    empty->pack_start(*hint, Gtk::PACK_SHRINK);
    _cardList.pack_start(*empty, Gtk::PACK_SHRINK);
    // Set just in this branch, so a non-null _empty means that there are no cards, and the three
    // lists stay empty.
    _empty = empty;
    _cardList.show_all();
    return;
  }
  auto c = _controller;
  for (const auto& preset : presets) {
    // An empty choice selects nothing, even if a preset's id is itself empty.
    const bool selected = preset.id && *preset.id == chosen && !chosen.empty();
    auto* card = Gtk::manage(new Gtk::Button());
    card->get_style_context()->add_class("quelt-pool-card");
    if (selected) card->get_style_context()->add_class("selected");
    card->set_relief(Gtk::RELIEF_NONE);
    auto* overlay = Gtk::manage(new Gtk::Overlay());
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    // The inner margins sit inside the overlay, so the check icon can keep
    // 10 from the card's edges.
    setMargins(*column, 15, 15, 30, 15);
    auto* name = Gtk::manage(new TextWidget(preset.name.value_or(""), TextOptions{{20, 500}, std::nullopt, 1, false,
                                                                                  TextOverflow::ellipsis}));
    name->set_xalign(0);
    column->pack_start(*name, Gtk::PACK_SHRINK);
    column->pack_start(*fieldRow("Worker: ", preset.worker.value_or("")), Gtk::PACK_SHRINK);
    auto* pool = fieldRow("Pool: ", preset.pool1.value_or(""));
    const std::string tip = poolTooltip(preset);
    // The row shows just the first pool, cut short if needed; the tooltip gives the full text of
    // those that are set.
    if (!tip.empty()) pool->set_tooltip_text(tip);
    column->pack_start(*pool, Gtk::PACK_SHRINK);
    overlay->add(*column);
    // Stays null for cards that are not selected and is stored all the same, so _cards, _checks
    // and _poolRows share one index per preset.
    Gtk::Image* check = nullptr;
    if (selected) {
      check = Gtk::manage(new Gtk::Image());
      check->set_from_icon_name("check-circle-symbolic", Gtk::ICON_SIZE_BUTTON);
      check->set_pixel_size(18);
      check->get_style_context()->add_class("quelt-pool-card-check");
      check->set_halign(Gtk::ALIGN_END);
      check->set_valign(Gtk::ALIGN_START);
      check->set_margin_top(10);
      check->set_margin_end(10);
      overlay->add_overlay(*check);
      // Lets a click on the check icon pass through to the card's button beneath it.
      overlay->set_overlay_pass_through(*check, true);
    }
    card->add(*overlay);
    // The mark tells assistive tools what the icon shows: a selected preset "A" is named "A ✓".
    card->get_accessible()->set_name(preset.name.value_or("") + (selected ? " ✓" : ""));
    // The preset is captured by value, so the handler does not refer to a list that may change
    // before the click.
    card->signal_clicked().connect([c, preset] { c->selectPool(preset); });
    _cardList.pack_start(*card, Gtk::PACK_SHRINK);
    _cards.push_back(card);
    _checks.push_back(check);
    _poolRows.push_back(pool);
  }
  _cardList.show_all();
}

}  // namespace quelt
