/*
 * Builds the widget that the host embeds and connects it to process-wide hooks: the current view
 * and layer stack, the loading view, the modal host and the UI binding. The constructor sets these
 * hooks, and the destructor clears the current view and layer stack. rootViewNew queues the
 * application's entry instead of calling it, so the host gets its widget back first.
 */
#include "core/shell/root_view.h"

#include "core/platform/main_loop.h"
#include "core/shell/ui_binding.h"
#include "core/style/app_theme.h"
#include "core/widget/alert_dialogs.h"
#include "core/widget/loading_overlay.h"

namespace quelt {
namespace {
RootView* g_current = nullptr;
}

std::shared_ptr<CoreProject> CoreProject::create() { return std::shared_ptr<CoreProject>(new CoreProject()); }

void CoreProject::setEntryArguments(std::vector<std::string> arguments) { _entryArguments = std::move(arguments); }

GtkWindow* PluginRegistrar::window() const {
  // Looked up at each call, because the view may join its window after the registrar was made. A
  // widget outside a window is its own toplevel, which the type check turns into nullptr.
  GtkWidget* top = _view ? gtk_widget_get_toplevel(_view) : nullptr;
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void PluginRegistrar::registerFacility(std::shared_ptr<Facility> facility) const {
  FacilityRegistry::instance().put(_name, std::move(facility));
}

RootView::RootView(std::shared_ptr<CoreProject> project)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _project(std::move(project)), _plugins(GTK_WIDGET(gobj())) {
  set_can_focus(true);
  get_style_context()->add_class(AppTheme::kRootClass);
  g_current = this;
  pack_start(_layers, Gtk::PACK_EXPAND_WIDGET);
  _layers.show();
  LayerStack::setCurrent(&_layers);
  auto* loading = new LoadingOverlay();
  _layers.setLoadingLayer(loading);
  Loading::setView(loading);
  setModalHost(std::make_shared<GtkModalHost>());
  UiBinding::instance().attachView(GTK_WIDGET(gobj()));
}

RootView::~RootView() {
  // A newer view may have replaced both globals, so an older one clears them only while they still
  // point at itself.
  if (g_current == this) g_current = nullptr;
  if (LayerStack::current() == &_layers) LayerStack::setCurrent(nullptr);
}

RootView* RootView::current() { return g_current; }

void RootView::setContent(Gtk::Widget* content) { _layers.setBasePage(content); }

void RootView::showMessage(const std::string& text) {
  auto* label = new Gtk::Label(text);
  label->set_line_wrap(true);
  label->set_selectable(true);
  label->set_margin_start(24);
  label->set_margin_end(24);
  setContent(label);
}

GtkWidget* rootViewNew(std::shared_ptr<CoreProject> project) {
  Gtk::Main::init_gtkmm_internals();
  // A managed widget starts out floating, so the container it is added to takes ownership.
  auto* view = Gtk::manage(new RootView(std::move(project)));
  // The entry runs from the loop, after the host has registered the
  // facilities and focused the view.
  postToMain([] { spawn(quelt::main(), "main"); });
  return GTK_WIDGET(view->gobj());
}

PluginRegistry& rootViewGetPluginRegistry(GtkWidget* view) {
  // The cast also gives null for a null pointer, so that throws as well.
  auto* rv = dynamic_cast<RootView*>(Glib::wrap(view));
  if (!rv) throw std::invalid_argument("not a root view");
  return rv->pluginRegistry();
}

}  // namespace quelt
