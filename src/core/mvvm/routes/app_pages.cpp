/*
 * Maps route names to page builders and creates pages on request. build() finds the entry in the
 * table from routes(), runs its binding if it has one, then calls the page builder. Each call
 * builds a new page, which the caller takes over as a raw pointer.
 */
#include "core/mvvm/routes/app_pages.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/home/views/home_page.h"
#include "core/mvvm/report/views/report_page.h"
#include "core/mvvm/setting/views/setting_page.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"
#include "core/mvvm/pc_report/view/pc_report_page.h"
#include "core/mvvm/pc_setting/view/pc_setting_page.h"
#include "core/mvvm/routes/main_page.h"
#include "core/responsive/responsive_layout.h"

namespace quelt {

// The box is returned unmanaged for the caller to take, while the title is managed and goes with
// the box.
Gtk::Widget* placeholderPage(const std::string& name, const std::string& titleKey) {
  auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->set_name("placeholder" + name);
  auto* title = Gtk::manage(new Gtk::Label());
  bindLabel(*title, titleKey);
  title->get_style_context()->add_class("quelt-placeholder-title");
  title->set_halign(Gtk::ALIGN_START);
  title->set_margin_start(24);
  title->set_margin_top(24);
  page->pack_start(*title, Gtk::PACK_SHRINK);
  return page;
}

const std::vector<AppRoute>& AppPages::routes() {
  // Built on the first call and constant from then on, so the pointers that find() returns stay
  // valid.
  static const std::vector<AppRoute> table = {
      {"/main", [] { return mainPage(); }, &MainBinding::dependencies},
      {"/home", [] { return new HomePage(); }, &HomeBinding::dependencies},
      {"/setting", [] { return new SettingPage(); }, &SettingBinding::dependencies},
      {"/report", [] { return new ReportPage(); }, &ReportBinding::dependencies},
      {"/pc_home", [] { return new PcHomePage(); }, {}},
      {"/pc_report", [] { return new PcReportPage(); }, {}},
      {"/pc_setting", [] { return new PcSettingPage(); }, {}},
  };
  return table;
}

const AppRoute* AppPages::find(const std::string& name) {
  // Names must match exactly, leading slash included.
  for (const auto& r : routes())
    if (r.name == name) return &r;
  return nullptr;
}

Gtk::Widget* AppPages::build(const std::string& name) {
  const AppRoute* route = find(name);
  if (!route) return nullptr;
  // The binding goes first because a page may use its view model in its constructor, as ReportPage
  // does. Calling an empty std::function would throw, hence the test.
  if (route->binding) route->binding();
  return route->page();
}

}  // namespace quelt
