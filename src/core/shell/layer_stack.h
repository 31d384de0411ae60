#pragma once
// The window's layers: the page of "/main" at the bottom, then whatever floats
// above it (sheets, dialogs, confirmations, alerts, floating panels), then
// toasts, and the loading overlay on top of everything.
//
// A layer is opened and closed by its handle and its end is awaited on the
// main loop; nothing here runs a nested main loop. A layer with a barrier
// covers everything below it: a click on the barrier runs the caller's
// handler (it does not close the layer), and keyboard focus stays inside the
// topmost barrier layer until it closes.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/modal_host.h"
#include "core/platform/task.h"

namespace quelt {

// Stacking bands, bottom to top. Within a band the layer opened last is on top.
enum class LayerBand { modal, toast };

struct LayerOptions {
  LayerBand band = LayerBand::modal;
  // With a barrier the layer covers the whole stack and takes every click and
  // key meant for what lies below. Without one it takes only its own area.
  bool barrier = true;
  // The part of the layer that is not barrier (a dialog's card); clicks on it
  // are never barrier taps. Default: the content itself.
  Gtk::Widget* card = nullptr;
  // A click on the barrier (pressed and released outside the card).
  std::function<void()> onBarrierTap;
  // Escape while the focus is inside the layer.
  std::function<void()> onEscape;
  // Where a layer without barrier goes, from the stack's size and the
  // layer's natural size; default: by the content's halign and valign.
  std::function<Gdk::Rectangle(int stackWidth, int stackHeight, int naturalWidth, int naturalHeight)> place;
  // The barrier dims what lies below (sheets paint their own dimming).
  bool dim = true;
  // Plays the layer out after it has closed; `finished` removes it. While it
  // plays the layer takes no input. Default: removed at once.
  std::function<void(std::function<void()> finished)> animateOut;
};

class LayerStack : public Gtk::Overlay {
 public:
  LayerStack();
  ~LayerStack() override;

  // The stack of the root view, or nullptr (headless tests).
  static LayerStack* current();
  static void setCurrent(LayerStack* stack);

  // Replaces the page at the bottom; the stack takes the widget.
  void setBasePage(Gtk::Widget* page);
  Gtk::Widget* basePage() const { return _base; }

  // The loading overlay: above every layer, placed by the stack, never
  // closed. The stack takes the widget.
  void setLoadingLayer(Gtk::Widget* overlay);
  Gtk::Widget* loadingLayer() const { return _loading; }

  // Opens a layer above the others of its band; the stack takes the content.
  LayerHandle open(Gtk::Widget* content, LayerOptions options = {});
  // Closes that layer with the result; false when it is not open.
  bool close(LayerHandle handle, std::string result = {});
  bool isOpen(LayerHandle handle) const;
  // Completes with the result when the layer closes (at once for a handle
  // that is not open: with an empty result).
  Completion<std::string> closed(LayerHandle handle) const;
  // The open layers, bottom to top.
  std::vector<LayerHandle> openLayers() const;
  // The layer whose content holds the widget, 0 when none (a close button
  // closes the layer it sits in, whatever lies above it).
  LayerHandle layerOf(const Gtk::Widget& widget) const;
  // What the layer shows (its content), nullptr when not open.
  Gtk::Widget* contentOf(LayerHandle handle) const;
  // The outermost widget of the layer (the barrier, for a barrier layer).
  Gtk::Widget* rootOf(LayerHandle handle) const;

  // After a layer closed (its result has been given).
  sigc::signal<void(LayerHandle)>& signalClosed() { return _closedSignal; }

 protected:
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  class Root;
  struct Layer;

  Layer* find(LayerHandle handle) const;
  Layer* topBarrier() const;
  void restack();
  void finishClose(Root* root);
  void reap();
  bool placeChild(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  void focusInto(Layer& layer);
  // Moves the focus on to a control inside the layer; when the layer has none
  // it holds the focus itself. False at the end of the chain.
  bool moveFocusInside(Gtk::Widget& root, Gtk::DirectionType direction);

  Gtk::Widget* _base = nullptr;
  Gtk::Widget* _loading = nullptr;
  std::vector<std::unique_ptr<Layer>> _layers;  // open, bottom to top
  std::vector<std::unique_ptr<Root>> _leaving;  // closed, playing out
  std::vector<std::unique_ptr<Root>> _dead;     // to destroy at idle
  LayerHandle _next = 1;
  sigc::signal<void(LayerHandle)> _closedSignal;
  sigc::connection _reap;
};

}  // namespace quelt
