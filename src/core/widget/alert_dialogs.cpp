/*
 * Builds alert and confirmation cards as modal layers and turns the string a layer closes with
 * into a completion the caller can await. A card is assembled first, its buttons are wired to a
 * shared handle, and only then is the layer opened and the handle filled in. Buttons and Escape
 * close the layer with "ok" or "cancel"; small detached coroutines wait for that string and
 * complete the caller's result.
 */
#include "core/widget/alert_dialogs.h"

#include "core/widget/modal_sheet.h"
#include "core/widget/widget_style.h"

namespace quelt {
namespace {

struct CardParts {
  Gtk::Box* actions = nullptr;
};

// The card and its children are managed widgets, so the container they are packed into owns them.
// The action row is returned empty through parts, for the caller to fill with buttons.
Gtk::Widget* buildCard(const std::string& title, const std::string& message, CardParts& parts) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  box->get_style_context()->add_class("alert-card");
  if (!title.empty()) {
    auto* t = Gtk::manage(new Gtk::Label(title));
    t->get_style_context()->add_class("alert-title");
    t->set_halign(Gtk::ALIGN_START);
    t->set_line_wrap(true);
    t->set_xalign(0);
    box->pack_start(*t, Gtk::PACK_SHRINK);
  }
  auto* m = Gtk::manage(new Gtk::Label(message));
  m->get_style_context()->add_class("alert-message");
  m->set_halign(Gtk::ALIGN_START);
  m->set_xalign(0);
  m->set_line_wrap(true);
  // Breaks inside a word when it is wider than the card, so a long unbroken string cannot force
  // the card wider.
  m->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  m->set_selectable(false);
  box->pack_start(*m, Gtk::PACK_SHRINK);
  parts.actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  parts.actions->set_halign(Gtk::ALIGN_END);
  box->pack_start(*parts.actions, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Button* actionButton(const std::string& text, const char* styleClass) {
  auto* b = Gtk::manage(new Gtk::Button(text));
  b->get_style_context()->add_class("flat");
  b->get_style_context()->add_class("alert-action");
  if (styleClass) b->get_style_context()->add_class(styleClass);
  return b;
}

// self must be the same pointer the button handlers captured: it holds 0 until the layer exists,
// and this function stores the real handle there. escapeResult is kept as a bare pointer by the
// key handler, so it must outlive the layer, as a string literal does.
LayerHandle openCard(LayerStack& stack, Gtk::Widget* card, const std::string& name,
                     std::shared_ptr<LayerHandle> self, const char* escapeResult) {
  ModalSheetSpec spec;
  spec.minDialogWidth = 280;
  spec.maxDialogWidth = 400;
  spec.builder = [card] { return card; };
  spec.modalTypeBuilder = [](const Gtk::Widget&) { return ModalType::dialog; };
  spec.accessibleName = name;
  const LayerHandle handle = showModalSheet(stack, std::move(spec));  // a barrier tap does nothing
  LayerStack* s = &stack;
  *self = handle;
  // Escape answers like the card's dismissing button.
  if (Gtk::Widget* root = stack.rootOf(handle))
    root->signal_key_press_event().connect(
        [s, self, escapeResult](GdkEventKey* e) {
          if (e->keyval != GDK_KEY_Escape) return false;
          s->close(*self, escapeResult);
          return true;
        },
        false);
  return handle;
}

// The completions are taken by value so they live in the coroutine frame after the caller has
// returned. The closing string is dropped, so any way of closing completes an alert.
detail::Detached forwardDone(Completion<std::string> closed, Completion<void> out) {
  co_await closed;
  out.complete();
}

// Only the exact string "ok" yields true; "cancel" or anything else yields false.
detail::Detached forwardOk(Completion<std::string> closed, Completion<bool> out) {
  const std::string result = co_await closed;
  out.complete(result == "ok");
}

}  // namespace

LayerHandle showAlert(LayerStack& stack, const AlertRequest& request) {
  ensureWidgetStyle();
  CardParts parts;
  Gtk::Widget* card = buildCard(request.title, request.message, parts);
  auto self = std::make_shared<LayerHandle>(0);
  auto* ok = actionButton(request.okText, "alert-ok");
  parts.actions->pack_start(*ok, Gtk::PACK_SHRINK);
  LayerStack* s = &stack;
  ok->signal_clicked().connect([s, self] { s->close(*self, "ok"); });
  // With an empty title the message becomes the accessible name: title "" and message "Saved" give
  // "Saved".
  const LayerHandle handle =
      openCard(stack, card, request.title.empty() ? request.message : request.title, self, "ok");
  ok->grab_focus();
  return handle;
}

LayerHandle showConfirm(LayerStack& stack, const ConfirmRequest& request) {
  ensureWidgetStyle();
  CardParts parts;
  Gtk::Widget* card = buildCard(request.title, request.message, parts);
  auto self = std::make_shared<LayerHandle>(0);
  auto* cancel = actionButton(request.cancelText, "alert-cancel");
  auto* ok = actionButton(request.okText, request.destructive ? "destructive" : "alert-ok");
  parts.actions->pack_start(*cancel, Gtk::PACK_SHRINK);
  parts.actions->pack_start(*ok, Gtk::PACK_SHRINK);
  LayerStack* s = &stack;
  cancel->signal_clicked().connect([s, self] { s->close(*self, "cancel"); });
  ok->signal_clicked().connect([s, self] { s->close(*self, "ok"); });
  const LayerHandle handle =
      openCard(stack, card, request.title.empty() ? request.message : request.title, self, "cancel");
  // A confirmation starts on Cancel: Enter alone never confirms.
  cancel->grab_focus();
  return handle;
}

OpenedLayer<void> GtkModalHost::alert(const AlertRequest& request) {
  OpenedLayer<void> out;
  LayerStack* stack = LayerStack::current();
  if (!stack) {
    // With no current stack nothing can be shown, so the result completes at once and an awaiting
    // caller does not hang.
    out.result.complete();
    return out;
  }
  out.handle = showAlert(*stack, request);
  forwardDone(stack->closed(out.handle), out.result);
  return out;
}

OpenedLayer<bool> GtkModalHost::confirm(const ConfirmRequest& request) {
  OpenedLayer<bool> out;
  LayerStack* stack = LayerStack::current();
  if (!stack) {
    // Without a stack the question counts as declined.
    out.result.complete(false);
    return out;
  }
  out.handle = showConfirm(*stack, request);
  forwardOk(stack->closed(out.handle), out.result);
  return out;
}

bool GtkModalHost::close(LayerHandle handle) {
  LayerStack* stack = LayerStack::current();
  // Closing with "cancel" makes a pending confirmation resolve to false, while an alert simply
  // completes. Returns false when there is no current stack.
  return stack && stack->close(handle, "cancel");
}

}  // namespace quelt
