/*
 * Draws one machine record as rows of key and value, or its raw answers as plain text. The view
 * model holds the data and the choice between the two views. Clicks go to it, and its change
 * signal schedules a repaint at the next idle turn. A refresh of the controller's region starts
 * another read of the record and does not paint by itself. A repaint that goes ahead discards the
 * children and builds new ones, so widget pointers taken from the body last only until then.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/machine_detail_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/platform/modal_host.h"
#include "core/style/app_colors.h"
#include "core/utils/log/logger.h"
#include "core/widget/modal_sheet_title.h"

namespace quelt {

namespace {
constexpr const char* kCss = R"css(
.quelt-detail-key { color: #1E6FD9; }
.quelt-detail-value, .quelt-detail-value:hover {
  border: none;
  background-image: none;
  background-color: transparent;
  box-shadow: none;
  padding: 2px 4px;
}
.quelt-detail-raw, .quelt-detail-raw text { font-family: monospace; background-color: transparent; }
.quelt-detail-button { border-radius: 18px; padding: 4px 18px; }
)css";
}  // namespace

DetailContent::DetailContent(std::shared_ptr<PcHomeController> controller,
                             std::shared_ptr<MachineDetailViewModel> model)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), _controller(std::move(controller)), _vm(std::move(model)) {
  installAppStyle(kCss);
  set_name("DetailContent");
  set_margin_start(24);
  set_margin_end(24);
  set_margin_bottom(16);
  // At the next turn: a change can come from a press on a button that the
  // repaint replaces.
  _changed = _vm->signalChanged().connect([this] {
    // track_obj ties the queued call to this widget: if the sheet is destroyed before the idle
    // turn, the slot is dropped and repaint() does not run on a dead object.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { repaint(); }, *this));
  });
  _region = _controller->regions().bind("machine_detail_sheet_page", [vm = _vm] {
    spawn(vm->_doInit(), "detail-read");
  });
  repaint();
  spawn(_vm->_doInit(), "detail-read");
}

// The view model and the controller are shared and can outlive the sheet. Without the disconnect a
// later change would call a lambda that holds a raw pointer to this widget.
DetailContent::~DetailContent() {
  _changed.disconnect();
  _region.disconnect();
}

void DetailContent::repaint() {
  // 0 spinner, 1 formatted, 2 raw; the formatted lines are painted anew
  // with each read.
  const int state = _vm->isLoading() ? 0 : (_vm->showsRaw() ? 2 : 1);
  // Only the spinner is kept when it is already up, so repeated changes during a read do not
  // restart it. States 1 and 2 repaint even if the number is the same, because the lines or the
  // raw text may differ.
  if (state == 0 && _painted == 0) return;
  _painted = state;
  // The children are managed, so removal destroys them. The pointers below are cleared in the same
  // pass, or the accessors would hand out dead widgets.
  for (auto* child : get_children()) remove(*child);
  _spinner = nullptr;
  _button = nullptr;
  _raw = nullptr;
  _values.clear();
  _keys.clear();
  if (state == 0) {
    _spinner = Gtk::manage(new Gtk::Spinner());
    _spinner->set_size_request(32, 32);
    _spinner->set_halign(Gtk::ALIGN_CENTER);
    _spinner->set_valign(Gtk::ALIGN_CENTER);
    _spinner->start();
    pack_start(*_spinner, Gtk::PACK_EXPAND_WIDGET);
    show_all();
    return;
  }
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // Scrolls, without a scroll bar.
  scroll->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_EXTERNAL);
  scroll->set_vexpand(true);
  // Inside the constructor the box has no parent, so get_toplevel() gives the box itself, the cast
  // yields null and no minimum is set. In a window 1000 high the minimum is 1000 * 0.8 - 80 = 720.
  if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    int w = 0, h = 0;
    top->get_size(w, h);
    scroll->set_min_content_height(static_cast<int>(h * 0.8) - 80);
  }
  if (state == 2) {
    _raw = Gtk::manage(new Gtk::TextView());
    _raw->get_style_context()->add_class("quelt-detail-raw");
    _raw->set_editable(false);
    _raw->set_cursor_visible(false);
    _raw->set_wrap_mode(Gtk::WRAP_CHAR);
    _raw->get_buffer()->set_text(_vm->rawText());
    _raw->get_accessible()->set_name("RAW");
    scroll->add(*_raw);
  } else {
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_row_spacing(0);
    int row = 0;
    for (const auto& line : _vm->lines()) {
      auto* key = Gtk::manage(new Gtk::Label(line.key));
      key->get_style_context()->add_class("quelt-detail-key");
      key->set_xalign(0);
      key->set_size_request(100, -1);
      key->set_ellipsize(Pango::ELLIPSIZE_END);
      key->set_max_width_chars(1);  // keeps the column at its 100
      key->set_tooltip_text(line.key);
      auto* value = Gtk::manage(new Gtk::Button());
      value->get_style_context()->add_class("quelt-detail-value");
      auto* text = Gtk::manage(new Gtk::Label(line.text));
      text->set_xalign(0);
      text->set_ellipsize(Pango::ELLIPSIZE_END);
      text->set_single_line_mode(true);
      value->add(*text);
      value->set_hexpand(true);
      value->get_accessible()->set_name(line.key + line.text);
      // The line is captured by value, so the button still has its text after the view model
      // replaces its lines.
      value->signal_clicked().connect([this, line] { showValue(line); });
      grid->attach(*key, 0, row);
      grid->attach(*value, 1, row);
      _keys.push_back(key);
      _values.push_back(value);
      ++row;
    }
    scroll->add(*grid);
  }
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  // Without a record there is no button, and so no way from here to ask for raw answers.
  if (_vm->model()) {
    _button = Gtk::manage(new Gtk::Button(state == 2 ? "Format" : "RAW"));
    _button->get_style_context()->add_class("quelt-detail-button");
    _button->set_halign(Gtk::ALIGN_END);
    _button->get_accessible()->set_name(state == 2 ? "Format" : "RAW");
    if (state == 1) bindTooltip(*_button, "获取机器最新数据");
    // The handler keeps the painted state and the view model, not the widget, because the press
    // leads to a repaint that destroys this button.
    _button->signal_clicked().connect([vm = _vm, state] {
      if (state == 2)
        vm->showFormat();
      else
        spawn(vm->requestRaw(), "detail-raw");
    });
    pack_start(*_button, Gtk::PACK_SHRINK);
  }
  show_all();
}

// The row shows line.text cut to one line; the press logs and shows line.tapText instead.
void DetailContent::showValue(const MachineDetailViewModel::Line& line) {
  logger().info(line.tapText);
  modalHost().alert({tr("内容"), line.tapText, tr("确定")});
}

Gtk::Widget* MachineDetailSheetPage::build(std::int64_t logId, std::shared_ptr<PcHomeController> controller,
                                           std::shared_ptr<MachineDetailViewModel> model) {
  // A model passed in is used as it is and logId is then ignored. This must come before the
  // controller is moved into the body below.
  if (!model) model = std::make_shared<MachineDetailViewModel>(logId, controller);
  auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->set_name("MachineDetailSheetPage");
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->set_margin_start(24);
  header->set_margin_top(16);
  header->set_margin_bottom(8);
  header->pack_start(*Gtk::manage(new ModalSheetTitle(tr("详情"))), Gtk::PACK_EXPAND_WIDGET);
  header->pack_end(*Gtk::manage(new ModalSheetCloseButton()), Gtk::PACK_SHRINK);
  page->pack_start(*header, Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::manage(new DetailContent(std::move(controller), std::move(model))), Gtk::PACK_EXPAND_WIDGET);
  return page;
}

}  // namespace quelt
