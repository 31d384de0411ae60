/*
 * Shows one record as rows of key and value under an app bar, with a refresh button and a pane for
 * the raw answer. The constructor builds the fixed widgets once; after that each change signal of
 * the controller rebuilds the rows, the button's sensitivity and the raw pane from the
 * controller's state. Presses go the other way: they call the controller, and the page changes
 * only when the signal comes back.
 */
#include "core/mvvm/home/views/machine_detail_page.h"

#include "core/extensions/ex_widget.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/main/views/compact_app_bar.h"

namespace quelt {

MachineDetailPage::MachineDetailPage(MachineLogModel record, std::shared_ptr<CompactScreen> screen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _controller(std::make_shared<MachineDetailController>(std::move(record), std::move(screen))),
      _valuesScroller(Gtk::manage(new Gtk::ScrolledWindow())),
      _values(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2))),
      _refresh(Gtk::manage(new Gtk::Button())),
      _rawScroller(Gtk::manage(new Gtk::ScrolledWindow())),
      _raw(Gtk::manage(new Gtk::TextView())) {
  ensureCompactStyle();
  set_name("MachineDetailPage");
  get_style_context()->add_class("quelt-compact-page");
  // The record was moved into the controller above, so the IP is read back from there; a record
  // without one gives an empty title.
  _bar = std::make_unique<CompactAppBar>(_controller->record().ip.value_or(""), true, true);
  pack_start(*_bar, Gtk::PACK_SHRINK);

  _valuesScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _valuesScroller->add(*_values);
  // With the scroller's adjustment as its focus adjustment, the box scrolls a value button into
  // view when the keyboard reaches it.
  _values->set_focus_vadjustment(_valuesScroller->get_vadjustment());
  bindButtonLabel(*_refresh, "刷新");
  _refresh->set_margin_top(10);
  _refresh->set_margin_bottom(10);
  _refresh->set_halign(Gtk::ALIGN_CENTER);
  _refresh->signal_clicked().connect([this] {
    // The read holds the controller; a page closed meanwhile drops its end.
    auto controller = _controller;
    spawn(controller->refreshMachineLog(), "machine-detail-refresh");
  });
  _raw->set_editable(false);
  _raw->set_cursor_visible(false);
  _raw->set_wrap_mode(Gtk::WRAP_CHAR);
  _raw->get_accessible()->set_name("raw answer");
  {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("textview { font-size: 18px; }");
    _raw->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  _rawScroller->add(*_raw);
  // A show_all() on the page must not reveal an empty pane; refresh() alone decides whether it
  // shows.
  _rawScroller->set_no_show_all(true);
  _rawScroller->set_shadow_type(Gtk::SHADOW_IN);
  // Two thirds for the values while the raw answer shows, all otherwise.
  auto* column = ExListWidget::toColumn({ExWidget::expanded(_valuesScroller, 2), _refresh,
                                         ExWidget::expanded(_rawScroller, 1)},
                                        MainAxisAlignment::start, CrossAxisAlignment::stretch);
  Gtk::manage(column);
  column->set_margin_start(15);
  column->set_margin_end(15);
  column->set_margin_top(15);
  column->set_margin_bottom(8);
  column->set_vexpand(true);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  popOnEscape(*this);

  _changed = _controller->signalChanged().connect([this] { refresh(); });
  refresh();
}

// Disconnecting before close() keeps a change signalled during the close from rebuilding rows on a
// page that is going away.
MachineDetailPage::~MachineDetailPage() {
  _changed.disconnect();
  _controller->close();
}

// Rebuilds every row from scratch. Removing the managed rows destroys them, so _lines is emptied
// with them, and pointers taken from lines() before a change must not be used after it.
void MachineDetailPage::refresh() {
  for (auto* child : _values->get_children()) _values->remove(*child);
  _lines.clear();
  for (const auto& [key, text] : _controller->lines()) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    auto* k = Gtk::manage(new Gtk::Label(key));
    k->get_style_context()->add_class("quelt-detail-key");
    // At least 100 pixels for each key, so the colons after short keys line up.
    k->set_size_request(100, -1);
    k->set_xalign(0);
    k->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*k, Gtk::PACK_SHRINK);
    // An empty text leaves the line with its key alone: colon and value stay null, so users of
    // lines() have to check them.
    Line line{k, nullptr, nullptr};
    if (!text.empty()) {
      auto* colon = Gtk::manage(new Gtk::Label(": "));
      row->pack_start(*colon, Gtk::PACK_SHRINK);
      auto* value = Gtk::manage(new Gtk::Button());
      value->get_style_context()->add_class("quelt-detail-value");
      value->set_relief(Gtk::RELIEF_NONE);
      auto* label = Gtk::manage(new Gtk::Label(text));
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_xalign(0);
      value->add(*label);
      value->get_accessible()->set_name(key);
      // The handler runs long after this loop, so it keeps its own copy of the key.
      const std::string keyCopy = key;
      value->signal_clicked().connect([this, keyCopy] { _controller->onValueTapped(keyCopy); });
      row->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
      line.colon = colon;
      line.value = value;
    }
    _values->pack_start(*row, Gtk::PACK_SHRINK);
    _lines.push_back(line);
  }
  _values->show_all();
  _refresh->set_sensitive(_controller->canRefresh());
  const std::string& raw = _controller->originLog();
  _raw->get_buffer()->set_text(raw);
  _rawScroller->set_visible(!raw.empty());
  // show_all() stops at the scroller and never reaches the text view, which therefore has to be
  // shown by itself.
  if (!raw.empty()) _raw->show();
}

}  // namespace quelt
