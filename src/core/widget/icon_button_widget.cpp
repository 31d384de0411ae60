/*
 * Runs a two-state button whose icon is painted by hand so that it can be rotated. A press picks
 * the new target angle, flips the state and tells the handler, while a frame callback moves _turn
 * towards the target and asks for redraws. Drawing reads just _state and _turn, so it shows the
 * right picture at any moment of the turn.
 */
#include "core/widget/icon_button_widget.h"

#include <cmath>

#include "core/widget/widget_style.h"

namespace quelt {

IconButtonWidget::IconButtonWidget(const std::string& iconWhenTrue, const std::string& iconWhenFalse,
                                   std::function<void(bool)> onChanged, const std::string& tooltip)
    : _iconTrue(iconWhenTrue), _iconFalse(iconWhenFalse), _onChanged(std::move(onChanged)) {
  ensureWidgetStyle();
  get_style_context()->add_class("icon-button-widget");
  set_relief(Gtk::RELIEF_NONE);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  _icon.set_size_request(kIconSize, kIconSize);
  _icon.signal_draw().connect(sigc::mem_fun(*this, &IconButtonWidget::draw));
  add(_icon);
  set_tooltip_text(tooltip);
  get_accessible()->set_name(tooltip);
}

void IconButtonWidget::on_clicked() {
  Gtk::Button::on_clicked();
  // Half a turn one way, then back the other.
  _from = _turn;
  // _to holds exactly 0.0 or 0.5, so the comparison is exact. The turn starts from wherever the
  // icon is: a press at 0.2 on the way to 0.5 turns from 0.2 back to 0.
  _to = _to == 0.5 ? 0.0 : 0.5;
  // Zero means "not started yet"; tick() fills in the time of its first frame. A callback still
  // running from the last press is reused.
  _startUs = 0;
  auto settings = Gtk::Settings::get_for_screen(get_screen());
  if (get_mapped() && settings && settings->property_gtk_enable_animations().get_value()) {
    if (!_tick) _tick = add_tick_callback(sigc::mem_fun(*this, &IconButtonWidget::tick));
  } else {
    _turn = _to;
  }
  // Flipped at the start of the turn, so the new icon is the one seen turning and the handler gets
  // the new state.
  _state = !_state;
  _icon.queue_draw();
  if (_onChanged) {
    auto handler = _onChanged;
    handler(_state);
  }
}

bool IconButtonWidget::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!_startUs) _startUs = now;
  // At 150 ms t is 150000 / 300000 = 0.5, so a turn from 0 to 0.5 stands at 0.25, a quarter turn.
  // The cap at 1.0 makes a late frame end exactly on the target.
  const double t = std::min(1.0, (now - _startUs) / (kTurnMs * 1000.0));
  _turn = _from + (_to - _from) * t;
  _icon.queue_draw();
  if (t >= 1.0) {
    // Returning false removes the callback, so the id is cleared for the next press to add a new
    // one.
    _tick = 0;
    return false;
  }
  return true;
}

bool IconButtonWidget::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The theme's on-secondary-container colour, else on-secondary, else text.
  Gdk::RGBA color;
  auto ctx = get_style_context();
  if (!ctx->lookup_color("quelt_on_secondary_container", color) && !ctx->lookup_color("quelt_on_secondary", color))
    color = ctx->get_color(ctx->get_state());
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_screen(get_screen()->gobj()),
                                                 (_state ? _iconTrue : _iconFalse).c_str(), kIconSize,
                                                 GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return true;
  GError* error = nullptr;
  GdkPixbuf* raw = gtk_icon_info_load_symbolic(info, color.gobj(), nullptr, nullptr, nullptr, nullptr, &error);
  g_object_unref(info);
  if (!raw) {
    g_clear_error(&error);
    return true;
  }
  // wrap() takes over the reference from the load, so raw must not be released as well.
  auto pixbuf = Glib::wrap(raw);
  const double w = _icon.get_allocated_width(), h = _icon.get_allocated_height();
  // The origin moves to the centre first and the pixbuf is then placed at minus half its size, so
  // the icon turns about its own middle. _turn counts whole turns: 0.5 gives pi.
  cr->translate(w / 2, h / 2);
  cr->rotate(_turn * 2 * M_PI);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf, -pixbuf->get_width() / 2.0, -pixbuf->get_height() / 2.0);
  cr->paint();
  return true;
}

}  // namespace quelt
