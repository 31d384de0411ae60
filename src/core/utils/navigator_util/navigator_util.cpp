/*
 * Shows a page as a layer that slides over the window and back out. push() wraps the page in a
 * frame and opens it on the layer stack; the frame starts its slide when first mapped, and closing
 * the layer runs the same slide backwards before the stack is told it is finished. Progress runs
 * linearly from 0 to 1, and easing is applied when the offset is computed for layout and drawing.
 */
#include "core/utils/navigator_util/navigator_util.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/extensions/layout_boxes.h"
#include "core/widget/widget_style.h"

namespace quelt {
namespace {

double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1 - t;
  return 1 - u * u * u;
}

// Holds a pushed page, full size, offset to the right while it slides.
class RouteFrame : public SingleChildBox {
 public:
  RouteFrame() {
    get_style_context()->add_class("route-page");
    set_hexpand(true);
    set_vexpand(true);
  }

  double progress() const { return _progress; }

  // Starts from the current progress, so a page closed halfway in turns back without a jump. A
  // zero _startUs makes the next tick take its own frame time as the beginning.
  void slide(double to, std::function<void()> done) {
    _from = _progress;
    _to = to;
    _startUs = 0;
    _done = std::move(done);
    auto settings = Gtk::Settings::get_for_screen(get_screen());
    // An unmapped widget gets no frame ticks, so the slide jumps to its end here and done still
    // runs.
    if (!get_mapped() || !settings || !settings->property_gtk_enable_animations().get_value()) {
      finish();
      return;
    }
    // A callback that is already running is kept; it picks up the new range by itself.
    if (!_tick) _tick = add_tick_callback(sigc::mem_fun(*this, &RouteFrame::tick));
  }

  ~RouteFrame() override {
    if (_tick && GTK_IS_WIDGET(gobj())) remove_tick_callback(_tick);
  }

 protected:
  void on_map() override {
    SingleChildBox::on_map();
    // Mapping can happen again after a hide; the slide in belongs to the first time.
    if (!_started) {
      _started = true;
      slide(1.0, nullptr);
    }
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    if (!_child || !_child->get_visible()) return;
    // At width 800 and progress 0.5 the eased value is 0.875, which leaves the page 100 pixels to
    // the right.
    const int offset = static_cast<int>(std::lround(allocation.get_width() * (1.0 - easeOutCubic(_progress))));
    Gtk::Allocation a = allocation;
    a.set_x(allocation.get_x() + offset);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    _child->get_preferred_width(minW, natW);
    a.set_width(std::max(a.get_width(), minW));
    _child->get_preferred_height_for_width(a.get_width(), minH, natH);
    a.set_height(std::max(a.get_height(), minH));
    _child->size_allocate(a);
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Opaque where the page is, so the page below does not show through.
    const double x = get_allocated_width() * (1.0 - easeOutCubic(_progress));
    auto ctx = get_style_context();
    ctx->render_background(cr, x, 0, get_allocated_width() - x, get_allocated_height());
    return SingleChildBox::on_draw(cr);
  }

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!_startUs) _startUs = now;
    // Frame times are in microseconds: 150000 after the start gives t = 0.5.
    const double t = std::min(1.0, (now - _startUs) / (NavigatorUtil::kSlideMs * 1000.0));
    _progress = _from + (_to - _from) * t;
    queue_allocate();
    queue_draw();
    if (t < 1.0) return true;
    // Cleared before finish(), because returning false removes this callback and done may start
    // another slide, which must register its own.
    _tick = 0;
    finish();
    return false;
  }

  void finish() {
    _progress = _to;
    queue_allocate();
    queue_draw();
    // Moved out before the call, since done may start a new slide or lead to the frame's end; no
    // member is touched after it.
    auto done = std::move(_done);
    _done = nullptr;
    if (done) done();
  }

  double _progress = 0, _from = 0, _to = 1;
  gint64 _startUs = 0;
  guint _tick = 0;
  bool _started = false;
  std::function<void()> _done;
};

}  // namespace

LayerHandle NavigatorUtil::push(Gtk::Widget* page) {
  LayerStack* stack = LayerStack::current();
  if (!stack) {
    // push() takes over the page in this case too, so the caller must not use it after a 0.
    delete page;
    return 0;
  }
  return push(*stack, page);
}

LayerHandle NavigatorUtil::push(LayerStack& stack, Gtk::Widget* page) {
  ensureWidgetStyle();
  auto* frame = Gtk::manage(new RouteFrame());
  frame->add(*Gtk::manage(page));
  LayerOptions options;
  options.barrier = true;
  options.dim = false;
  options.animateOut = [frame](std::function<void()> finished) { frame->slide(0.0, std::move(finished)); };
  return stack.open(frame, std::move(options));
}

bool NavigatorUtil::pop(const Gtk::Widget& insidePage) {
  // Walks up to the nearest stack. The RouteFrame test then leaves layers opened by other code,
  // such as a dialog, alone.
  for (const Gtk::Widget* w = insidePage.get_parent(); w; w = w->get_parent()) {
    if (auto* stack = dynamic_cast<const LayerStack*>(w)) {
      auto* s = const_cast<LayerStack*>(stack);
      const LayerHandle h = s->layerOf(insidePage);
      if (!h || !dynamic_cast<RouteFrame*>(s->contentOf(h))) return false;
      return s->close(h);
    }
  }
  return false;
}

double NavigatorUtil::slideProgress(LayerStack& stack, LayerHandle handle) {
  auto* frame = dynamic_cast<RouteFrame*>(stack.contentOf(handle));
  return frame ? frame->progress() : -1;
}

}  // namespace quelt
