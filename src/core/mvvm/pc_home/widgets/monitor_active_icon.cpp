/*
 * Draws a symbolic icon that spins and pauses in a loop, timed by the frame clock. Mapping the
 * widget registers a tick callback, which turns the elapsed time into a fraction of a turn with
 * turnAt and queues a redraw when that fraction changes; on_draw then rotates the icon by it.
 * Unmapping or destruction removes the callback, and _tick being nonzero marks it as registered.
 */
#include "core/mvvm/pc_home/widgets/monitor_active_icon.h"

#include <cmath>

#include "core/style/assets.h"

namespace quelt {

MonitorActiveIcon::MonitorActiveIcon(Gdk::RGBA color, int size) : _color(color), _size(size) {
  installAppIcons();
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

MonitorActiveIcon::~MonitorActiveIcon() {
  if (_tick) remove_tick_callback(_tick);
}

// The cycle lasts 2400 ms. At 225 ms x is 0.25 and the result 4 * 0.25^3 = 0.0625; at 450 ms it is
// 0.5; from 900 ms on it is 0 until the cycle starts over.
double MonitorActiveIcon::turnAt(gint64 msIntoCycle) {
  const gint64 t = msIntoCycle % (kTurnMs + kRestMs);
  if (t >= kTurnMs) return 0;
  const double x = static_cast<double>(t) / kTurnMs;
  // The toolkit's standard ease-in-out (cubic).
  return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2;
}

void MonitorActiveIcon::on_map() {
  Gtk::DrawingArea::on_map();
  if (_tick) return;
  // Makes the next frame time zero of the cycle, so a widget shown again begins with a fresh turn.
  _startUs = -1;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (_startUs < 0) _startUs = now;
    const double turn = turnAt((now - _startUs) / 1000);
    // During the rest the value stays 0, so no redraws are queued.
    if (turn != _turn) {
      _turn = turn;
      queue_draw();
    }
    return true;
  });
}

void MonitorActiveIcon::on_unmap() {
  if (_tick) remove_tick_callback(_tick);
  _tick = 0;
  Gtk::DrawingArea::on_unmap();
}

bool MonitorActiveIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto theme = Gtk::IconTheme::get_default();
  auto info = theme->lookup_icon("heart-monitor-symbolic", _size, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return true;
  bool wasSymbolic = false;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  try {
    pixbuf = info.load_symbolic(_color, Gdk::RGBA(), Gdk::RGBA(), Gdk::RGBA(), wasSymbolic);
  } catch (const Glib::Error&) {
    return true;
  }
  const double w = get_allocated_width(), h = get_allocated_height();
  cr->translate(w / 2, h / 2);
  // The origin was moved to the centre first; the pixbuf is then placed at minus half its size, so
  // it spins in place.
  cr->rotate(_turn * 2 * M_PI);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf, -pixbuf->get_width() / 2.0, -pixbuf->get_height() / 2.0);
  cr->paint();
  return true;
}

}  // namespace quelt
