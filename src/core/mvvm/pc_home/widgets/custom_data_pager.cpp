/*
 * Provides the two parts of the pager row: page navigation, and a button with a menu of page
 * sizes. The owner feeds both through update. Navigation only reports the page asked for and shows
 * it at the next update, whereas the size button shows the new size itself and then reports it.
 * Page indexes count from 0 in the code and from 1 in the pill.
 */
#include "core/mvvm/pc_home/widgets/custom_data_pager.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"

namespace quelt {

namespace {

constexpr const char* kCss = R"css(
.quelt-pager-pill {
  background-color: @quelt_primary_container;
  color: @quelt_on_primary_container;
  border-radius: 14px;
  padding: 4px 14px;
  font-weight: 700;
}
.quelt-pager-button { min-width: 32px; min-height: 32px; padding: 0; }
.quelt-rows-per-page, .quelt-rows-per-page:hover {
  background-image: none;
  background-color: @quelt_primary;
  color: @quelt_on_primary;
  border: none;
  border-radius: 18px;
  padding: 4px 14px;
}
.quelt-rows-per-page label { color: @quelt_on_primary; font-weight: 700; }
.quelt-rows-per-page-menu menuitem.current {
  background-color: @quelt_primary;
  color: @quelt_on_primary;
}
.quelt-rows-per-page-menu menuitem.current label { font-weight: 700; color: @quelt_on_primary; }
.quelt-rows-per-page-menu {
  border-radius: 8px;
  border: 1px solid alpha(@quelt_outline, 0.3);
}
)css";

void iconButton(Gtk::Button& b, const char* icon, const char* tooltip) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_tooltip_text(tooltip);
  // The buttons show only an icon, so the tooltip also serves as their accessible name.
  setAccessible(b, tooltip, ATK_ROLE_PUSH_BUTTON);
  b.get_style_context()->add_class("quelt-pager-button");
}

bool inList(int size) {
  const auto& list = CustomDataPagerRowsPerPage::availableRowsPerPage();
  return std::find(list.begin(), list.end(), size) != list.end();
}

}  // namespace

CustomDataPagerNav::CustomDataPagerNav() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  installAppStyle(kCss);
  iconButton(_first, "go-first-symbolic", kFirstPage);
  iconButton(_previous, "go-previous-symbolic", kPreviousPage);
  iconButton(_next, "go-next-symbolic", kNextPage);
  iconButton(_last, "go-last-symbolic", kLastPage);
  _pill.get_style_context()->add_class("quelt-pager-pill");
  _pill.set_valign(Gtk::ALIGN_CENTER);
  _total.set_margin_start(16);
  _total.set_valign(Gtk::ALIGN_CENTER);
  pack_start(_first, Gtk::PACK_SHRINK);
  pack_start(_previous, Gtk::PACK_SHRINK);
  pack_start(_pill, Gtk::PACK_SHRINK);
  pack_start(_next, Gtk::PACK_SHRINK);
  pack_start(_last, Gtk::PACK_SHRINK);
  pack_start(_total, Gtk::PACK_SHRINK);
  // These handlers read the index and count at the moment of the click, so they are connected once
  // and stay right after each update.
  _first.signal_clicked().connect([this] { go(0); });
  _previous.signal_clicked().connect([this] { go(_current - 1); });
  _next.signal_clicked().connect([this] { go(_current + 1); });
  _last.signal_clicked().connect([this] { go(_count - 1); });
  // Gives a defined state before the owner's first update: all four buttons insensitive, "1 / 1"
  // and "Total: 0".
  update(0, 1, 0, {});
}

// Rounds up and shows at least one page: 2.1 gives 3 and 0 gives 1. NaN is caught first, since it
// would pass through the clamp and has no defined conversion to int.
int CustomDataPagerNav::shownPageCount(double pageCount) {
  if (std::isnan(pageCount)) return 1;
  const double up = std::ceil(pageCount);
  // The clamp happens in double, before the cast, because casting a value beyond int's range is
  // undefined. Infinity therefore ends as INT_MAX.
  return static_cast<int>(std::clamp(up, 1.0, static_cast<double>(INT_MAX)));
}

void CustomDataPagerNav::update(int currentIndex, double pageCount, std::int64_t totalCount,
                                std::function<void(int)> onPageChanged) {
  _current = currentIndex;
  _count = shownPageCount(pageCount);
  _onPageChanged = std::move(onPageChanged);
  const bool back = _current > 0;
  // With 3 pages the last index is 2, and 2 < 2 is false, so next and last turn insensitive there.
  const bool forward = _current < _count - 1;
  _first.set_sensitive(back);
  _previous.set_sensitive(back);
  _next.set_sensitive(forward);
  _last.set_sensitive(forward);
  // Widened before the addition, so that the largest int index does not overflow.
  _pill.set_text(std::to_string(static_cast<long long>(_current) + 1) + " / " + std::to_string(_count));
  _total.set_text("Total: " + std::to_string(totalCount));
}

void CustomDataPagerNav::go(int index) {
  if (_onPageChanged) {
    // A copy runs, because the handler may lead to update, which replaces the member while the
    // call is still in progress.
    auto handler = _onPageChanged;
    handler(index);
  }
}

// ---------------------------------------------------------------------------

const std::vector<int>& CustomDataPagerRowsPerPage::availableRowsPerPage() {
  // The menu lists the sizes in this order. update falls back to the literal 500, so that size has
  // to stay in the list.
  static const std::vector<int> sizes{500, 1000, 2000};
  return sizes;
}

CustomDataPagerRowsPerPage::CustomDataPagerRowsPerPage(std::function<void(int)> onRowsPerPageChanged)
    : _onChanged(std::move(onRowsPerPageChanged)) {
  installAppStyle(kCss);
  get_style_context()->add_class("quelt-rows-per-page");
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto* arrow = Gtk::manage(new Gtk::Image());
  arrow->set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  box->pack_start(_label, Gtk::PACK_SHRINK);
  box->pack_start(*arrow, Gtk::PACK_SHRINK);
  add(*box);
  set_valign(Gtk::ALIGN_CENTER);
}

CustomDataPagerRowsPerPage::~CustomDataPagerRowsPerPage() {
  // The menu's items capture this button, so an open menu is taken down before the button goes.
  if (_menu) _menu->popdown();
}

// First build: the given size when it is one of the list, else 500. A later
// repaint with a different size takes it over only when it is one of the
// list; whatever is kept and not in the list shows as 500.
void CustomDataPagerRowsPerPage::update(int rowsPerPage) {
  if (_first) {
    _first = false;
    _rowsPerPage = inList(rowsPerPage) ? rowsPerPage : 500;
  } else if (rowsPerPage != _lastGiven && inList(rowsPerPage)) {
    _rowsPerPage = rowsPerPage;
  }
  // Kept even when the size is not in the list, so that only a change between two repaints counts.
  // After update(1000) and a pick of 2000, another update(1000) leaves 2000 standing, while
  // update(500) takes over.
  _lastGiven = rowsPerPage;
  if (!inList(_rowsPerPage)) _rowsPerPage = 500;
  _label.set_text(std::to_string(_rowsPerPage));
  get_accessible()->set_name(std::to_string(_rowsPerPage));
}

void CustomDataPagerRowsPerPage::on_clicked() {
  Gtk::Button::on_clicked();
  show();
}

void CustomDataPagerRowsPerPage::show() {
  // Placed over the button: nothing opens while it has no size on screen.
  if (!get_window() || get_allocated_width() <= 1 || get_allocated_height() <= 1) return;
  // Built anew for each opening, so the mark sits on the size now in force. The member keeps the
  // menu alive after this method returns.
  _menu = std::make_unique<Gtk::Menu>();
  _menu->get_style_context()->add_class("quelt-rows-per-page-menu");
  for (int size : availableRowsPerPage()) {
    auto* item = Gtk::manage(new Gtk::MenuItem(std::to_string(size)));
    if (size == _rowsPerPage) item->get_style_context()->add_class("current");
    item->signal_activate().connect([this, size] { choose(size); });
    _menu->append(*item);
  }
  _menu->show_all();
  // Over the button, growing upwards: the pager is the window's last row.
  _menu->popup_at_widget(this, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_SOUTH_WEST, nullptr);
}

void CustomDataPagerRowsPerPage::choose(int size) {
  // Picking the size already shown reports nothing to the owner.
  if (size == _rowsPerPage) return;
  // The new size shows first, then the change is reported.
  _rowsPerPage = size;
  _label.set_text(std::to_string(size));
  get_accessible()->set_name(std::to_string(size));
  if (_onChanged) {
    // The copy stays valid even if the handler ends up destroying this button and its member with
    // it.
    auto handler = _onChanged;
    handler(size);
  }
}

}  // namespace quelt
