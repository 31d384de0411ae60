/*
 * Builds the responsive main page from two frame builders, with a default for each one the caller
 * leaves empty.
 */
#include "core/mvvm/routes/main_page.h"

#include "core/mvvm/main/views/bottom_navigator.h"
#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"
#include "core/mvvm/routes/app_pages.h"
#include "core/responsive/responsive_layout.h"

namespace quelt {

ResponsiveLayout* mainPage(std::function<Gtk::Widget*()> compact, std::function<Gtk::Widget*()> desktop) {
  if (!compact) compact = [] { return new BottomNavigator(); };
  if (!desktop) desktop = [] { return new PcNavigatorPage(); };
  // The layout receives the builders, not finished frames; neither is called here.
  auto* page = new ResponsiveLayout(std::move(compact), std::move(desktop));
  page->set_name("MainPage");
  return page;
}

}  // namespace quelt
