#include "core/mvvm/pc_home/view/pc_home_page_screen.h"

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/mvvm/pc_home/widgets/center_toast.h"
#include "core/platform/modal_host.h"
#include "core/style/app_theme.h"

namespace quelt {

LayerStack* layerStackOf(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent())
    if (auto* s = dynamic_cast<LayerStack*>(w)) return s;
  return LayerStack::current();
}

PcHomePageScreen::PcHomePageScreen(PcHomePage& page) : _page(&page) {}

void PcHomePageScreen::showAlert(const std::string& title, const std::string& message) {
  if (!_page) return;
  modalHost().alert({title, message, tr("确定")});
}

void PcHomePageScreen::showToast(const std::string& text) {
  if (!_page) return;
  if (auto* stack = layerStackOf(*_page)) showCenterToast(*stack, text);
}

double PcHomePageScreen::measureText(const std::string& text, GridTextStyle style) {
  const int i = style == GridTextStyle::header ? 0 : 1;
  auto& cache = _widths[i];
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  if (!_layouts[i]) {
    auto context = Glib::wrap(gdk_pango_context_get(), false);
    _layouts[i] = Pango::Layout::create(context);
    Pango::FontDescription font;
    font.set_family("Zuzo,MiSans,sans-serif");
    font.set_absolute_size(14 * PANGO_SCALE);
    font.set_weight(style == GridTextStyle::header ? Pango::WEIGHT_BOLD : Pango::WEIGHT_NORMAL);
    _layouts[i]->set_font_description(font);
    _layouts[i]->set_single_paragraph_mode(true);
  }
  _layouts[i]->set_text(text);
  int w = 0, h = 0;
  _layouts[i]->get_pixel_size(w, h);
  // A page of distinct texts (addresses, serials) must not grow this without end.
  if (cache.size() > 20000) cache.clear();
  cache.emplace(text, w);
  return w;
}

bool PcHomePageScreen::viewContextMounted() const {
  if (!_page) return false;
  auto* top = _page->get_toplevel();
  return top && top->get_is_toplevel() && _page->get_realized();
}

}  // namespace quelt
