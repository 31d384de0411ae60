#pragma once
// Modal pages: every sheet of the fleet and settings screens opens through
// here. Below a window width of 768 a page is a bottom sheet that slides up
// from the bottom edge and can be dragged down; from 768 it is a centred
// dialog that grows from 90 % to its size. The choice is made again at every
// allocation, so resizing the window across 768 switches an open page.
//
// A page lives on the window's layer stack and is closed by its handle. A
// tap on the barrier around it never closes it: it runs the caller's
// handler. A drag released past half the sheet's height, or moving down
// faster than 700 px/s, runs the caller's drag handler only (the handler
// decides, e.g. with a confirmation first); without a handler the sheet
// closes.

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "core/shell/layer_stack.h"

namespace quelt {

enum class ScreenSize { small, large };
enum class ModalType { dialog, bottomSheet };

// The screen-size class of a window width: below 768 small, otherwise (also
// when the width is not a number) large.
ScreenSize screenSizeOf(double windowWidth);
// The class of the window that holds the widget (the widget's own width
// while it is in no window).
ScreenSize screenSizeOf(const Gtk::Widget& context);

struct ResponsiveWidget {
  static constexpr double kDialogMinWindowWidth = 768;
  // small: a bottom sheet; large: a dialog.
  static ModalType modalTypeBuilder(const Gtk::Widget& context);
};

struct ModalSheetSpec {
  // Dialog width range, logical pixels.
  double minDialogWidth = 0;
  double maxDialogWidth = 560;
  // Page height range, as fractions of the available height.
  double minPageHeight = 0;
  double maxPageHeight = 0.9;
  // Builds the one page (title row with close button, then the body).
  std::function<Gtk::Widget*()> builder;
  // A tap on the barrier (and Escape, unless onEscape is given): the page
  // stays open.
  std::function<void()> onBarrierTap;
  // Escape, the keyboard's back request.
  std::function<void()> onEscape;
  // A drag released past the threshold; none: the sheet closes.
  std::function<void()> onDragClose;
  std::function<ModalType(const Gtk::Widget&)> modalTypeBuilder = ResponsiveWidget::modalTypeBuilder;
  // The name a screen reader announces for the page (its title).
  std::string accessibleName;
};

// Whether a released drag closes: more than half the height out of view, or
// moving down faster than 700 px/s.
bool dragReleaseCloses(double offset, double height, double velocityDown);

// The layout of one modal page: the dimmed barrier, the card in it, the
// entry and exit animations and the drag. Fills its layer.
class ModalSheetFrame : public Gtk::Container {
 public:
  static constexpr int kEntryMs = 300;
  static constexpr int kExitMs = 200;
  static constexpr int kSpringMs = 200;
  static constexpr double kCloseVelocity = 700;

  ModalSheetFrame(ModalSheetSpec spec, Gtk::Widget* page);
  ~ModalSheetFrame() override;

  // The stack and handle of the layer it fills (set when it is opened).
  void attach(LayerStack& stack, LayerHandle handle);
  LayerHandle handle() const { return _handle; }

  ModalType type() const { return _type; }
  Gtk::EventBox& card() { return _card; }
  Gtk::Widget* page() const { return _page; }
  // The card's place inside the frame as last allocated.
  Gdk::Rectangle cardArea() const { return _cardArea; }
  // The card's place once the entry has finished and nothing drags it.
  Gdk::Rectangle restingArea() const { return _resting; }
  double entryProgress() const { return _progress; }
  double dragOffset() const { return _dragOffset; }

  // The gesture's end, also for keyboard-free tests: a release at that
  // offset and downward speed (px/s).
  void releaseDrag(double offset, double velocityDown);
  // Plays the page out; `finished` once it has gone.
  void animateOut(std::function<void()> finished);

 protected:
  GType child_type_vfunc() const override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;

 private:
  // One tween of a value on the frame clock.
  struct Tween {
    double from = 0, to = 0;
    int ms = 0;
    gint64 startUs = 0;
    std::function<void()> done;
  };
  void runTween(double& value, Tween& tween, double from, double to, int ms, std::function<void()> done);
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void applyType();
  void onDragBegin(double x, double y);
  void onDragUpdate(double dx, double dy);
  void onDragEnd(double dx, double dy);

  ModalSheetSpec _spec;
  Gtk::EventBox _card;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _handleBar;
  Gtk::ScrolledWindow _scroller;
  Gtk::Widget* _page = nullptr;
  LayerStack* _stack = nullptr;
  LayerHandle _handle = 0;

  ModalType _type = ModalType::dialog;
  ModalType _styledType = ModalType::dialog;
  bool _typeKnown = false;
  sigc::connection _restyle;
  Gdk::Rectangle _cardArea, _resting;

  double _progress = 0;  // entry: 0 gone, 1 in place
  double _dragOffset = 0;
  Tween _entry, _spring;
  bool _entering = false, _springing = false, _started = false, _leaving = false;
  guint _tick = 0;

  Glib::RefPtr<Gtk::GestureDrag> _drag;
  bool _dragging = false;
  std::vector<std::pair<gint64, double>> _samples;  // (µs, offset) of the drag's last moves
};

// Opens a modal page on the stack; await stack.closed(handle) for its end.
LayerHandle showModalSheet(LayerStack& stack, ModalSheetSpec spec);

// The frame of an open page, nullptr when the handle names none.
ModalSheetFrame* modalSheetFrame(LayerStack& stack, LayerHandle handle);

}  // namespace quelt
