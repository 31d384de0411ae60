/*
 * Stacks a title above an image that takes the remaining space, and redraws itself when the
 * controller's region is raised.
 */
#include "core/mvvm/pc_report/view/pc_report_page.h"

namespace quelt {

PcReportPage::PcReportPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("PcReportPage");
  _title.set_halign(Gtk::ALIGN_START);
  _title.set_margin_start(16);
  _title.set_margin_top(12);
  _title.set_margin_bottom(12);
  pack_start(_title, Gtk::PACK_SHRINK);
  _image.set_halign(Gtk::ALIGN_CENTER);
  _image.set_valign(Gtk::ALIGN_CENTER);
  pack_start(_image, Gtk::PACK_EXPAND_WIDGET);
  _region = _controller->regions.bind(PcReportController::kRegion, [this] { queue_draw(); });
}

// The bound callback captures this, so it must not outlive the page.
PcReportPage::~PcReportPage() { _region.disconnect(); }

}  // namespace quelt
