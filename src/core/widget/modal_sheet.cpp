/*
 * Lays out one modal page as a bottom sheet or a centred dialog, animates it in and out, and lets
 * a drag pull the sheet down. showModalSheet builds the frame, opens it as a layer and then
 * attaches the resulting handle, which a closing drag needs. Animations and drags only change
 * _progress and _dragOffset and queue an allocation; on_size_allocate turns these two numbers into
 * the card's place. One tick callback steps both tweens and ends itself when neither is active.
 */
#include "core/widget/modal_sheet.h"

#include <algorithm>
#include <cmath>

#include "core/widget/widget_style.h"

namespace quelt {
namespace {

// Fast at first, slow at the end: t = 0.5 gives u = 0.5 and 1 - 0.125 = 0.875. The clamp keeps the
// result within 0 to 1.
double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1 - t;
  return 1 - u * u * u;
}

// Without a settings object this counts as off, and runTween then jumps straight to the end value.
bool animationsEnabled(const Gtk::Widget& w) {
  auto settings = Gtk::Settings::get_for_screen(const_cast<Gtk::Widget&>(w).get_screen());
  return settings && settings->property_gtk_enable_animations().get_value();
}

constexpr double kBarrierAlpha = 0.54;
constexpr gint64 kVelocityWindowUs = 100000;  // the drag's speed over its last 100 ms

}  // namespace

ScreenSize screenSizeOf(double windowWidth) {
  // A width that is not a number counts as large.
  return windowWidth < ResponsiveWidget::kDialogMinWindowWidth ? ScreenSize::small : ScreenSize::large;
}

// get_toplevel returns the topmost ancestor even when that is no window, hence the second check
// before its width is used.
ScreenSize screenSizeOf(const Gtk::Widget& context) {
  const Gtk::Widget* top = const_cast<Gtk::Widget&>(context).get_toplevel();
  const Gtk::Widget& measured = (top && top->get_is_toplevel()) ? *top : context;
  return screenSizeOf(static_cast<double>(measured.get_allocated_width()));
}

ModalType ResponsiveWidget::modalTypeBuilder(const Gtk::Widget& context) {
  return screenSizeOf(context) == ScreenSize::small ? ModalType::bottomSheet : ModalType::dialog;
}

// Both limits are strict: with a height of 400 an offset of 200 stays open and 201 closes. Either
// condition is enough, so a short fast flick closes too.
bool dragReleaseCloses(double offset, double height, double velocityDown) {
  return offset > height / 2 || velocityDown > ModalSheetFrame::kCloseVelocity;
}

// ---------------------------------------------------------------------------

ModalSheetFrame::ModalSheetFrame(ModalSheetSpec spec, Gtk::Widget* page) : _spec(std::move(spec)), _page(page) {
  ensureWidgetStyle();
  set_has_window(false);
  get_style_context()->add_class("modal-sheet-frame");

  _card.get_style_context()->add_class("modal-sheet-card");
  _card.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  auto atk = _card.get_accessible();
  atk->set_role(Atk::ROLE_DIALOG);
  if (!_spec.accessibleName.empty()) atk->set_name(_spec.accessibleName);

  _handleBar.get_style_context()->add_class("modal-sheet-handle");
  _handleBar.set_halign(Gtk::ALIGN_CENTER);
  // Keeps a show_all on an ancestor from revealing the handle in a dialog; applyType alone decides
  // whether it shows.
  _handleBar.set_no_show_all(true);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Without this the scroller would ask for little height, and on_size_allocate could not size the
  // card from the page's natural height.
  _scroller.set_propagate_natural_height(true);
  _scroller.set_propagate_natural_width(true);
  _scroller.set_vexpand(true);
  if (_page) _scroller.add(*Gtk::manage(_page));
  _column.pack_start(_handleBar, Gtk::PACK_SHRINK);
  _column.pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  _card.add(_column);
  // Parented directly, because on_add is empty and add() would leave the card without a parent.
  _card.set_parent(*this);

  // On the frame, which stays put: offsets measured on the card would shrink
  // as the card follows the pointer.
  _drag = Gtk::GestureDrag::create(*this);
  // In the bubble phase the widgets inside the page see the press before the drag does.
  _drag->set_propagation_phase(Gtk::PHASE_BUBBLE);
  _drag->signal_drag_begin().connect(sigc::mem_fun(*this, &ModalSheetFrame::onDragBegin));
  _drag->signal_drag_update().connect(sigc::mem_fun(*this, &ModalSheetFrame::onDragUpdate));
  _drag->signal_drag_end().connect(sigc::mem_fun(*this, &ModalSheetFrame::onDragEnd));
}

ModalSheetFrame::~ModalSheetFrame() {
  // The pending idle captures this, so it must not run after the frame is gone.
  _restyle.disconnect();
  // A widget being destroyed has lost its tick callbacks already.
  if (_tick && GTK_IS_WIDGET(gobj())) remove_tick_callback(_tick);
  _drag.reset();
  // The card is a member, not a managed child, so it is detached here before its own destructor
  // runs.
  if (_card.get_parent()) _card.unparent();
}

void ModalSheetFrame::attach(LayerStack& stack, LayerHandle handle) {
  _stack = &stack;
  _handle = handle;
}

// The frame takes one child: once the card is parented, no further child type is accepted.
GType ModalSheetFrame::child_type_vfunc() const {
  return _card.get_parent() ? G_TYPE_NONE : Gtk::Widget::get_type();
}

void ModalSheetFrame::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  if (_card.get_parent()) callback(GTK_WIDGET(_card.gobj()), data);
}

void ModalSheetFrame::on_add(Gtk::Widget*) {}  // the frame holds only its card

void ModalSheetFrame::on_remove(Gtk::Widget* child) {
  if (child == &_card) _card.unparent();
}

Gtk::SizeRequestMode ModalSheetFrame::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

// The frame fills its layer; it never asks the window for room.
void ModalSheetFrame::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }
void ModalSheetFrame::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }
void ModalSheetFrame::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}
void ModalSheetFrame::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}

// Picks the type, measures the card, then places it for the current progress and drag offset.
// Since the tweens only queue an allocation, every animation frame passes through here.
void ModalSheetFrame::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int W = allocation.get_width();
  const int H = allocation.get_height();

  // Decided again at every allocation. The style follows in an idle: a
  // style change queues a resize, which must not happen inside this one.
  const ModalType type = _spec.modalTypeBuilder ? _spec.modalTypeBuilder(*this) : ModalType::dialog;
  if (!_typeKnown || type != _type) {
    _type = type;
    _typeKnown = true;
    if (type != _styledType || !_restyle.connected())
      _restyle = Glib::signal_idle().connect([this] {
        applyType();
        return false;
      });
  }
  if (!_card.get_visible()) return;

  int cardW = W;
  if (_type == ModalType::dialog) {
    // The window's width caps everything, then the minimum beats the maximum. With a range of 0 to
    // 560, a window of 1000 gives 560 and one of 400 gives 400.
    const double wanted = std::min<double>(W, std::max(_spec.minDialogWidth, std::min<double>(_spec.maxDialogWidth, W)));
    cardW = std::max(1, static_cast<int>(std::lround(wanted)));
  }
  int minCardW = 0, natCardW = 0;
  _card.get_preferred_width(minCardW, natCardW);
  // The card's own minimum wins even over the width just computed, as GTK widgets must not be
  // allocated less than they ask for.
  cardW = std::max(cardW, minCardW);
  int minH = 0, natH = 0;
  _card.get_preferred_height_for_width(cardW, minH, natH);
  // The lower bound is capped at hi because std::clamp requires lo <= hi. With H = 800 and a
  // maximum of 0.9, a page that wants 1000 gets 720 and scrolls.
  const double lo = _spec.minPageHeight * H, hi = _spec.maxPageHeight * H;
  int cardH = static_cast<int>(std::lround(std::clamp<double>(natH, std::min(lo, hi), hi)));
  cardH = std::max(cardH, minH);

  const double e = easeOutCubic(_progress);
  Gdk::Rectangle area;
  if (_type == ModalType::dialog) {
    // The resting place leaves out progress and drag, so releaseDrag measures against the full
    // height even during the entry.
    _resting = Gdk::Rectangle((W - cardW) / 2, (H - cardH) / 2, cardW, cardH);
    // At e = 0.875 the scale is 0.9875, so a card 560 wide is drawn 553 wide.
    const double s = 0.9 + 0.1 * e;
    int w = std::max(minCardW, static_cast<int>(std::lround(cardW * s)));
    int minHs = 0, natHs = 0;
    // Asked again for the scaled width, since narrower text may wrap onto more lines and need more
    // height.
    _card.get_preferred_height_for_width(w, minHs, natHs);
    int h = std::max(minHs, static_cast<int>(std::lround(cardH * s)));
    area = Gdk::Rectangle((W - w) / 2, (H - h) / 2, w, h);
    _card.set_opacity(e);
  } else {
    _resting = Gdk::Rectangle(0, H - cardH, W, cardH);
    // At progress 0 the sheet's top lies on the frame's bottom edge. With H = 800, cardH = 400 and
    // e = 0.875 it is at 450, and a drag of 50 moves it to 500.
    const int y = static_cast<int>(std::lround(H - cardH * e + _dragOffset));
    area = Gdk::Rectangle(0, y, W, cardH);
    _card.set_opacity(1.0);
  }
  _cardArea = area;
  // The frame has no window of its own, so the child's allocation needs the frame's origin added;
  // _cardArea stays relative to the frame.
  Gtk::Allocation child(allocation.get_x() + area.get_x(), allocation.get_y() + area.get_y(), area.get_width(),
                        area.get_height());
  _card.size_allocate(child);
}

// Removes the other type's class before adding its own, so the card never keeps both. Changing
// classes queues a resize, which is why on_size_allocate does not call this directly.
void ModalSheetFrame::applyType() {
  auto ctx = _card.get_style_context();
  const bool bottom = _type == ModalType::bottomSheet;
  if (bottom) {
    ctx->remove_class("dialog");
    ctx->add_class("bottom-sheet");
  } else {
    ctx->remove_class("bottom-sheet");
    ctx->add_class("dialog");
  }
  _handleBar.set_visible(bottom);
  _styledType = _type;
}

bool ModalSheetFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The barrier darkens as the page comes in.
  cr->set_source_rgba(0, 0, 0, kBarrierAlpha * easeOutCubic(_progress));
  // Painted before the base class draws the card, so the darkening lies behind it.
  cr->paint();
  return Gtk::Container::on_draw(cr);
}

void ModalSheetFrame::on_map() {
  Gtk::Container::on_map();
  if (!_typeKnown) {
    // Styled at once for the first frame; later switches go through the idle.
    _type = _spec.modalTypeBuilder ? _spec.modalTypeBuilder(*this) : ModalType::dialog;
    _typeKnown = true;
    applyType();
  }
  // The entry plays once; mapping the frame again does not restart it.
  if (!_started) {
    _started = true;
    _entering = true;
    runTween(_progress, _entry, 0, 1, kEntryMs, nullptr);
  }
}

// Starts a tween, replacing what the same slot held, including a done callback that has not run.
// The caller sets the matching active flag first, because onTick skips a tween whose flag is off.
// If the frame is unmapped or animations are off, the value jumps to its end and done runs before
// this returns.
void ModalSheetFrame::runTween(double& value, Tween& tween, double from, double to, int ms, std::function<void()> done) {
  tween = Tween{from, to, ms, 0, std::move(done)};
  value = from;
  if (!get_mapped() || !animationsEnabled(*this) || ms <= 0) {
    value = to;
    queue_allocate();
    queue_draw();
    // Moved to a local first, so a callback that starts a new tween in this slot does not
    // overwrite the function being run.
    auto d = std::move(tween.done);
    tween.done = nullptr;
    tween.ms = 0;
    if (d) d();
    return;
  }
  // Both tweens share one tick callback; a second tween joins the one already running.
  if (!_tick) _tick = add_tick_callback(sigc::mem_fun(*this, &ModalSheetFrame::onTick));
}

bool ModalSheetFrame::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  std::vector<std::function<void()>> finished;
  auto step = [&](double& value, Tween& t, bool& active) {
    if (!active || t.ms == 0) {
      active = false;
      return;
    }
    // The clock starts at the first tick, not in runTween, so a delay before the first frame does
    // not shorten the animation.
    if (!t.startUs) t.startUs = now;
    // Linear: 50 ms into 200 ms gives 0.25, so an offset going from 80 to 0 stands at 60.
    const double f = std::min(1.0, (now - t.startUs) / (t.ms * 1000.0));
    value = t.from + (t.to - t.from) * f;
    if (f >= 1.0) {
      active = false;
      t.ms = 0;
      if (t.done) finished.push_back(std::move(t.done));
      t.done = nullptr;
    }
  };
  step(_progress, _entry, _entering);
  step(_dragOffset, _spring, _springing);
  queue_allocate();
  queue_draw();
  // Kept in a local and settled before the callbacks run, so the return value reads nothing from
  // the frame after them.
  const bool more = _entering || _springing;
  if (!more) _tick = 0;
  // A finished tween may start another, which then gets a tick of its own.
  for (auto& f : finished) f();
  return more;
}

// Runs the entry tween backwards from the present progress, so closing halfway through the entry
// does not jump. Stopping the spring keeps the drag offset, and a dragged sheet leaves from where
// it is.
void ModalSheetFrame::animateOut(std::function<void()> finished) {
  _leaving = true;
  _dragging = false;
  _springing = false;
  _entering = true;
  runTween(_progress, _entry, _progress, 0, kExitMs, std::move(finished));
}

void ModalSheetFrame::onDragBegin(double x, double y) {
  const auto a = _cardArea;
  const bool onCard = x >= a.get_x() && y >= a.get_y() && x < a.get_x() + a.get_width() && y < a.get_y() + a.get_height();
  if (_type != ModalType::bottomSheet || _leaving || !onCard) {
    // Denying leaves the press to other handlers: dialogs do not drag, nor does a page on its way
    // out or a press beside the card.
    _drag->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  _dragging = true;
  // A spring still running would overwrite the offset that the drag sets.
  _springing = false;
  _samples.clear();
}

void ModalSheetFrame::onDragUpdate(double, double dy) {
  if (!_dragging) return;
  // Claimed only after more than 4 px, so a click with a slight tremble still reaches the button
  // under it.
  if (std::abs(dy) > 4) _drag->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
  _dragOffset = std::max(0.0, dy);
  const gint64 now = g_get_monotonic_time();
  _samples.emplace_back(now, _dragOffset);
  while (_samples.size() > 2 && now - _samples.front().first > kVelocityWindowUs) _samples.erase(_samples.begin());
  queue_allocate();
}

void ModalSheetFrame::onDragEnd(double, double dy) {
  if (!_dragging) return;
  _dragging = false;
  _dragOffset = std::max(0.0, dy);
  double velocity = 0;
  const gint64 now = g_get_monotonic_time();
  if (!_samples.empty()) {
    const auto& first = _samples.front();
    // Measured up to now, not to the last move, so resting before letting go lowers the speed. A
    // first sample 80 ms ago at 20 and a release at 90 give 70 / 0.08 = 875 px/s, which closes.
    const double dt = (now - first.first) / 1e6;
    if (dt > 0) velocity = (_dragOffset - first.second) / dt;
  }
  releaseDrag(_dragOffset, velocity);
}

void ModalSheetFrame::releaseDrag(double offset, double velocityDown) {
  _dragOffset = std::max(0.0, offset);
  if (dragReleaseCloses(_dragOffset, _resting.get_height(), velocityDown)) {
    if (_spec.onDragClose) {
      // The handler alone decides; the sheet goes back until it does.
      _springing = true;
      runTween(_dragOffset, _spring, _dragOffset, 0, kSpringMs, nullptr);
      // Called through a copy, because the handler may close the page and destroy _spec with the
      // frame.
      auto handler = _spec.onDragClose;
      handler();
      return;
    }
    if (_stack) _stack->close(_handle);
    return;
  }
  _springing = true;
  runTween(_dragOffset, _spring, _dragOffset, 0, kSpringMs, nullptr);
}

// ---------------------------------------------------------------------------

LayerHandle showModalSheet(LayerStack& stack, ModalSheetSpec spec) {
  Gtk::Widget* page = spec.builder ? spec.builder() : nullptr;
  // Both handlers are copied out before spec is moved into the frame.
  auto onTap = spec.onBarrierTap;
  auto onEscape = spec.onEscape ? spec.onEscape : onTap;
  auto* frame = Gtk::manage(new ModalSheetFrame(std::move(spec), page));
  LayerOptions options;
  options.barrier = true;
  options.dim = false;  // the frame darkens the barrier as it comes in
  options.card = &frame->card();
  options.onBarrierTap = onTap;
  options.onEscape = onEscape ? onEscape : [] {};
  options.animateOut = [frame](std::function<void()> finished) { frame->animateOut(std::move(finished)); };
  const LayerHandle handle = stack.open(frame, std::move(options));
  // The handle exists only once the layer is open, so it cannot be passed to the constructor.
  frame->attach(stack, handle);
  return handle;
}

// The cast also yields nullptr for a layer whose content is some other widget.
ModalSheetFrame* modalSheetFrame(LayerStack& stack, LayerHandle handle) {
  return dynamic_cast<ModalSheetFrame*>(stack.contentOf(handle));
}

}  // namespace quelt
