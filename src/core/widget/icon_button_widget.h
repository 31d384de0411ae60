#pragma once
// A two-state icon button whose icon turns half a turn (300 ms) at each
// press and back at the next. The icon is drawn with Cairo, rotated.

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quelt {

class IconButtonWidget : public Gtk::Button {
 public:
  static constexpr int kTurnMs = 300;
  static constexpr int kIconSize = 25;

  // The tooltip doubles as the button's accessible name.
  IconButtonWidget(const std::string& iconWhenTrue, const std::string& iconWhenFalse,
                   std::function<void(bool)> onChanged, const std::string& tooltip);

  bool state() const { return _state; }
  // The turn: 0 at rest, 0.5 turned; `turnTarget` is where it is going.
  double turn() const { return _turn; }
  double turnTarget() const { return _to; }

 protected:
  void on_clicked() override;

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  std::string _iconTrue, _iconFalse;
  std::function<void(bool)> _onChanged;
  bool _state = false;
  double _turn = 0, _from = 0, _to = 0;
  gint64 _startUs = 0;
  guint _tick = 0;
  Gtk::DrawingArea _icon;
};

}  // namespace quelt
