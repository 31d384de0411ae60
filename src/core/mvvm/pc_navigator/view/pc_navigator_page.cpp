/*
 * Lays out a navigation rail beside a two-page stack and keeps both in step with the controller. A
 * click on a destination passes its index to the controller and then repaints the rail; the view
 * also listens to the controller's region and to its page jumps. Repaints and jumps both end in
 * showPage(), which builds a page on first use. Dialogs and addresses take the other direction:
 * the controller awaits them on the screen object attached here.
 */
#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"

#include <gio/gio.h>

#include "core/i18n/text_binding.h"
#include "core/mvvm/routes/app_pages.h"
#include "core/platform/modal_host.h"
#include "core/style/app_colors.h"
#include "core/style/assets.h"

namespace quelt {
namespace {

// Only the inner indicator box is coloured when a destination is checked, so the highlight
// surrounds the icon and not the label. A shade factor below 1 darkens, here to 0.88 of the
// primary colour's lightness. The @quelt_ colours are looked up by name and must be defined by a
// loaded style.
constexpr const char* kCss = R"css(
.quelt-rail-panel { padding: 8px 0; }
.quelt-rail-panel.fleet {
  background-color: @quelt_surface_variant;
  border-radius: 0 15px 15px 0;
}
.quelt-rail-destination {
  padding: 4px 6px;
  border: none;
  background: none;
  box-shadow: none;
}
.quelt-rail-destination .quelt-rail-indicator {
  padding: 4px 16px;
  border-radius: 16px;
}
.quelt-rail-destination:checked .quelt-rail-indicator {
  background-color: shade(@quelt_primary, 0.88);
  color: @quelt_on_primary;
}
.quelt-rail-destination label { font-size: 12px; font-weight: 500; }
.quelt-rail-destination:checked label { font-weight: 700; }
.quelt-rail-divider {
  min-width: 60px;
  min-height: 1px;
  margin: 12px 0;
  background-color: @quelt_outline_variant;
}
.quelt-navigation-vertical-divider {
  min-width: 1px;
  background-color: @quelt_navigation_vertical_divider;
}
)css";

// Opens the address with the desktop's handler and says whether it could.
void launchUri(const std::string& url, Completion<bool> done) {
  // The launch returns before its outcome is known, so the completion goes on the heap and travels
  // as the callback's user data.
  auto* pending = new Completion<bool>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the completion is freed when the callback ends, whether the
        // launch worked or failed.
        std::unique_ptr<Completion<bool>> c(static_cast<Completion<bool>*>(data));
        GError* error = nullptr;
        const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
        g_clear_error(&error);
        c->complete(ok);
      },
      pending);
}

}  // namespace

// The frame's side of the controller's screen: confirmations as cards on the
// window's layer stack, addresses through the desktop's URL handler.
class PcNavigatorPage::Screen final : public PcNavigatorScreen {
 public:
  Task<bool> confirm(std::string title, std::string message, std::string okText,
                     std::string cancelText) override {
    // The opened dialog's record stays in the coroutine frame until its result arrives.
    auto opened = modalHost().confirm({title, message, okText, cancelText, false});
    co_return co_await opened.result;
  }
  Task<bool> openUrl(std::string url) override {
    Completion<bool> done;
    // launchUri() gets a copy, so this relies on copies of a Completion sharing one state: the
    // callback completes the copy while this coroutine awaits the original.
    launchUri(url, done);
    co_return co_await done;
  }
};

PcNavigatorPage::PcNavigatorPage(PageBuilder fleetPage, PageBuilder settingsPage)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _screen(std::make_shared<Screen>()) {
  installAppStyle(kCss);
  installAppIcons();
  set_name("PcNavigatorPage");
  // The order sets the meaning of an index throughout the view: 0 is the fleet page, 1 the
  // settings page. An empty builder falls back to the route table, which is asked only when the
  // page is first shown.
  _builders = {fleetPage ? std::move(fleetPage) : [] { return AppPages::build("/pc_home"); },
               settingsPage ? std::move(settingsPage) : [] { return AppPages::build("/pc_setting"); }};
  _controller->attachScreen(_screen);

  // The rail: destinations, then a short divider, the shop and the help button.
  _railPanel.get_style_context()->add_class("quelt-rail-panel");
  _railPanel.set_size_request(kRailMinWidth, -1);
  _rail.set_spacing(12);
  _rail.set_margin_top(24);  // the rail's empty leading area
  // The controller's destinations are read by the same index as the buttons, so it must offer at
  // least as many entries as this array has.
  for (std::size_t i = 0; i < _destinations.size(); ++i) {
    const auto& d = _controller->destinations[i];
    auto* button = Gtk::manage(new Gtk::ToggleButton());
    button->get_style_context()->add_class("quelt-rail-destination");
    button->set_relief(Gtk::RELIEF_NONE);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* indicator = Gtk::manage(new Gtk::Box());
    indicator->get_style_context()->add_class("quelt-rail-indicator");
    indicator->set_halign(Gtk::ALIGN_CENTER);
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_pixel_size(24);
    indicator->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new Gtk::Label());
    bindLabel(*label, d.labelKey);
    column->pack_start(*indicator, Gtk::PACK_SHRINK);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*column);
    // The button's own name is its label (the page it shows).
    bindAccessibleName(*button, d.labelKey);
    // The toggled signal also fires when refresh() sets a button, hence the _syncing test.
    // Clicking destination 0 while it is current first unchecks it; the handler reports 0 and
    // refresh() checks it again.
    button->signal_toggled().connect([this, i] {
      if (_syncing) return;
      _controller->handleScreenChanged(static_cast<int>(i));
      refresh();  // a second click must not leave the button unchecked
    });
    _rail.pack_start(*button, Gtk::PACK_SHRINK);
    _destinations[i] = {button, icon};
  }
  _trailingDivider.get_style_context()->add_class("quelt-rail-divider");
  _trailingDivider.set_halign(Gtk::ALIGN_CENTER);
  _rail.pack_start(_trailingDivider, Gtk::PACK_SHRINK);
  struct Trailing {
    Gtk::Button& button;
    const char* icon;
    const char* tooltip;  // shown as it stands
    Task<void> (PcNavigatorController::*action)();
  };
  for (Trailing t : {Trailing{_shop, "cart-symbolic", "Shop", &PcNavigatorController::jumpToTolvekHomePage},
                     Trailing{_help, "help-browser-symbolic", "Help", &PcNavigatorController::jumpToAfterSalePage}}) {
    t.button.set_relief(Gtk::RELIEF_NONE);
    t.button.set_halign(Gtk::ALIGN_CENTER);
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(t.icon, Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(22);
    t.button.set_image(*image);
    t.button.set_tooltip_text(t.tooltip);
    setAccessible(t.button, t.tooltip, ATK_ROLE_PUSH_BUTTON);
    // Copied out because the click handler outlives the loop variable t.
    auto action = t.action;
    t.button.signal_clicked().connect([this, action] {
      // The controller outlives the click; the dialog may outlive this view.
      auto controller = _controller.get();
      // The inner parentheses are needed, since a call binds tighter than the member-pointer
      // operator. The task is spawned because a click handler cannot await it.
      spawn(((*controller).*action)(), "pc-navigator-link");
    });
    _rail.pack_start(t.button, Gtk::PACK_SHRINK);
  }
  _railPanel.pack_start(_rail, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_railPanel, Gtk::PACK_SHRINK);

  _verticalDivider.get_style_context()->add_class("quelt-navigation-vertical-divider");
  // Keeps a show_all() on a parent from revealing the divider beside the fleet page; refresh()
  // alone decides its visibility.
  _verticalDivider.set_no_show_all(true);  // shown with the settings page only
  pack_start(_verticalDivider, Gtk::PACK_SHRINK);

  // The page view moves only when the controller says so: no transition, no swiping.
  _pages.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _pages.set_hexpand(true);
  _pages.set_vexpand(true);
  pack_start(_pages, Gtk::PACK_EXPAND_WIDGET);

  _region = _controller->regions.bind(PcNavigatorController::kRegion, [this] { refresh(); });
  _jumps = _controller->pageController.signalJumped().connect([this](int page) { showPage(page); });
  // The starting state is drawn directly, without waiting for a first jump or region update.
  showPage(_controller->pageController.page());
  refresh();
}

// Both callbacks capture this, and a controller registered elsewhere can outlive the view, so they
// are cut before the widgets go.
PcNavigatorPage::~PcNavigatorPage() {
  _region.disconnect();
  _jumps.disconnect();
  _controller->detachScreen(_screen.get());
}

void PcNavigatorPage::showPage(int index) {
  if (index < 0 || index > 1) return;
  if (!_built[index]) {
    // Built when first shown, then kept: switching neither rebuilds nor disposes it.
    Gtk::Widget* page = _builders[index] ? _builders[index]() : nullptr;
    // A missing builder or a null result becomes an empty box, so _built[index] can be
    // dereferenced below.
    if (!page) page = new Gtk::Box();
    Gtk::manage(page);
    _pages.add(*page, index == 0 ? "fleet" : "settings");
    // A stack child must itself be visible before it can become the visible child, so this comes
    // before the switch.
    page->show_all();
    _built[index] = page;
  }
  _pages.set_visible_child(*_built[index]);
}

// Redraws the rail from currentPageIndex, but takes the stack's page from the page controller.
// With index 1, button 1 is checked, the panel loses its fleet background and the vertical divider
// appears.
void PcNavigatorPage::refresh() {
  const int index = _controller->currentPageIndex;
  // Silences the toggled handlers while the buttons are set; otherwise each change would be
  // reported to the controller as a click and re-enter this method.
  _syncing = true;
  for (std::size_t i = 0; i < _destinations.size(); ++i) {
    const bool selected = static_cast<int>(i) == index;
    const auto& d = _controller->destinations[i];
    _destinations[i].button->set_active(selected);
    _destinations[i].icon->set_from_icon_name(selected ? d.selectedIcon : d.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    // The pixel size overrides the named icon size, so both icon variants are drawn at 24.
    _destinations[i].icon->set_pixel_size(24);
  }
  _syncing = false;
  auto panel = _railPanel.get_style_context();
  if (index == 0)
    panel->add_class("fleet");
  else
    panel->remove_class("fleet");
  _verticalDivider.set_visible(index == 1);
  showPage(_controller->pageController.page());
}

}  // namespace quelt
