/*
 * Lays out the form, table and buttons for changing addresses, and repaints each part from the
 * controller's change-of-IP session. The widget keeps no session data of its own: the text fields
 * are given the session's holders, and clicks call the session. Changes come back through named
 * regions and the gateway switch's holder, which run repaintInputs, repaintGrid or repaintButtons.
 * ChangeIpSheetPage wraps the widget with a header whose close action goes to the controller.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/change_ip_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/platform/task.h"
#include "core/widget/text_widget.h"

namespace quelt {

namespace {

// One table cell, used for the header and the rows alike so that both get the same style and
// ellipsis. A width of -1 leaves the width to the grid, while the height is a fixed minimum.
Gtk::Label* cell(const std::string& text, int height, bool header, bool last, bool selectable = false) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->get_style_context()->add_class("quelt-ip-cell");
  if (last) label->get_style_context()->add_class("last");
  label->set_size_request(-1, height);
  label->set_hexpand(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_single_line_mode(true);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  if (header) {
    Pango::AttrList attrs;
    // Absolute sizes are given in Pango units, so 15 * PANGO_SCALE means 15 device units, whatever
    // the font resolution.
    auto size = Pango::Attribute::create_attr_size_absolute(15 * PANGO_SCALE);
    attrs.insert(size);
    auto weight = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(500));
    attrs.insert(weight);
    label->set_attributes(attrs);
  }
  if (selectable) {
    label->set_selectable(true);
    label->set_can_focus(false);  // selectable by pointer; Tab passes it by
  }
  return label;
}

}  // namespace

ChangeIpWidget::ChangeIpWidget(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installFleetSheetStyle();
  set_name("ChangeIpWidget");
  // The click handlers hold their own shared pointer, so they keep the controller alive without
  // going through this.
  auto c = _controller;
  auto& session = _controller->changeIpSession();

  auto* description = Gtk::manage(new TextWidget(tr("更换IP描述")));
  bindLabel(*description, "更换IP描述");
  description->set_xalign(0);
  pack_start(*description, Gtk::PACK_SHRINK);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->set_margin_top(10);
  row->set_margin_bottom(10);
  row->set_size_request(-1, kBoxHeight);

  // The form.
  auto* form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  form->get_style_context()->add_class("quelt-thin-frame");
  form->set_size_request(kFormWidth, -1);
  // Holders, labels and form fields are matched by position: index 0 is the range and 1 to 4 are
  // the network settings. repaintInputs and networkField rely on the same order.
  TextHolder* holders[5] = {&session.rangeInput(), &session.maskInput(), &session.gatewayInput(),
                            &session.dns1Input(), &session.dns2Input()};
  const char* labels[5] = {"网段", "掩码", "网关", "DNS 1", "DNS 2"};
  const auto& formFields = session.form().fields();
  for (int i = 0; i < 5; ++i) {
    TextFormOptions o;
    o.controller = holders[i];
    // The form may have fewer fields than the five inputs; those beyond its end get no field
    // rather than an index out of range.
    o.field = i < static_cast<int>(formFields.size()) ? formFields[i].get() : nullptr;
    o.labelText = i < 3 ? tr(labels[i]) : labels[i];
    o.autofocus = i == 0;
    _fields[i] = std::make_unique<TextFormWidget>(o);
    setMargins(*_fields[i], 10, i == 0 ? 10 : 0, 10, i < 2 ? 8 : 10);
    form->pack_start(*_fields[i], Gtk::PACK_SHRINK);
    // The check box goes directly below the range field because it governs the four fields that
    // follow.
    if (i == 0) {
      _manual.set_margin_start(10);
      _manual.set_margin_end(10);
      _manual.set_margin_bottom(8);
      bindButtonLabel(_manual, "使用默认机器网关");
      _manual.get_style_context()->add_class("quelt-compact-check");
      _manual.signal_toggled().connect([this, c] {
        // repaintInputs sets the check box from the session; without this test that would be sent
        // back as if the user had clicked.
        if (_painting) return;
        c->changeIpSession().setUseDefaultMachineGateway(_manual.get_active());
      });
      form->pack_start(_manual, Gtk::PACK_SHRINK);
    }
  }
  // The fields want the width; the table takes it.
  form->set_hexpand(false);
  row->pack_start(*form, Gtk::PACK_SHRINK);

  // The table: a fixed header over rows that scroll without a bar.
  auto* tableFrame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  tableFrame->get_style_context()->add_class("quelt-thin-frame");
  auto* header = Gtk::manage(new Gtk::Grid());
  // The header and the table are separate grids. Both divide their width into four equal columns,
  // which keeps the titles above their values.
  header->set_column_homogeneous(true);
  const char* titles[4] = {"序号", "当前IP", "LED", "目标IP"};
  for (int i = 0; i < 4; ++i) {
    auto* h = cell(i == 2 ? titles[i] : tr(titles[i]), 40, true, i == 3);
    if (i != 2) bindLabel(*h, titles[i]);
    header->attach(*h, i, 0, 1, 1);
  }
  tableFrame->pack_start(*header, Gtk::PACK_SHRINK);
  // The external policy lets the rows scroll without a visible bar, so no bar takes width from the
  // table and shifts it against the header.
  _tableScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  _tableScroll.set_vexpand(true);
  tableFrame->pack_start(_tableScroll, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*tableFrame, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*row, Gtk::PACK_EXPAND_WIDGET);

  // The buttons.
  _buttons.pack_start(_left, Gtk::PACK_SHRINK);
  bindButtonLabel(_save, "保存");
  _save.get_style_context()->add_class("suggested-action");
  // Saving is a task, so it is spawned with a name and the click handler returns without waiting
  // for its result.
  _save.signal_clicked().connect([c] { spawn(c->changeIpSession().changeIpSave(), "change-ip save"); });
  _buttons.pack_end(_save, Gtk::PACK_SHRINK);
  pack_start(_buttons, Gtk::PACK_SHRINK);

  auto& regions = _controller->regions();
  _connections.push_back(regions.bind("change_ip_settings_inputs", [this] { repaintInputs(); }));
  _connections.push_back(regions.bind("change_ip_settings_grid", [this] { repaintGrid(); }));
  _connections.push_back(regions.bind("change_ip_settings_buttons", [this] { repaintButtons(); }));
  _connections.push_back(
      session.useDefaultMachineGateway().listen([this](const bool&) { repaintInputs(); }));
  show_all();
  // The first paint is done by hand, without waiting for a region to be updated. It also creates
  // the table, which table() dereferences without a check.
  repaintInputs();
  repaintGrid();
  repaintButtons();
}

ChangeIpWidget::~ChangeIpWidget() {
  // The callbacks capture this, while the regions and the session belong to the controller, which
  // may live on.
  for (auto& conn : _connections) conn.disconnect();
}

// While listening, everything is locked. Otherwise the range can be edited, and the other four
// fields only when the check box is on.
void ChangeIpWidget::repaintInputs() {
  auto& session = _controller->changeIpSession();
  const bool listening = session.listening();
  const bool manual = session.useDefaultMachineGateway().get();
  _painting = true;
  _manual.set_active(manual);
  _painting = false;
  _manual.set_sensitive(!listening);
  _fields[0]->set_sensitive(!listening);
  for (int i = 1; i < 5; ++i) {
    const bool editable = manual && !listening;
    _fields[i]->set_sensitive(editable);
    // A field may have no entry, so the pointer is tested before its editable state is set.
    if (auto* entry = _fields[i]->entry()) entry->set_editable(editable);
  }
  if (auto* entry = _fields[0]->entry()) entry->set_editable(!listening);
}

void ChangeIpWidget::repaintGrid() {
  // A grid cannot scroll by itself, so adding it wrapped it in a viewport. Both have to go before
  // the scrolled window, which holds a single child, can take the new table.
  if (_table) _tableScroll.remove_with_viewport();
  _table = Gtk::manage(new Gtk::Grid());
  _table->set_column_homogeneous(true);
  _table->set_valign(Gtk::ALIGN_START);
  const auto& rows = _controller->changeIpSession().rows();
  int r = 0;
  for (const auto& m : rows) {
    // Missing values become empty cells, so each machine still fills all four columns and row
    // numbers match the session's order.
    const std::string order = m.order ? std::to_string(*m.order) : "";
    _table->attach(*cell(order, 30, false, false), 0, r, 1, 1);
    _table->attach(*cell(m.ip.value_or(""), 30, false, false, true), 1, r, 1, 1);
    _table->attach(*cell(m.led.value_or(""), 30, false, false), 2, r, 1, 1);
    _table->attach(*cell(m.targetIp.value_or(""), 30, false, true), 3, r, 1, 1);
    ++r;
  }
  _tableRows = r;
  _tableScroll.add(*_table);
  _tableScroll.show_all();
}

std::string ChangeIpWidget::cellText(int row, int column) const {
  if (!_table) return {};
  // The grid takes the column first. A position outside the table yields null, which ends as an
  // empty string.
  auto* w = const_cast<Gtk::Grid*>(_table)->get_child_at(column, row);
  auto* label = dynamic_cast<Gtk::Label*>(w);
  return label ? std::string(label->get_text()) : std::string();
}

void ChangeIpWidget::repaintButtons() {
  auto& session = _controller->changeIpSession();
  // Without the listen button the state is 0 even if the session is listening; otherwise it is 2
  // while listening and 1 when not.
  const int wanted = !session.showListenButton() ? 0 : session.listening() ? 2 : 1;
  // _shownButtons starts at -1, so the first call gets past this test. Later calls with an
  // unchanged state keep the same button and a spinner that runs on without a restart.
  if (wanted == _shownButtons) return;
  _shownButtons = wanted;
  for (auto* child : _left.get_children()) _left.remove(*child);
  // The old button and spinner were managed and went with their removal, so the pointers must not
  // outlast them.
  _listen = nullptr;
  _spinner = nullptr;
  if (wanted == 0) return;
  auto c = _controller;
  _listen = Gtk::manage(new Gtk::Button());
  if (wanted == 2) {
    bindButtonLabel(*_listen, "停止");
    _listen->signal_clicked().connect([c] { c->changeIpSession().changeIpListenStop(); });
    _left.pack_start(*_listen, Gtk::PACK_SHRINK);
    _spinner = Gtk::manage(new Gtk::Spinner());
    _spinner->set_size_request(16, 16);
    _spinner->get_style_context()->add_class("quelt-tertiary-text");
    _spinner->start();
    _left.pack_start(*_spinner, Gtk::PACK_SHRINK);
  } else {
    bindButtonLabel(*_listen, "开始监听");
    _listen->get_style_context()->add_class("suggested-action");
    _listen->signal_clicked().connect([c] { spawn(c->changeIpSession().changeIpListenStart(), "change-ip listen"); });
    _left.pack_start(*_listen, Gtk::PACK_SHRINK);
  }
  _left.show_all();
}

Gtk::Widget* ChangeIpSheetPage::build(std::shared_ptr<PcHomeController> controller) {
  installFleetSheetStyle();
  // Created without manage, so the page's lifetime is up to the caller; the parts packed into it
  // are managed.
  auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->set_name("ChangeIpSheetPage");
  // A second shared pointer for the header's close action, because the parameter itself is moved
  // into the body below.
  auto c = controller;
  page->pack_start(*fleetSheetHeader("更换IP", [c] { c->closeDialog(); }), Gtk::PACK_SHRINK);
  auto* body = Gtk::manage(new ChangeIpWidget(std::move(controller)));
  setMargins(*body, 16, 5, 16, 30);
  page->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  return page;
}

}  // namespace quelt
