/*
 * Builds the compact frame: a stack of three pages above a bar of toggle buttons, both following
 * the view model. A press jumps the page controller, whose signal shows the page and stores the
 * index, and the stored index in turn sets the buttons. Pages are made when first shown and then
 * kept. The size of the frame decides whether the bar is visible.
 */
#include "core/mvvm/main/views/bottom_navigator.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/home/views/home_page.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/mvvm/main/views/gtk_compact_screen.h"
#include "core/mvvm/report/views/report_page.h"
#include "core/mvvm/setting/views/setting_page.h"
#include "core/widget/compact_bars.h"

namespace quelt {

// An empty builder is replaced by the real page, which gets this frame's screen if it takes one.
BottomNavigator::BottomNavigator(std::array<PageBuilder, 3> pages)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _screen(std::make_shared<GtkCompactScreen>()) {
  ensureCompactStyle();
  set_name("BottomNavigator");
  get_style_context()->add_class("quelt-compact-page");
  auto screen = _screen;
  _builders = {pages[0] ? std::move(pages[0]) : PageBuilder([screen] { return new HomePage(screen); }),
               pages[1] ? std::move(pages[1]) : PageBuilder([] { return new ReportPage(); }),
               pages[2] ? std::move(pages[2]) : PageBuilder([screen] { return new SettingPage(screen); })};

  _pages.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _pages.set_hexpand(true);
  _pages.set_vexpand(true);
  pack_start(_pages, Gtk::PACK_EXPAND_WIDGET);

  _bar.get_style_context()->add_class("quelt-compact-nav-bar");
  _bar.set_homogeneous(true);
  // followOrientation() decides about the bar, so a show_all() on the frame must not bring it up.
  _bar.set_no_show_all(true);
  const auto& destinations = MainViewModel::destinations();
  for (std::size_t i = 0; i < _buttons.size(); ++i) {
    auto* button = Gtk::manage(new Gtk::ToggleButton());
    button->get_style_context()->add_class("quelt-compact-destination");
    button->set_relief(Gtk::RELIEF_NONE);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* indicator = Gtk::manage(new Gtk::Box());
    indicator->get_style_context()->add_class("quelt-compact-indicator");
    indicator->set_halign(Gtk::ALIGN_CENTER);
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(destinations[i].icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->set_pixel_size(22);
    indicator->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new Gtk::Label());
    bindLabel(*label, destinations[i].labelKey);
    column->pack_start(*indicator, Gtk::PACK_SHRINK);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*column);
    // show_all() from outside stops at the bar, so the button and its contents are shown here.
    column->show_all();
    button->show();
    bindAccessibleName(*button, destinations[i].labelKey);
    button->signal_toggled().connect([this, i] {
      // refresh() sets the buttons itself, which also emits this signal; without the test that
      // would count as a press.
      if (_syncing) return;
      // The bar jumps the page view; the page view's report stores the index.
      _vm->pageController.jumpToPage(static_cast<int>(i));
      refresh();  // a press on the selected destination keeps it selected
    });
    _bar.pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    _buttons[i] = button;
    _icons[i] = icon;
  }
  pack_end(_bar, Gtk::PACK_SHRINK);

  _jumps = _vm->pageController.signalJumped().connect([this](int index) {
    showPage(index);
    _vm->onBottomNavTap(index);
  });
  _index = _vm->currentIndex.listen([this](const int&) { refresh(); });
  _orientation = signal_size_allocate().connect([this](Gtk::Allocation&) { followOrientation(); });
  // No jump is signalled for the page that is already current, so the first page and the buttons
  // are set directly.
  showPage(_vm->pageController.page());
  refresh();
}

// The view model can outlive the frame and the handlers capture this. A switch still waiting in
// the idle queue would touch a destroyed bar.
BottomNavigator::~BottomNavigator() {
  _jumps.disconnect();
  _index.disconnect();
  _orientation.disconnect();
  _orientationIdle.disconnect();
}

// Builds the page on its first visit; a builder that returns null gets an empty box in its place.
// Other indexes than 0 to 2 are ignored.
void BottomNavigator::showPage(int index) {
  if (index < 0 || index > 2) return;
  if (!_built[index]) {
    Gtk::Widget* page = _builders[index]();
    if (!page) page = new Gtk::Box();
    Gtk::manage(page);
    auto* kept = Gtk::manage(new KeepAliveWrapper(*page));
    static const char* const names[] = {"home", "report", "setting"};
    _pages.add(*kept, names[index]);
    // A stack switches only to a visible child, so this has to come before set_visible_child().
    kept->show_all();
    _built[index] = page;
  }
  // _built holds the page, but the stack's child is the wrapper around it, hence the parent.
  _pages.set_visible_child(*_built[index]->get_parent());
}

// Toggle buttons know nothing of each other; setting them all from the index leaves only the
// chosen one on, and turns it on again if a press switched it off.
void BottomNavigator::refresh() {
  const int index = _vm->currentIndex.get();
  _syncing = true;
  for (std::size_t i = 0; i < _buttons.size(); ++i) _buttons[i]->set_active(static_cast<int>(i) == index);
  _syncing = false;
}

// 600 wide by 800 high shows the bar, 800 by 600 hides it, and a square counts as portrait.
void BottomNavigator::followOrientation() {
  const bool portrait = get_allocated_height() >= get_allocated_width();
  if (portrait == _bar.get_visible()) return;
  // Never inside an allocation: the switch waits for the loop.
  _orientationIdle.disconnect();
  // The disconnect above leaves at most one switch waiting, and returning false makes it run once.
  _orientationIdle = Glib::signal_idle().connect([this, portrait] {
    _bar.set_visible(portrait);
    return false;
  });
}

}  // namespace quelt
