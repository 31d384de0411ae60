#pragma once
// A chip of the pager row that opens a small panel above itself: a layer
// over the whole window whose transparent area closes the panel when tapped,
// with the panel (220 wide, at most 160 high, scrolling) pinned by its
// lower-left corner to the chip's upper-left corner.

#include <gtkmm.h>

#include <functional>

#include "core/shell/layer_stack.h"

namespace quelt {

class ChipDropdownPanel : public Gtk::Button {
 public:
  // Builds the panel's content; `close` removes the panel, `refresh`
  // builds the content again in place.
  using PanelBuilder = std::function<Gtk::Widget*(std::function<void()> close, std::function<void()> refresh)>;

  explicit ChipDropdownPanel(PanelBuilder panelBuilder, int panelWidth = 220, int panelMaxHeight = 160);
  // What the chip shows inside its rounded box.
  void setChip(Gtk::Widget& chip);
  ~ChipDropdownPanel() override;

  bool isOpen() const;
  LayerHandle layer() const { return _layer; }
  // The panel's card while open (its place, for tests).
  Gtk::Widget* panel() { return _layer ? _card : nullptr; }
  Gtk::Widget* content() { return _content; }

  void _togglePanel();
  void _removePanel();
  void _refreshPanel();

 protected:
  void on_clicked() override;

 private:
  void place();
  void buildContent();
  LayerStack* stack() const;

  PanelBuilder _builder;
  int _width, _maxHeight;
  LayerHandle _layer = 0;
  LayerStack* _stack = nullptr;
  // The layer's widgets belong to the layer: they go when it closes.
  Gtk::Fixed* _area = nullptr;
  Gtk::Frame* _card = nullptr;
  Gtk::ScrolledWindow* _scroll = nullptr;
  Gtk::Widget* _content = nullptr;
  sigc::connection _stackResized, _chipMoved, _closed;
  // Cleared by GLib when the stack goes before the chip.
  GObject* _stackObject = nullptr;
  void forget();
};

}  // namespace quelt
