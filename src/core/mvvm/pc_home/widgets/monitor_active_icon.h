#pragma once
// The heart-monitor icon of the monitor pill: it turns once around its
// centre (900 ms, ease in and out) and rests (1500 ms), again and again
// while it is shown. The frame clock drives it; nothing runs while it is
// not mapped.

#include <gtkmm.h>

namespace quelt {

class MonitorActiveIcon : public Gtk::DrawingArea {
 public:
  static constexpr int kTurnMs = 900;
  static constexpr int kRestMs = 1500;

  explicit MonitorActiveIcon(Gdk::RGBA color, int size = 16);
  ~MonitorActiveIcon() override;

  // The turn at a time into the cycle: 0 at rest, 1 a full turn.
  static double turnAt(gint64 msIntoCycle);
  double turn() const { return _turn; }
  bool animating() const { return _tick != 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  Gdk::RGBA _color;
  int _size;
  double _turn = 0;
  gint64 _startUs = -1;
  guint _tick = 0;
};

}  // namespace quelt
