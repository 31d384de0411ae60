#include "core/shell/layer_stack.h"

#include <algorithm>

#include "core/widget/widget_style.h"

namespace quelt {
namespace {
LayerStack* g_current = nullptr;

void passThrough(GdkWindow* window) {
  gdk_window_set_pass_through(window, TRUE);
  for (GList* c = gdk_window_peek_children(window); c; c = c->next) passThrough(GDK_WINDOW(c->data));
}
}  // namespace

struct LayerStack::Layer {
  LayerHandle handle = 0;
  LayerOptions options;
  std::unique_ptr<Root> root;
  Gtk::Widget* content = nullptr;
  Completion<std::string> done;
  // The widget that had the focus when the layer opened; back there when it
  // closes, if it still exists.
  GtkWidget* previousFocus = nullptr;

  void rememberFocus(GtkWidget* w) {
    forgetFocus();
    previousFocus = w;
    if (w) g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&previousFocus));
  }
  void forgetFocus() {
    if (previousFocus) g_object_remove_weak_pointer(G_OBJECT(previousFocus), reinterpret_cast<gpointer*>(&previousFocus));
    previousFocus = nullptr;
  }
  ~Layer();
};

// The outermost widget of a layer. With a barrier it covers the whole stack
// and eats every click, scroll and key that reaches it; the layer's handlers
// are looked up by handle at each event, so a closed layer does nothing.
class LayerStack::Root : public Gtk::EventBox {
 public:
  Root(LayerStack& stack, LayerHandle handle, bool barrier, std::uint64_t order)
      : _stack(stack), _handle(handle), _barrier(barrier), _order(order) {
    get_style_context()->add_class("layer");
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
               Gdk::KEY_PRESS_MASK);
  }

  LayerHandle handle() const { return _handle; }
  bool barrier() const { return _barrier; }
  std::uint64_t order() const { return _order; }
  LayerBand band = LayerBand::modal;
  std::function<Gdk::Rectangle(int, int, int, int)> place;

 protected:
  bool on_button_press_event(GdkEventButton* event) override {
    if (!_barrier) return false;
    _pressOutside = event->window == get_window()->gobj() && event->type == GDK_BUTTON_PRESS &&
                    !inCard(event->x, event->y);
    return true;
  }

  bool on_button_release_event(GdkEventButton* event) override {
    if (!_barrier) return false;
    const bool tap = _pressOutside && event->window == get_window()->gobj() && !inCard(event->x, event->y);
    _pressOutside = false;
    if (tap) {
      if (Layer* layer = _stack.find(_handle); layer && layer->options.onBarrierTap) {
        auto handler = layer->options.onBarrierTap;  // the handler may close the layer
        handler();
      }
    }
    return true;
  }

  bool on_scroll_event(GdkEventScroll*) override { return _barrier; }

  bool on_key_press_event(GdkEventKey* event) override {
    if (Gtk::EventBox::on_key_press_event(event)) return true;
    if (event->keyval != GDK_KEY_Escape) return false;
    Layer* layer = _stack.find(_handle);
    if (!layer || !layer->options.onEscape) return _barrier;
    auto handler = layer->options.onEscape;
    handler();
    return true;
  }

 private:
  bool inCard(double x, double y) {
    Layer* layer = _stack.find(_handle);
    Gtk::Widget* card = layer ? (layer->options.card ? layer->options.card : layer->content) : nullptr;
    if (!card || !card->get_visible()) return false;
    int cx = 0, cy = 0;
    if (!card->translate_coordinates(*this, 0, 0, cx, cy)) return false;
    const auto a = card->get_allocation();
    return x >= cx && y >= cy && x < cx + a.get_width() && y < cy + a.get_height();
  }

  LayerStack& _stack;
  LayerHandle _handle;
  bool _barrier;
  std::uint64_t _order;
  bool _pressOutside = false;
};

LayerStack::Layer::~Layer() { forgetFocus(); }

LayerStack::LayerStack() {
  ensureWidgetStyle();
  get_style_context()->add_class("layer-stack");
  // Through the C signal: gtkmm's wrapper hands the handler a copy of the
  // rectangle, so a placement made there would be lost.
  g_signal_connect(gobj(), "get-child-position",
                   G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self) -> gboolean {
                     Gdk::Rectangle placed;
                     if (!static_cast<LayerStack*>(self)->placeChild(Glib::wrap(child), placed)) return FALSE;
                     *out = *placed.gobj();
                     return TRUE;
                   }),
                   this);
}

LayerStack::~LayerStack() {
  if (g_current == this) g_current = nullptr;
  _reap.disconnect();
  // Every waiter hears that its layer is gone.
  for (auto& layer : _layers) layer->done.complete(std::string{});
}

LayerStack* LayerStack::current() { return g_current; }
void LayerStack::setCurrent(LayerStack* stack) { g_current = stack; }

void LayerStack::setBasePage(Gtk::Widget* page) {
  if (page && page == _base) return;
  if (_base) {
    Gtk::Widget* old = _base;
    remove();
    // gtkmm leaves a removed widget alive, managed or not; the stack owns its
    // page, so the old one goes, at idle, since the call may come from one
    // of its own handlers.
    Glib::signal_idle().connect_once([old] { delete old; });
  }
  _base = page;
  if (!page) return;
  add(*Gtk::manage(page));
  page->show_all();
}

void LayerStack::setLoadingLayer(Gtk::Widget* overlay) {
  if (_loading) Gtk::Container::remove(*_loading);
  _loading = overlay;
  if (!overlay) return;
  add_overlay(*Gtk::manage(overlay));
  restack();
}

LayerHandle LayerStack::open(Gtk::Widget* content, LayerOptions options) {
  auto layer = std::make_unique<Layer>();
  layer->handle = _next++;
  layer->content = Gtk::manage(content);
  layer->options = std::move(options);
  layer->root = std::make_unique<Root>(*this, layer->handle, layer->options.barrier, layer->handle);
  Root& root = *layer->root;
  root.band = layer->options.band;
  root.place = layer->options.place;
  if (layer->options.barrier) {
    root.set_halign(Gtk::ALIGN_FILL);
    root.set_valign(Gtk::ALIGN_FILL);
    root.get_style_context()->add_class("layer-barrier");
    if (layer->options.dim) root.get_style_context()->add_class("layer-dim");
  } else {
    root.set_visible_window(false);
    root.set_halign(content->get_halign());
    root.set_valign(content->get_valign());
  }
  root.add(*layer->content);

  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (Gtk::Widget* focus = window->get_focus()) layer->rememberFocus(GTK_WIDGET(focus->gobj()));
  }

  const LayerHandle handle = layer->handle;
  _layers.push_back(std::move(layer));
  add_overlay(root);
  restack();
  root.show_all();
  if (_layers.back()->options.barrier) focusInto(*_layers.back());
  return handle;
}

void LayerStack::focusInto(Layer& layer) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // A control of the layer that took the focus as it was shown (a form's
  // first field) keeps it: moving on from it would skip it.
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (focus && focus != layer.root.get() && focus->is_ancestor(*layer.root)) return;
  moveFocusInside(*layer.root, Gtk::DIR_TAB_FORWARD);
  if (!window || window->get_focus() != layer.root.get()) return;
  // Nothing inside took the focus (not laid out yet, say): the layer holds it
  // itself, so no key reaches the page below, and hands it to its first
  // control once it has been laid out.
  const LayerHandle handle = layer.handle;
  Glib::signal_idle().connect_once(
      [this, handle] {
        Layer* l = find(handle);
        auto* w = dynamic_cast<Gtk::Window*>(get_toplevel());
        if (l && w && w->get_focus() == l->root.get()) moveFocusInside(*l->root, Gtk::DIR_TAB_FORWARD);
      },
      Glib::PRIORITY_LOW);
}

bool LayerStack::moveFocusInside(Gtk::Widget& root, Gtk::DirectionType direction) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool inside = focus && focus != &root && focus->is_ancestor(root);
  // A root that can take the focus never passes it on to its children: it
  // may take it only while none of them can.
  root.set_can_focus(false);
  if (root.child_focus(direction)) return true;
  if (inside) return false;  // past the last control: the window wraps around
  root.set_can_focus(true);
  if (root.has_focus()) return false;
  root.grab_focus();
  return true;
}

bool LayerStack::close(LayerHandle handle, std::string result) {
  auto it = std::find_if(_layers.begin(), _layers.end(), [&](const auto& l) { return l->handle == handle; });
  if (it == _layers.end()) return false;
  std::unique_ptr<Layer> layer = std::move(*it);
  _layers.erase(it);

  // The focus goes back where it was before the layer opened, unless a layer
  // above took it meanwhile.
  Root* root = layer->root.get();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool focusInside = !focus || focus == root || focus->is_ancestor(*root);
  if (focusInside) {
    Layer* top = topBarrier();
    GtkWidget* back = layer->previousFocus;
    const bool backUsable = back && gtk_widget_is_drawable(back) && gtk_widget_is_sensitive(back) &&
                            (!top || gtk_widget_is_ancestor(back, GTK_WIDGET(top->root->gobj())));
    if (backUsable)
      gtk_widget_grab_focus(back);
    else if (top)
      focusInto(*top);
    else if (window)
      window->unset_focus();
  }

  auto animateOut = layer->options.animateOut;
  auto done = layer->done;
  std::unique_ptr<Root> owned = std::move(layer->root);
  layer.reset();
  if (animateOut) {
    // It plays out under the pointer without taking a click: every window of
    // it lets input through to what lies below.
    set_overlay_pass_through(*owned, true);
    if (auto window = owned->get_window()) passThrough(window->gobj());
    _leaving.push_back(std::move(owned));
    animateOut([this, root] { finishClose(root); });
  } else {
    owned->hide();
    _dead.push_back(std::move(owned));
    if (!_reap.connected()) _reap = Glib::signal_idle().connect([this] { reap(); return false; });
  }
  done.complete(std::move(result));
  _closedSignal.emit(handle);
  return true;
}

void LayerStack::finishClose(Root* root) {
  auto it = std::find_if(_leaving.begin(), _leaving.end(), [&](const auto& r) { return r.get() == root; });
  if (it == _leaving.end()) return;
  (*it)->hide();
  _dead.push_back(std::move(*it));
  _leaving.erase(it);
  if (!_reap.connected()) _reap = Glib::signal_idle().connect([this] { reap(); return false; });
}

void LayerStack::reap() {
  // Destroyed here, never inside the handler of one of their own widgets.
  auto dead = std::move(_dead);
  _dead.clear();
  for (auto& root : dead) Gtk::Container::remove(*root);
}

bool LayerStack::isOpen(LayerHandle handle) const { return find(handle) != nullptr; }

Completion<std::string> LayerStack::closed(LayerHandle handle) const {
  if (Layer* layer = find(handle)) return layer->done;
  Completion<std::string> gone;
  gone.complete(std::string{});
  return gone;
}

std::vector<LayerHandle> LayerStack::openLayers() const {
  std::vector<LayerHandle> out;
  for (const auto& l : _layers) out.push_back(l->handle);
  std::stable_sort(out.begin(), out.end(), [this](LayerHandle a, LayerHandle b) {
    return find(a)->options.band < find(b)->options.band;
  });
  return out;
}

LayerHandle LayerStack::layerOf(const Gtk::Widget& widget) const {
  for (const auto& l : _layers)
    if (&widget == l->root.get() || widget.is_ancestor(*l->root)) return l->handle;
  return 0;
}

Gtk::Widget* LayerStack::contentOf(LayerHandle handle) const {
  Layer* layer = find(handle);
  return layer ? layer->content : nullptr;
}

Gtk::Widget* LayerStack::rootOf(LayerHandle handle) const {
  Layer* layer = find(handle);
  return layer ? layer->root.get() : nullptr;
}

LayerStack::Layer* LayerStack::find(LayerHandle handle) const {
  for (const auto& l : _layers)
    if (l->handle == handle) return l.get();
  return nullptr;
}

LayerStack::Layer* LayerStack::topBarrier() const {
  Layer* top = nullptr;
  for (const auto& l : _layers)
    if (l->options.barrier && (!top || l->options.band >= top->options.band)) top = l.get();
  return top;
}

void LayerStack::restack() {
  // Bands bottom to top, opening order inside a band; layers that play out
  // keep their place; the loading overlay last.
  std::vector<Root*> order;
  for (const auto& l : _layers) order.push_back(l->root.get());
  for (const auto& r : _leaving) order.push_back(r.get());
  std::stable_sort(order.begin(), order.end(), [](Root* a, Root* b) {
    if (a->band != b->band) return a->band < b->band;
    return a->order() < b->order();
  });
  int position = 0;
  for (Root* r : order) reorder_overlay(*r, position++);
  if (_loading) reorder_overlay(*_loading, position);
}

bool LayerStack::placeChild(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  auto* root = dynamic_cast<Root*>(widget);
  if (!root || !root->place) return false;
  int minW = 0, natW = 0, minH = 0, natH = 0;
  root->get_preferred_width(minW, natW);
  root->get_preferred_height_for_width(natW, minH, natH);
  const auto a = get_allocation();
  allocation = root->place(a.get_width(), a.get_height(), natW, natH);
  return true;
}

bool LayerStack::on_focus(Gtk::DirectionType direction) {
  // Tab stays inside the topmost barrier layer; at its end the window wraps
  // back into it.
  if (Layer* top = topBarrier()) return moveFocusInside(*top->root, direction);
  return Gtk::Overlay::on_focus(direction);
}

}  // namespace quelt
