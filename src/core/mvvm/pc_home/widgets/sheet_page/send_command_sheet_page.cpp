/*
 * Sends one typed command through the controller and shows the replies as they come in. The
 * command field edits the controller's text directly, while the target line is a copy refreshed on
 * each repaint. Two subscriptions drive the page: the region repaints the target line, the heading
 * and the replies, and the busy flag shows or hides the pulsing bar. The reply view remembers what
 * it has painted, so that new replies are appended and the rest of the text stays in place.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/send_command_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"

namespace quelt {

SendCommandSheetPage::SendCommandSheetPage(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installFleetSheetStyle();
  set_name("SendCommandSheetPage");
  auto& dialogs = _controller->dialogs();

  _busyBar.get_style_context()->add_class("quelt-tertiary-bar");
  _busyBar.set_pulse_step(0.1);
  // Keeps the show_all() at the end of the constructor from revealing the bar; its visibility is
  // left to showBusy().
  _busyBar.set_no_show_all(true);
  // Clear of the card's rounded corners.
  _busyBar.set_margin_start(12);
  _busyBar.set_margin_end(12);
  bindAccessibleName(_busyBar, "指令正在执行中");
  pack_start(_busyBar, Gtk::PACK_SHRINK);
  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(-1, 13);
  pack_start(*gap, Gtk::PACK_SHRINK);
  auto controllerRef = _controller;
  pack_start(*fleetSheetHeader("指令", [controllerRef] { controllerRef->closeDialog(); }), Gtk::PACK_SHRINK);

  // The body scrolls under the fixed header.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_propagate_natural_height(true);
  _scroll.set_min_content_height(120);
  _scroll.set_vexpand(true);
  setMargins(_body, 16, 16, 16, 80);

  TextFormOptions command;
  command.controller = &dialogs.command;
  // front() needs the form to hold at least one field.
  command.field = dialogs.sendCommandForm.fields().front().get();
  command.autofocus = true;
  command.minLines = 3;
  command.maxLines = 3;
  _command = std::make_unique<TextFormWidget>(command);
  bindAccessibleName(_command->input(), "指令");
  setMargins(*_command, 20, 0, 20, 20);
  _body.pack_start(*_command, Gtk::PACK_SHRINK);

  TextFormOptions sendTo;
  // The field works on a text holder owned by the page. The holder is declared before _sendTo in
  // the class, so it is destroyed after the field that points to it.
  sendTo.controller = &_sendToText;
  sendTo.readOnly = true;
  sendTo.minLines = 1;
  sendTo.maxLines = 3;
  sendTo.paddingX = 8;
  sendTo.paddingY = 8;
  _sendTo = std::make_unique<TextFormWidget>(sendTo);
  bindAccessibleName(_sendTo->input(), "发送到");
  setMargins(*_sendTo, 20, 0, 20, 20);
  _body.pack_start(*_sendTo, Gtk::PACK_SHRINK);

  bindButtonLabel(_send, "发送");
  _send.set_halign(Gtk::ALIGN_END);
  _send.set_margin_end(20);
  _send.get_style_context()->add_class("suggested-action");
  _send.signal_clicked().connect([controllerRef] { controllerRef->sendCommand(); });
  _body.pack_start(_send, Gtk::PACK_SHRINK);

  _heading.set_xalign(0);
  setMargins(_heading, 20, 0, 0, 20);
  _heading.get_style_context()->add_class("heading");
  _body.pack_start(_heading, Gtk::PACK_SHRINK);

  // One text view: the operator selects and copies across replies.
  _replies.set_editable(false);
  _replies.set_cursor_visible(false);
  _replies.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  _replies.get_style_context()->add_class("quelt-replies");
  _replies.get_style_context()->add_class("quelt-tertiary-text");
  bindAccessibleName(_replies, "响应");
  setMargins(_replies, 20, 0, 20, 50);
  auto buffer = _replies.get_buffer();
  Pango::FontDescription ipFont;
  // An absolute size is in device units and does not scale with the font resolution: 15 *
  // PANGO_SCALE is 15 pixels.
  ipFont.set_absolute_size(15 * PANGO_SCALE);
  ipFont.set_weight(static_cast<Pango::Weight>(500));
  // Both tags must exist before the first repaint(), which inserts text with them.
  _ipTag = buffer->create_tag("ip");
  _ipTag->property_font_desc() = ipFont;
  _ipTag->property_wrap_mode() = Gtk::WRAP_NONE;
  _replyTag = buffer->create_tag("reply");
  _replyTag->property_pixels_below_lines() = 10;
  _body.pack_start(_replies, Gtk::PACK_SHRINK);

  _scroll.add(_body);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  _connections.push_back(_controller->regions().bind("send_command_sheet", [this] { repaint(); }));
  _connections.push_back(dialogs.sendCommandBusy.listen([this](const bool& busy) { showBusy(busy); }));
  // The flag is read once here, so a sheet opened while a batch is already running shows the bar
  // from the start.
  showBusy(dialogs.sendCommandBusy.get());
  repaint();
  show_all();
}

// The timer and the subscriptions hold raw pointers to this page; left connected, they would call
// into it after its destruction.
SendCommandSheetPage::~SendCommandSheetPage() {
  _pulse.disconnect();
  for (auto& c : _connections) c.disconnect();
}

void SendCommandSheetPage::showBusy(bool busy) {
  _busyBar.set_visible(busy);
  // A repeated true must not start a second timer, which would double the speed and leave the
  // first one without a handle to stop it. With a step of 0.1 every 100 ms the bar crosses in
  // about a second.
  if (busy && !_pulse.connected()) {
    _pulse = Glib::signal_timeout().connect(
        [this] {
          _busyBar.pulse();
          return true;
        },
        100);
  } else if (!busy) {
    _pulse.disconnect();
  }
}

void SendCommandSheetPage::repaint() {
  _sendToText.setText(_controller->dialogs().sendToText);
  _heading.set_text(tr("响应") + ": ");
  paintReplies();
}

void SendCommandSheetPage::paintReplies() {
  const auto& replies = _controller->dialogs().replies;
  const std::string language = I18n::instance().language().value_or("");
  auto buffer = _replies.get_buffer();
  // Replies arrive a few at a time: what is already shown stays, unless a
  // reply was replaced or the language changed.
  std::size_t keep = 0;
  // The size check also keeps the loop from reading past the end of replies. If the controller
  // holds fewer entries than are painted, keep stays 0 and the view is emptied below.
  if (language == _paintedLanguage && _painted.size() <= replies.size()) {
    auto it = replies.begin();
    while (keep < _painted.size() && *it == _painted[keep]) {
      ++keep;
      ++it;
    }
    // A partial match counts as none. With A and B painted, a new C gives keep 2 and only C is
    // added; a changed reply for B stops at keep 1, which becomes 0, and everything is painted
    // again.
    if (keep < _painted.size()) keep = 0;
  }
  if (keep == 0 && !_painted.empty()) {
    buffer->set_text("");
    _painted.clear();
  }
  _paintedLanguage = language;
  auto it = replies.begin();
  // _painted is now either empty or a full prefix of replies, so its size is the position of the
  // first entry still to be shown.
  std::advance(it, static_cast<std::ptrdiff_t>(_painted.size()));
  for (; it != replies.end(); ++it) {
    buffer->insert_with_tag(buffer->end(), it->first + "\n", _ipTag);
    // A reply that is a key of the tables ("未响应") shows its text; any
    // other shows as it came.
    buffer->insert_with_tag(buffer->end(), lookupText(it->second) + "\n", _replyTag);
    // The entry is stored as it came, not as looked up, so that the next comparison is with the
    // controller's own data.
    _painted.push_back(*it);
  }
}

// Each entry adds two lines, so the text ends with a line break whenever there is a reply.
std::string SendCommandSheetPage::repliesText() const {
  return const_cast<Gtk::TextView&>(_replies).get_buffer()->get_text();
}

}  // namespace quelt
