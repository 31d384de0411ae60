#include "core/i18n/text_binding.h"

#include <functional>

namespace quelt {
namespace {

// Runs apply now and at every change of language. The connection goes with
// the widget (tracked), and is replaced when the same part is bound again.
void bindPart(Gtk::Widget& widget, const char* part, std::function<void()> apply) {
  apply();
  auto* conn = new sigc::connection(
      I18n::instance().signalLanguageChanged().connect(sigc::track_obj(std::move(apply), widget)));
  // The data key is the part's name; setting it again frees (and so
  // disconnects) the earlier binding.
  g_object_set_data_full(G_OBJECT(widget.gobj()), part, conn, +[](gpointer p) {
    auto* c = static_cast<sigc::connection*>(p);
    c->disconnect();
    delete c;
  });
}

}  // namespace

void bindLabel(Gtk::Label& label, const std::string& key, const TextParams& params) {
  bindPart(label, "quelt-text-label", [&label, key, params] { label.set_text(tr(key, params)); });
}

void bindButtonLabel(Gtk::Button& button, const std::string& key) {
  bindPart(button, "quelt-text-button", [&button, key] { button.set_label(tr(key)); });
}

void bindTooltip(Gtk::Widget& widget, const std::string& key) {
  bindPart(widget, "quelt-text-tooltip", [&widget, key] { widget.set_tooltip_text(tr(key)); });
}

void bindPlaceholder(Gtk::Entry& entry, const std::string& key) {
  bindPart(entry, "quelt-text-placeholder", [&entry, key] { entry.set_placeholder_text(tr(key)); });
}

void bindAccessibleName(Gtk::Widget& widget, const std::string& key) {
  bindPart(widget, "quelt-text-accessible", [&widget, key] {
    if (auto* atk = gtk_widget_get_accessible(widget.gobj())) atk_object_set_name(atk, tr(key).c_str());
  });
}

void setAccessible(Gtk::Widget& widget, const std::string& name, AtkRole role) {
  AtkObject* atk = gtk_widget_get_accessible(widget.gobj());
  if (!atk) return;
  atk_object_set_name(atk, name.c_str());
  atk_object_set_role(atk, role);
}

}  // namespace quelt
