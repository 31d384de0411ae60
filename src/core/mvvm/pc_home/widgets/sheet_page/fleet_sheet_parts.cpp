/*
 * Supplies the pieces from which the command sheets are assembled: style classes, a title row, a
 * theme colour lookup and a margin helper. The title row installs the style classes itself, so a
 * sheet that starts with it needs no separate call; a page without that row calls
 * installFleetSheetStyle() directly. The one state kept here is the flag that the classes are
 * installed.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"
#include "core/widget/modal_sheet_title.h"

namespace quelt {

namespace {
// A chosen pool card repeats its rule for :hover, which makes it more specific than the plain
// hover rule, so the secondary tint stays under the pointer.
constexpr const char* kCss = R"css(
.quelt-fleet-sheet-header { padding: 16px 8px 8px 16px; }
.quelt-tertiary-text { color: @quelt_tertiary; }
.quelt-error-text { color: @quelt_error; }
.quelt-success-text { color: @quelt_success; }
.quelt-primary-text { color: @quelt_primary; }
.quelt-variant-text { color: @quelt_on_surface_variant; }
progressbar.quelt-tertiary-bar progress { background-color: @quelt_tertiary; border-color: @quelt_tertiary; }
progressbar.quelt-tertiary-bar trough { min-height: 4px; }
progressbar.quelt-tertiary-bar progress { min-height: 4px; }
progressbar.quelt-upgrade-bar trough, progressbar.quelt-upgrade-bar progress { min-height: 8px; border-radius: 4px; }
progressbar.quelt-upgrade-bar progress { background-color: @quelt_primary; border-color: @quelt_primary; }
textview.quelt-replies, textview.quelt-replies text { background-color: transparent; color: @quelt_tertiary; }
.quelt-pool-card, .quelt-pool-card:hover, .quelt-pool-card:active {
  border: 1px solid alpha(@quelt_on_surface, 0.25);
  border-radius: 10px;
  padding: 0;
  background-image: none;
  background-color: transparent;
  box-shadow: none;
}
.quelt-pool-card:hover { background-color: alpha(@quelt_on_surface, 0.04); }
.quelt-pool-card.selected, .quelt-pool-card.selected:hover {
  background-color: alpha(@quelt_secondary, 0.08);
  border: 1.5px solid @quelt_secondary;
}
.quelt-pool-card-check { color: @quelt_secondary; }
.quelt-pool-empty-icon { color: #BDBDBD; }
.quelt-pool-empty-title { color: #757575; }
.quelt-pool-empty-hint { color: #BDBDBD; }
.quelt-thin-frame { border: 1px solid alpha(@quelt_tertiary, 0.6); border-radius: 10px; }
.quelt-ip-cell { border-right: 1px solid alpha(@quelt_tertiary, 0.6); border-bottom: 1px solid alpha(@quelt_tertiary, 0.6); }
.quelt-ip-cell.last { border-right: none; }
.quelt-compact-check label { font-size: 12px; }
.quelt-counter-dot { border-radius: 4px; min-width: 8px; min-height: 8px; }
.quelt-counter-dot.success { background-color: @quelt_success; }
.quelt-counter-dot.failed { background-color: @quelt_error; }
.quelt-counter-dot.upgrading { background-color: @quelt_primary; }
)css";
}  // namespace

// The static flag lasts as long as the process, so the first call installs the classes and later
// ones return at once; callers may call it as often as they like.
void installFleetSheetStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  installAppStyle(kCss);
}

// The row is managed: it belongs to the container it is packed into, and the caller must not
// delete it.
Gtk::Box* fleetSheetHeader(const std::string& titleKey, std::function<void()> onClose) {
  installFleetSheetStyle();
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->get_style_context()->add_class("quelt-fleet-sheet-header");
  // The empty box stands opposite the close button. Without it the title would be centred only in
  // the space left of that button and sit off the middle of the sheet.
  auto* spacer = Gtk::manage(new Gtk::Box());
  spacer->set_size_request(40, -1);
  header->pack_start(*spacer, Gtk::PACK_SHRINK);
  auto* title = Gtk::manage(new ModalSheetTitle(tr(titleKey)));
  bindLabel(*title, titleKey);
  title->set_hexpand(true);
  title->set_halign(Gtk::ALIGN_CENTER);
  title->set_xalign(0.5);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  header->pack_end(*Gtk::manage(new ModalSheetCloseButton(std::move(onClose))), Gtk::PACK_SHRINK);
  return header;
}

// Nothing is cached, so drawing code that asks on each draw gets the colour of the theme in force
// at that moment. The fallback is parsed only when the lookup fails.
Gdk::RGBA themeColor(Gtk::Widget& widget, const std::string& name, const std::string& fallback) {
  Gdk::RGBA color;
  if (widget.get_style_context()->lookup_color(name, color)) return color;
  return Gdk::RGBA(fallback);
}

// GTK's start and end margins swap sides in a right-to-left layout, so left and right are literal
// only for left-to-right text.
void setMargins(Gtk::Widget& widget, int left, int top, int right, int bottom) {
  widget.set_margin_start(left);
  widget.set_margin_top(top);
  widget.set_margin_end(right);
  widget.set_margin_bottom(bottom);
}

}  // namespace quelt
