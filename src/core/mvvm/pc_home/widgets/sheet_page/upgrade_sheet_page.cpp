/*
 * Builds the upgrade sheet's body and keeps it in step with the controller's upgrade session. The
 * constructor lays out the fixed parts once, ties four repaint methods to the controller's regions
 * and runs each of them once. From then on a region update makes its method read the session again
 * and change just its own part. Clicks and drops start calls on the session and touch no widget
 * here, so what they change shows up through those regions. The repaints that follow a theme or an
 * earlier state compare it with what was last painted, held in the _shown... members.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/upgrade_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/platform/task.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/assets.h"
#include "core/utils/isolate/upgrade_adaptive_policy.h"

namespace quelt {

namespace {

// A width of -1 leaves the width to the container. The box is managed, so it belongs to whatever
// it is packed into and must be packed.
Gtk::Box* gap(int height) {
  auto* b = Gtk::manage(new Gtk::Box());
  b->set_size_request(-1, height);
  return b;
}

// The size is absolute, in device units and not points: 15 becomes 15 * PANGO_SCALE.
// set_attributes() replaces the label's whole list, which is why size and weight are set together.
void styleText(Gtk::Label& label, int size, int weight) {
  Pango::AttrList attrs;
  auto font = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
  attrs.insert(font);
  auto w = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(weight));
  attrs.insert(w);
  label.set_attributes(attrs);
}

// The wrapped notes: at most three lines.
void wrapNote(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The line limit takes effect only on a label that both wraps and ellipsizes, so the settings
  // around it belong together.
  label.set_lines(3);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_max_width_chars(1);  // the column's width decides
  label.set_hexpand(true);
  styleText(label, 15, 500);
}

// The result indexes the icon and colour arrays in repaintStatuses(): 0 success, 1 failed, 2
// everything else. A status key that is neither of the first two is therefore drawn like a running
// upgrade.
int kindOf(const std::string& status) {
  if (status == kUpgradeStatusSuccess) return 0;
  if (status == kUpgradeStatusFailed) return 1;
  return 2;
}

// Gives an empty pointer when the theme lacks the icon or loading it throws; the status line then
// simply has no picture. The same colour is passed for all four symbolic roles, so the icon comes
// out in one tint.
Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const char* name, const Gdk::RGBA& color) {
  try {
    auto info = Gtk::IconTheme::get_default()->lookup_icon(name, 16, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (!info) return {};
    bool symbolic = false;
    return info.load_symbolic(color, color, color, color, symbolic);
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace

UpgradeWidget::UpgradeWidget(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _controller(std::move(controller)),
      _description(tr("机器升级描述")),
      _drop([c = _controller](const std::string& path, const std::string& name) {
        // The capture copies _controller while the members are still being initialised. That works
        // because the header declares _controller before _drop; the order of the two must stay.
        spawn(c->upgradeSession().dragUploadFile(path, name), "upgrade drop");
      }) {
  installFleetSheetStyle();
  installAppIcons();
  set_name("UpgradeWidget");
  set_size_request(-1, 600);
  // The click handlers hold this shared pointer instead of `this`, so they keep the controller
  // alive and need nothing from the widget.
  auto c = _controller;

  bindLabel(_description, "机器升级描述");
  _description.set_xalign(0);
  pack_start(_description, Gtk::PACK_SHRINK);
  pack_start(*gap(10), Gtk::PACK_SHRINK);
  bindAccessibleName(_drop, "上传或拖拽");
  pack_start(_drop, Gtk::PACK_SHRINK);
  pack_start(*gap(20), Gtk::PACK_SHRINK);

  TextFormOptions sendTo;
  // The field works on the member _sendToText, and repaintSendTo() changes the shown line by
  // writing there. The holder is declared before _sendTo, so it is destroyed after the field that
  // points to it.
  sendTo.controller = &_sendToText;
  sendTo.readOnly = true;
  sendTo.minLines = 1;
  sendTo.maxLines = 3;
  sendTo.paddingX = 8;
  sendTo.paddingY = 8;
  _sendTo = std::make_unique<TextFormWidget>(sendTo);
  bindAccessibleName(_sendTo->input(), "发送到");
  pack_start(*_sendTo, Gtk::PACK_SHRINK);
  pack_start(*gap(15), Gtk::PACK_SHRINK);
  bindButtonLabel(_upgrade, "升级");
  _upgrade.get_style_context()->add_class("suggested-action");
  _upgrade.set_halign(Gtk::ALIGN_END);
  _upgrade.signal_clicked().connect([c] { spawn(c->upgradeSession().doUpgrade(), "upgrade"); });
  pack_start(_upgrade, Gtk::PACK_SHRINK);

  // The progress area: built once, shown and filled as the run goes.
  _progress.pack_start(*gap(12), Gtk::PACK_SHRINK);
  wrapNote(_note);
  _note.get_style_context()->add_class("quelt-variant-text");
  bindLabel(_note, "升级关闭将停止任务");
  _progress.pack_start(_note, Gtk::PACK_SHRINK);
  _progress.pack_start(*gap(8), Gtk::PACK_SHRINK);
  _doneText.set_xalign(0);
  styleText(_doneText, 15, 500);
  _progress.pack_start(_doneText, Gtk::PACK_SHRINK);
  _progress.pack_start(*gap(8), Gtk::PACK_SHRINK);
  _bar.get_style_context()->add_class("quelt-upgrade-bar");
  // With the 100 ms timer of repaintProgress(), ten steps a second move the block by about 0.8 of
  // the bar's length.
  _bar.set_pulse_step(0.08);
  bindAccessibleName(_bar, "升级");
  _progress.pack_start(_bar, Gtk::PACK_SHRINK);
  _counters.set_margin_top(6);
  // Both arrays, _counterText and the keys in repaintProgress() share one order: success, failed,
  // upgrading. Reordering one means reordering the others.
  const char* counterClass[3] = {"success", "failed", "upgrading"};
  const char* counterText[3] = {"quelt-success-text", "quelt-error-text", "quelt-primary-text"};
  for (int i = 0; i < 3; ++i) {
    auto* item = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    auto* dot = Gtk::manage(new Gtk::Box());
    dot->set_size_request(8, 8);
    dot->set_valign(Gtk::ALIGN_CENTER);
    dot->get_style_context()->add_class("quelt-counter-dot");
    dot->get_style_context()->add_class(counterClass[i]);
    item->pack_start(*dot, Gtk::PACK_SHRINK);
    _counterText[i] = Gtk::manage(new Gtk::Label());
    _counterText[i]->get_style_context()->add_class(counterText[i]);
    styleText(*_counterText[i], 14, 500);
    item->pack_start(*_counterText[i], Gtk::PACK_SHRINK);
    _counters.pack_start(*item, Gtk::PACK_SHRINK);
  }
  _counters.set_no_show_all(true);
  _progress.pack_start(_counters, Gtk::PACK_SHRINK);
  wrapNote(_warning);
  _warning.set_margin_top(6);
  _warning.get_style_context()->add_class("quelt-error-text");
  bindLabel(_warning, "升级进度未全部返回");
  _warning.set_no_show_all(true);
  _progress.pack_start(_warning, Gtk::PACK_SHRINK);
  // show_all(), called below and again by UpgradeSheetPage::build(), passes over a widget with
  // this flag together with its children. Without it the empty progress area would appear before a
  // run. The price is that repaintProgress() has to show the children itself.
  _progress.set_no_show_all(true);
  pack_start(_progress, Gtk::PACK_SHRINK);

  // The status list: one line per machine, updated in place.
  _statusStore = Gtk::ListStore::create(_columns);
  _statusList.set_model(_statusStore);
  _statusList.set_headers_visible(false);
  _statusList.set_enable_search(false);
  _statusList.set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_HORIZONTAL);
  _statusList.get_selection()->set_mode(Gtk::SELECTION_NONE);
  bindAccessibleName(_statusList, "升级");
  {
    auto* column = Gtk::manage(new Gtk::TreeViewColumn());
    auto* ip = Gtk::manage(new Gtk::CellRendererText());
    ip->property_xpad() = 4;
    ip->property_ypad() = 10;
    // 130 for the address plus the 4 of horizontal padding on either side, 138 in all. The fixed
    // width lines up the colons of all rows; longer text is ellipsized.
    ip->property_width() = 130 + 8;
    ip->property_ellipsize() = Pango::ELLIPSIZE_END;
    column->pack_start(*ip, false);
    column->add_attribute(ip->property_text(), _columns.ip);
    auto* colon = Gtk::manage(new Gtk::CellRendererText());
    // Set on the renderer and mapped to no model column, so each row draws the same colon.
    colon->property_text() = ": ";
    colon->property_ypad() = 10;
    column->pack_start(*colon, false);
    auto* icon = Gtk::manage(new Gtk::CellRendererPixbuf());
    column->pack_start(*icon, false);
    column->add_attribute(icon->property_pixbuf(), _columns.icon);
    auto* text = Gtk::manage(new Gtk::CellRendererText());
    text->property_weight() = 500;
    text->property_xpad() = 4;
    column->pack_start(*text, true);
    column->add_attribute(text->property_text(), _columns.text);
    column->add_attribute(text->property_foreground_rgba(), _columns.color);
    _statusList.append_column(*column);
  }
  // There is no horizontal scrolling, so the column has to fit the sheet's width. Long lists
  // scroll inside the fixed height.
  _statusScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _statusScroll.set_size_request(-1, 300);
  _statusScroll.add(_statusList);
  _statusArea.pack_start(*gap(16), Gtk::PACK_SHRINK);
  _statusArea.pack_start(_statusScroll, Gtk::PACK_SHRINK);
  _statusArea.set_no_show_all(true);
  pack_start(_statusArea, Gtk::PACK_SHRINK);

  // These callbacks capture `this`, so each connection is kept for the destructor to cut.
  auto& regions = _controller->regions();
  _connections.push_back(regions.bind("upgrade_upload_button", [this] { repaintFile(); }));
  _connections.push_back(regions.bind("upgrade_send_to_input", [this] { repaintSendTo(); }));
  _connections.push_back(regions.bind("upgrade_progress", [this] { repaintProgress(); }));
  _connections.push_back(regions.bind("upgrade_response", [this] { repaintStatuses(); }));
  // The symbolic colours of the list follow the theme.
  _connections.push_back(ThemeController::instance().signalChanged().connect([this] { repaintStatuses(); }));
  show_all();
  // The first fill from the session's present state: a sheet built in the middle of a run shows
  // that run without waiting for the next region update.
  repaintFile();
  repaintSendTo();
  repaintProgress();
  repaintStatuses();
}

// The lambdas capture a plain `this`, which sigc does not track. Left connected, the pulse timer
// or a region update would call into a destroyed widget.
UpgradeWidget::~UpgradeWidget() {
  _pulse.disconnect();
  for (auto& conn : _connections) conn.disconnect();
}

// Rebuilds the drop area's content only when the file name differs from the painted one.
// _shownFile starts as a one-character marker, so the first call gets past the comparison even
// with an empty name and creates the upload button.
void UpgradeWidget::repaintFile() {
  const std::string& name = _controller->upgradeSession().fileName();
  if (name == _shownFile) return;
  _shownFile = name;
  auto c = _controller;
  // The content being replaced takes these widgets with it, so the pointers are cleared first;
  // afterwards only those of the new content are set.
  _upload = nullptr;
  _remove = nullptr;
  _fileName = nullptr;
  if (name.empty()) {
    _upload = Gtk::manage(new Gtk::Button());
    bindButtonLabel(*_upload, "上传或拖拽");
    _upload->get_style_context()->add_class("suggested-action");
    _upload->signal_clicked().connect([c] { spawn(c->upgradeSession().uploadFile(), "upgrade pick"); });
    _drop.setContent(_upload);
    return;
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 20));
  _fileName = Gtk::manage(new Gtk::Label(name));
  _fileName->set_selectable(true);
  // Cutting in the middle keeps both the start of a long name and its extension readable.
  _fileName->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  _fileName->set_max_width_chars(60);
  styleText(*_fileName, 15, 500);
  row->pack_start(*_fileName, Gtk::PACK_SHRINK);
  _remove = Gtk::manage(new Gtk::Button());
  _remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  _remove->set_relief(Gtk::RELIEF_NONE);
  bindTooltip(*_remove, "移除文件");
  bindAccessibleName(*_remove, "移除文件");
  _remove->signal_clicked().connect([c] { c->upgradeSession().removeUploadFile(); });
  row->pack_start(*_remove, Gtk::PACK_SHRINK);
  _drop.setContent(row);
}

// Joins the addresses of the selected machines, with the separator added once the text is no
// longer empty: A and B give "A , B". A machine without an address contributes empty text.
void UpgradeWidget::repaintSendTo() {
  std::string ips;
  for (const auto& m : _controller->_selectedScanIpList()) ips += (ips.empty() ? "" : " , ") + m.ip.value_or("");
  _sendToText.setText(tr("发送到") + ": " + ips);
  // The button's sensitivity is set nowhere else here, so a change in canUpgrade() becomes visible
  // when "upgrade_send_to_input" is updated.
  _upgrade.set_sensitive(_controller->upgradeSession().canUpgrade());
}

// A total of zero means there is no run to show: the timer stops and the area hides. Otherwise
// every part is set from the session's current figures, so the method can be called at any time
// and any number of times.
void UpgradeWidget::repaintProgress() {
  const auto& s = _controller->upgradeSession();
  if (s.total() <= 0) {
    _pulse.disconnect();
    _progress.hide();
    return;
  }
  _progress.show();
  // The area was skipped by show_all(), so its children are shown one by one. The counters and the
  // warning are left out because their visibility is decided further down.
  for (auto* child : _progress.get_children())
    if (child != &_counters && child != &_warning) child->show();
  _doneText.set_text(
      tr("升级进度台数", {{"done", std::to_string(s.done())}, {"total", std::to_string(s.total())}}));
  // No figure yet: the bar moves without a value.
  const bool waiting = s.inProgress() && s.done() == 0 && s.progressByIp().empty();
  // With 10 machines, none done and no progress entry, the bar pulses; the first entry in
  // progressByIp() is enough to switch it to a fraction.
  if (waiting) {
    // Repaints come often during the wait. Without this check each would add another timer and the
    // bar would run faster and faster.
    if (!_pulse.connected())
      _pulse = Glib::signal_timeout().connect(
          [this] {
            _bar.pulse();
            return true;
          },
          100);
  } else {
    // The timer goes first, since a later tick would put the bar back into its pulsing mode.
    _pulse.disconnect();
    _bar.set_fraction(s.overallProgress());
  }
  const auto& statuses = s.statusByIp();
  _counters.set_visible(statuses.size() > 0);
  if (statuses.size() > 0) {
    // Held back from the page's first show_all: its items show with it.
    for (auto* item : _counters.get_children()) item->show_all();
    // Each key serves twice, for counting the machines in that state and for looking up the
    // translated word.
    const char* keys[3] = {kUpgradeStatusSuccess, kUpgradeStatusFailed, kUpgradeStatusUpgrading};
    for (int i = 0; i < 3; ++i)
      _counterText[i]->set_text(std::to_string(statuses.count(keys[i])) + " " + tr(keys[i]));
  }
  // With 10 machines and 8 done, the warning stays hidden while the run is in progress and appears
  // once it has ended.
  _warning.set_visible(!s.inProgress() && s.done() < s.total());
}

// Compares the session's entries with the painted ones by position and writes only the
// differences. With 3 lines shown and 4 entries of which the second changed, one row is rewritten
// and one appended.
void UpgradeWidget::repaintStatuses() {
  const auto& entries = _controller->upgradeSession().statusByIp().entries();
  _statusArea.set_visible(!entries.empty());
  if (!entries.empty())
    for (auto* child : _statusArea.get_children()) child->show_all();
  const std::string language = I18n::instance().language().value_or("");
  const bool dark = ThemeController::instance().isDark();
  // Language and theme are not part of the stored pairs, so a change in either would go unnoticed
  // by the comparison below; a shorter list would leave surplus rows. In these cases everything is
  // painted anew.
  if (language != _shownLanguage || dark != _shownDark || entries.size() < _shownStatuses.size()) {
    _statusStore->clear();
    _shownStatuses.clear();
    _shownLanguage = language;
    _shownDark = dark;
  }
  const Gdk::RGBA colors[3] = {themeColor(*this, "quelt_success", "#2E7D32"), themeColor(*this, "quelt_error", "#B3261E"),
                               themeColor(*this, "quelt_primary")};
  // The colours are baked into the pixbufs, so they are made again after the list was cleared. A
  // first icon that could not be loaded is tried again on each repaint.
  if (!_icons[0] || _shownStatuses.empty()) {
    const char* names[3] = {"check-circle-outline-symbolic", "cancel-outline-symbolic", "emblem-synchronizing-symbolic"};
    for (int i = 0; i < 3; ++i) _icons[i] = symbolicIcon(names[i], colors[i]);
  }
  auto fill = [&](const Gtk::TreeRow& row, const std::string& ip, const std::string& status) {
    const int kind = kindOf(status);
    row[_columns.ip] = ip;
    row[_columns.icon] = _icons[kind];
    row[_columns.text] = tr(status);
    row[_columns.color] = colors[kind];
  };
  // Only lines that changed are written: a status list of a thousand
  // machines repaints often.
  auto it = _statusStore->children().begin();
  // _shownStatuses has exactly one element per store row. While i is below its size, `it` stands
  // on row i; past that, rows and records are appended together, which keeps the two equal.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [ip, status] = entries[i];
    if (i < _shownStatuses.size()) {
      if (_shownStatuses[i] != entries[i]) {
        fill(*it, ip, status);
        _shownStatuses[i] = entries[i];
      }
      ++it;
      continue;
    }
    fill(*_statusStore->append(), ip, status);
    _shownStatuses.push_back(entries[i]);
  }
}

// Reads the record of painted lines, not the session, and gives an empty string for a position
// that is not shown.
std::string UpgradeWidget::statusLine(std::size_t i) const {
  if (i >= _shownStatuses.size()) return {};
  return _shownStatuses[i].first + ": " + tr(_shownStatuses[i].second);
}

Gtk::Widget* UpgradeSheetPage::build(std::shared_ptr<PcHomeController> controller) {
  installFleetSheetStyle();
  auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->set_name("UpgradeSheetPage");
  // The header's close callback needs its own copy, because `controller` is moved into the body
  // below.
  auto c = controller;
  page->pack_start(*fleetSheetHeader("升级", [c] { spawn(c->requestCloseUpgradeSheet(), "upgrade close"); }),
                   Gtk::PACK_SHRINK);
  auto* body = Gtk::manage(new UpgradeWidget(std::move(controller)));
  setMargins(*body, 20, 5, 20, 30);
  page->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  return page;
}

}  // namespace quelt
