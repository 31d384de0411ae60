/*
 * A button that opens a panel in a layer of the window's stack and closes it on a second click, a
 * tap outside, Escape or a call from the content. While the panel is open the chip keeps plain
 * pointers to the layer's widgets, and forget drops them together with the signal connections. A
 * new allocation of the chip or the stack places the panel again.
 */
#include "core/mvvm/pc_home/widgets/chip_dropdown_panel.h"

#include <algorithm>

#include "core/style/app_colors.h"

namespace quelt {

namespace {
constexpr const char* kCss = R"css(
.quelt-dropdown-chip, .quelt-dropdown-chip:hover {
  border: 1px solid @quelt_primary;
  border-radius: 8px;
  padding: 2px 10px;
  background-image: none;
  background-color: transparent;
  box-shadow: none;
}
.quelt-dropdown-panel {
  background-color: @quelt_surface;
  border: 1px solid @quelt_primary;
  border-radius: 6px;
  box-shadow: 0 2px 6px alpha(black, 0.3);
}
)css";
}  // namespace

ChipDropdownPanel::ChipDropdownPanel(PanelBuilder panelBuilder, int panelWidth, int panelMaxHeight)
    : _builder(std::move(panelBuilder)), _width(panelWidth), _maxHeight(panelMaxHeight) {
  installAppStyle(kCss);
  get_style_context()->add_class("quelt-dropdown-chip");
}

void ChipDropdownPanel::setChip(Gtk::Widget& chip) {
  // A button holds a single child, so the old one has to leave first.
  if (get_child()) remove();
  add(chip);
}

// The layer's callbacks capture this chip, so an open panel must not outlast it.
ChipDropdownPanel::~ChipDropdownPanel() { _removePanel(); }

LayerStack* ChipDropdownPanel::stack() const {
  for (Gtk::Widget* w = const_cast<ChipDropdownPanel*>(this)->get_parent(); w; w = w->get_parent())
    if (auto* s = dynamic_cast<LayerStack*>(w)) return s;
  return LayerStack::current();
}

// The order matters: _stack is not cleared when the stack dies, so the weak pointer is tested
// before _stack is used.
bool ChipDropdownPanel::isOpen() const { return _layer && _stackObject && _stack->isOpen(_layer); }

void ChipDropdownPanel::on_clicked() {
  Gtk::Button::on_clicked();
  _togglePanel();
}

void ChipDropdownPanel::_togglePanel() {
  if (isOpen()) {
    _removePanel();
    return;
  }
  _stack = stack();
  if (!_stack) return;
  _area = Gtk::manage(new Gtk::Fixed());
  _area->set_halign(Gtk::ALIGN_FILL);
  _area->set_valign(Gtk::ALIGN_FILL);
  _card = Gtk::manage(new Gtk::Frame());
  _card->get_style_context()->add_class("quelt-dropdown-panel");
  _card->set_shadow_type(Gtk::SHADOW_NONE);
  _scroll = Gtk::manage(new Gtk::ScrolledWindow());
  _scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll->set_propagate_natural_height(true);
  // Two pixels less than the card leave room for its 1px border on both sides: a maximum of 160
  // gives 158 for the content.
  _scroll->set_max_content_height(_maxHeight - 2);
  _scroll->set_size_request(_width - 2, -1);
  _card->add(*_scroll);
  _area->put(*_card, 0, 0);
  buildContent();
  LayerOptions options;
  options.dim = false;
  options.card = _card;
  options.onBarrierTap = [this] { _removePanel(); };
  options.onEscape = [this] { _removePanel(); };
  _layer = _stack->open(_area, std::move(options));
  if (auto* root = _stack->rootOf(_layer)) root->get_accessible()->set_name("Dismiss");
  // The signal covers all layers of the stack, hence the comparison. _removePanel disconnects this
  // handler before it closes the layer, so its own closings do not come through here.
  _closed = _stack->signalClosed().connect([this](LayerHandle h) {
    if (h == _layer) forget();  // closed from outside, by its handle
  });
  _stackObject = G_OBJECT(_stack->gobj());
  // GLib now holds the address of this member, so forget has to unregister it before the chip's
  // memory goes.
  g_object_add_weak_pointer(_stackObject, reinterpret_cast<gpointer*>(&_stackObject));
  _stackResized = _stack->signal_size_allocate().connect([this](Gtk::Allocation&) { place(); });
  _chipMoved = signal_size_allocate().connect([this](Gtk::Allocation&) { place(); });
  place();
}

// Lets go of the layer without closing it. The weak pointer is unregistered only while the stack
// lives; once GLib has nulled it there is nothing left to remove.
void ChipDropdownPanel::forget() {
  _layer = 0;
  _area = nullptr;
  _card = nullptr;
  _scroll = nullptr;
  _content = nullptr;
  _stackResized.disconnect();
  _chipMoved.disconnect();
  _closed.disconnect();
  if (_stackObject) g_object_remove_weak_pointer(_stackObject, reinterpret_cast<gpointer*>(&_stackObject));
  _stackObject = nullptr;
}

void ChipDropdownPanel::place() {
  if (!_area || !_stack || !_card) return;
  int x = 0, y = 0;
  if (!translate_coordinates(*_stack, 0, 0, x, y)) return;
  int minH = 0, natH = 0;
  _card->get_preferred_height_for_width(_width, minH, natH);
  const int h = std::min(natH, _maxHeight);
  _card->set_size_request(_width, h);
  // For a chip at 40,600 and a card 160 high, the card goes to 40,440. With the chip at height 100
  // the result would be -60, so it stops at 0 and the card overlaps the chip.
  _area->move(*_card, std::max(0, x), std::max(0, y - h));
}

void ChipDropdownPanel::_removePanel() {
  if (!_layer) return;
  const LayerHandle layer = _layer;
  LayerStack* stack = _stackObject ? _stack : nullptr;
  // The handle and stack are copied out first, because forget resets them. Closing last means that
  // a further call from within the close finds no layer and returns.
  forget();
  if (stack) stack->close(layer);
}

void ChipDropdownPanel::_refreshPanel() {
  // A refresh queued for the next turn may arrive after the panel has closed.
  if (_layer) buildContent();
}

void ChipDropdownPanel::buildContent() {
  if (!_builder || !_scroll) return;
  if (_scroll->get_child()) _scroll->remove();
  _content = nullptr;
  // The refresh handed out runs at the next turn: it is called from inside
  // the content it replaces.
  Gtk::Widget* content = _builder([this] { _removePanel(); },
                                  [this] {
                                    Glib::signal_idle().connect_once(
                                        sigc::track_obj([this] { _refreshPanel(); }, *this));
                                  });
  if (!content) return;
  _content = Gtk::manage(content);
  _scroll->add(*_content);
  _card->show_all();
  place();
}

}  // namespace quelt
