#pragma once
// The drawing of the loading overlay (see core/utils/loading/loading.h): a
// dark rounded box in the middle of the window with a ring spinner or a
// toast icon and a line of text. It lies on top of every layer. While input
// is blocked it holds a GTK grab and eats every click and key; otherwise it
// lets input through to the page, also around a toast.

#include <gtkmm.h>

#include <functional>
#include <vector>

#include "core/utils/loading/loading.h"

namespace quelt {

// A ring of the indicator colour with a gap, turning once a second.
class RingSpinner : public Gtk::DrawingArea {
 public:
  RingSpinner();
  void setStyle(int size, int lineWidth, Gdk::RGBA color);
  void start();
  void stop();
  bool spinning() const { return _tick != 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_unmap() override;

 private:
  int _lineWidth = 2;
  Gdk::RGBA _color;
  double _angle = 0;
  gint64 _startUs = 0;
  guint _tick = 0;
};

class LoadingOverlay : public Gtk::Box, public LoadingView {
 public:
  static constexpr int kFadeMs = 200;

  LoadingOverlay();
  ~LoadingOverlay() override;

  void applyStyle(const LoadingStyle& style) override;
  void present(const LoadingFrame& frame) override;
  void setInputBlocked(bool blocked) override;
  void hide(std::function<void()> hidden) override;

  // For tests and the accessibility tree.
  bool inputBlocked() const { return _blocked; }
  bool fading() const { return _fadeTick != 0; }
  Gtk::Label& textLabel() { return _text; }
  RingSpinner& spinner() { return _spinner; }
  Gtk::Image& icon() { return _icon; }
  Gtk::Box& box() { return _box; }

 protected:
  bool on_button_press_event(GdkEventButton*) override { return _blocked; }
  bool on_button_release_event(GdkEventButton*) override { return _blocked; }
  bool on_scroll_event(GdkEventScroll*) override { return _blocked; }
  bool on_motion_notify_event(GdkEventMotion*) override { return _blocked; }
  bool on_key_press_event(GdkEventKey*) override { return _blocked; }
  bool on_key_release_event(GdkEventKey*) override { return _blocked; }
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  void updatePresence();
  void stopFade();
  void finishFade();
  void endHidden();

  Gtk::Box _box{Gtk::ORIENTATION_VERTICAL, 12};
  RingSpinner _spinner;
  Gtk::Image _icon;
  Gtk::Label _text;
  Glib::RefPtr<Gtk::CssProvider> _css;
  LoadingStyle _style;
  bool _blocked = false;
  bool _grabbed = false;
  bool _showing = false;
  guint _fadeTick = 0;
  gint64 _fadeStartUs = 0;
  std::vector<std::function<void()>> _hidden;
};

}  // namespace quelt
