/*
 * Builds the title row of the compact pages and installs the style sheet those pages share.
 * Constructing a bar loads the styles first, then packs an optional back button, the title and a
 * box for actions; the page fills that box afterwards through addAction or addIconAction. The back
 * button and popOnEscape both end in NavigatorUtil::pop with a widget of the page, so leaving
 * takes one path whichever is used.
 */
#include "core/mvvm/main/views/compact_app_bar.h"

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"
#include "core/style/assets.h"
#include "core/utils/navigator_util/navigator_util.h"
#include "core/widget/widget_style.h"

namespace quelt {
namespace {

// The rules use named colours such as @quelt_surface without defining them, so these must come
// from another style provider.
constexpr const char* kCss = R"css(
.quelt-compact-app-bar { padding: 6px 10px 6px 12px; min-height: 44px; }
.quelt-compact-page { background-color: @quelt_surface; }
.quelt-compact-title { font-weight: 600; }
.quelt-compact-nav-bar { padding: 4px 0; border-top: 1px solid @quelt_outline_variant;
  background-color: @quelt_surface_variant; }
.quelt-compact-destination { border: none; background: none; box-shadow: none; padding: 2px 0; }
.quelt-compact-destination .quelt-compact-indicator { padding: 2px 18px; border-radius: 14px; }
.quelt-compact-destination:checked .quelt-compact-indicator { background-color: shade(@quelt_primary, 0.88); }
.quelt-compact-destination label { font-size: 12px; }
.quelt-compact-destination:checked label { font-weight: 700; }
.quelt-machine-card { border-radius: 10px; padding: 10px 14px; border: 1px solid @quelt_outline_variant;
  background-image: none; background-color: @quelt_surface_variant; box-shadow: none; }
.quelt-machine-card:focus { border-color: @quelt_primary; }
.quelt-machine-card .quelt-card-ip { font-weight: 700; font-size: 16px; }
.quelt-machine-card .quelt-card-label { color: alpha(@quelt_on_surface, 0.7); }
.quelt-detail-key { color: #1e6fd9; }
.quelt-detail-value { padding: 0; min-height: 0; border: none; background: none; box-shadow: none; }
.quelt-compact-error-icon { color: @quelt_error; }
.quelt-compact-error-icon image { color: @quelt_error; }
.quelt-compact-row { padding: 8px 16px; border: none; border-radius: 0; background: none; box-shadow: none; }
.quelt-compact-row:hover { background-color: alpha(@quelt_primary, 0.08); }
.quelt-compact-dialog-error { color: @quelt_error; font-size: 12px; }
.quelt-report-card { border-radius: 12px; padding: 12px; background-color: @quelt_surface_variant; }
.quelt-compact-empty { opacity: 0.9; }
)css";

}  // namespace

// The flag is a plain static set before the work starts: a repeated call returns at once, and
// calls belong on the GTK thread.
void ensureCompactStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ensureWidgetStyle();
  installAppIcons();
  installAppStyle(kCss);
}

CompactAppBar::CompactAppBar(const std::string& title, bool withBack, bool literal, double titleSize)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  ensureCompactStyle();
  get_style_context()->add_class("quelt-compact-app-bar");
  if (withBack) {
    _back = std::make_unique<Gtk::Button>();
    _back->set_relief(Gtk::RELIEF_NONE);
    _back->set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    bindTooltip(*_back, "返回");
    bindAccessibleName(*_back, "返回");
    // Capturing `this` holds because the bar owns the button, so the handler cannot outlive it.
    _back->signal_clicked().connect([this] { NavigatorUtil::pop(*this); });
    pack_start(*_back, Gtk::PACK_SHRINK);
  }
  _title.get_style_context()->add_class("quelt-compact-title");
  _title.set_halign(Gtk::ALIGN_START);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  setLabelPixelSize(_title, titleSize);
  // A literal title goes in unchanged; the other branch hands it to bindLabel as a text key.
  if (literal)
    _title.set_text(title);
  else
    bindLabel(_title, title);
  pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  _actions.set_valign(Gtk::ALIGN_CENTER);
  pack_end(_actions, Gtk::PACK_SHRINK);
}

void CompactAppBar::setTitle(const std::string& text) { _title.set_text(text); }

// The box sits at the far end, but inside it actions are packed from the start, which keeps them
// in the order they were added.
void CompactAppBar::addAction(Gtk::Widget& action) { _actions.pack_start(action, Gtk::PACK_SHRINK); }

Gtk::Button& CompactAppBar::addIconAction(const std::string& icon, const std::string& tooltipKey) {
  // The container owns the managed button, so the returned reference holds only while the button
  // stays in the bar.
  auto* b = Gtk::manage(new Gtk::Button());
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  bindTooltip(*b, tooltipKey);
  bindAccessibleName(*b, tooltipKey);
  addAction(*b);
  return *b;
}

void setLabelPixelSize(Gtk::Label& label, double px, bool bold) {
  PangoAttrList* list = pango_attr_list_new();
  // Pango counts in 1/1024 units: 18 px becomes 18432. An absolute size is not multiplied by the
  // font resolution, as a point size would be.
  pango_attr_list_insert(list, pango_attr_size_new_absolute(static_cast<int>(px * PANGO_SCALE)));
  if (bold) pango_attr_list_insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  // This replaces the label's whole attribute list, so a later call without bold also drops an
  // earlier bold.
  gtk_label_set_attributes(label.gobj(), list);
  // The label holds its own reference by now; this drops the one from pango_attr_list_new.
  pango_attr_list_unref(list);
}

void popOnEscape(Gtk::Widget& page) {
  Gtk::Widget* p = &page;
  // The final false connects ahead of the default key handler. The result of pop decides whether
  // Escape counts as handled or travels on.
  page.signal_key_press_event().connect(
      [p](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        return NavigatorUtil::pop(*p);
      },
      false);
}

}  // namespace quelt
