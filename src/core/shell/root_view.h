#pragma once
// The root view: the one widget that the host puts into its window. The
// application shows its pages inside it.

#include <gtkmm.h>

#include <memory>
#include <string>

#include "core/main.h"
#include "core/shell/layer_stack.h"

namespace quelt {

// Gives plugins the view and its window (the engine context of native
// extensions).
class ViewContext final : public Facility {
 public:
  explicit ViewContext(GtkWidget* view) : _view(view) {}
  GtkWidget* view() const { return _view; }

 private:
  GtkWidget* _view;
};

class RootView : public Gtk::Box {
 public:
  explicit RootView(std::shared_ptr<CoreProject> project);
  ~RootView() override;

  // The view the host created, or nullptr (headless tests, after the window
  // is gone).
  static RootView* current();

  // Replaces the page at the bottom of the layer stack ("/main"); the view
  // takes the widget.
  void setContent(Gtk::Widget* content);
  // The window's layers: the page, then sheets, dialogs, toasts, loading.
  LayerStack& layers() { return _layers; }
  // A short message in place of the pages (start-up failed).
  void showMessage(const std::string& text);

  const CoreProject& project() const { return *_project; }
  PluginRegistry& pluginRegistry() { return _plugins; }

 private:
  std::shared_ptr<CoreProject> _project;
  PluginRegistry _plugins;
  LayerStack _layers;
};

}  // namespace quelt
