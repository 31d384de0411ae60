/*
 * Carries out what the compact view models ask of the screen: questions, a blocking spinner,
 * toasts and page pushes. Questions come back as awaitable results; the text dialog gets its
 * answer through a string shared between the card's handlers and the waiting coroutine, with the
 * layer's close result telling whether that string counts. The spinner is counted, so each
 * showSpinner needs its own closeSpinner. Layers are opened on whichever LayerStack is current at
 * the time of the call.
 */
#include "core/mvvm/main/views/gtk_compact_screen.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/home/views/machine_detail_page.h"
#include "core/mvvm/setting/views/mining_place_config_page.h"
#include "core/mvvm/setting/views/scan_network_config_page.h"
#include "core/platform/modal_host.h"
#include "core/utils/loading/loading.h"
#include "core/utils/navigator_util/navigator_util.h"
#include "core/widget/modal_sheet.h"
#include "core/widget/widget_style.h"

namespace quelt {

Completion<void> GtkCompactScreen::alert(std::string title, std::string message) {
  return modalHost().alert({title, message, tr("确定")}).result;
}

Task<bool> GtkCompactScreen::confirm(std::string title, std::string message, bool destructive) {
  // The opened dialog stays in the coroutine frame until its result arrives.
  auto opened = modalHost().confirm({title, message, tr("确定"), tr("取消"), destructive});
  co_return co_await opened.result;
}

// Builds the card, opens it as a modal sheet and returns at once; the outcome comes later as the
// layer's close result. The handlers hold shared copies of the state they need, because they run
// after this function has returned.
LayerHandle showTextDialog(LayerStack& stack, const std::string& title, const std::string& message,
                           CompactScreen::Validator validator, std::shared_ptr<std::string> text) {
  ensureWidgetStyle();
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  card->get_style_context()->add_class("alert-card");
  auto* t = Gtk::manage(new Gtk::Label(title));
  t->get_style_context()->add_class("alert-title");
  t->set_halign(Gtk::ALIGN_START);
  card->pack_start(*t, Gtk::PACK_SHRINK);
  auto* m = Gtk::manage(new Gtk::Label(message));
  m->get_style_context()->add_class("alert-message");
  m->set_halign(Gtk::ALIGN_START);
  m->set_line_wrap(true);
  m->set_xalign(0);
  card->pack_start(*m, Gtk::PACK_SHRINK);
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_name("compact-text-dialog-entry");
  setAccessible(*entry, message, ATK_ROLE_ENTRY);
  card->pack_start(*entry, Gtk::PACK_SHRINK);
  auto* error = Gtk::manage(new Gtk::Label());
  error->set_name("compact-text-dialog-error");
  error->get_style_context()->add_class("quelt-compact-dialog-error");
  error->set_halign(Gtk::ALIGN_START);
  // Keeps a show_all on the card from revealing the empty error line; check() alone switches its
  // visibility.
  error->set_no_show_all(true);
  card->pack_start(*error, Gtk::PACK_SHRINK);
  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto* cancel = Gtk::manage(new Gtk::Button(tr("取消")));
  auto* ok = Gtk::manage(new Gtk::Button(tr("确定")));
  for (auto* b : {cancel, ok}) {
    b->get_style_context()->add_class("flat");
    b->get_style_context()->add_class("alert-action");
    actions->pack_start(*b, Gtk::PACK_SHRINK);
  }
  ok->set_name("compact-text-dialog-ok");
  cancel->set_name("compact-text-dialog-cancel");
  card->pack_start(*actions, Gtk::PACK_SHRINK);

  ModalSheetSpec spec;
  spec.minDialogWidth = 280;
  spec.maxDialogWidth = 400;
  // Hands over the one card built above, so this spec serves a single opening.
  spec.builder = [card] { return card; };
  spec.modalTypeBuilder = [](const Gtk::Widget&) { return ModalType::dialog; };
  spec.accessibleName = title;
  // The handlers need the layer's handle, which exists only after showModalSheet returns. They
  // share this slot, 0 until it is filled in below.
  auto self = std::make_shared<LayerHandle>(0);
  LayerStack* s = &stack;
  // Once a submit failed, the message follows the text as it is typed.
  auto shown = std::make_shared<bool>(false);
  auto check = [validator, error, entry, shown]() -> bool {
    const std::string typed = entry->get_text();
    // Without a validator every text is accepted, the empty one too.
    std::optional<std::string> problem = validator ? validator(typed) : std::nullopt;
    error->set_visible(problem.has_value());
    if (problem) error->set_text(*problem);
    *shown = true;
    return !problem;
  };
  // The text is stored before the layer closes, since whoever waits for "ok" reads it next. A
  // refused text leaves the dialog open.
  auto submit = [s, self, check, entry, text] {
    if (!check()) return;
    *text = entry->get_text();
    s->close(*self, "ok");
  };
  ok->signal_clicked().connect(submit);
  entry->signal_activate().connect(submit);  // Enter in the field is OK
  // Typing is not judged before the first submit; from then on each change updates or hides the
  // error.
  entry->signal_changed().connect([check, shown] {
    if (*shown) check();
  });
  cancel->signal_clicked().connect([s, self] { s->close(*self, "cancel"); });
  const LayerHandle handle = showModalSheet(stack, std::move(spec));
  *self = handle;
  // Escape is caught on the layer's root ahead of the default handler and consumed, so it closes
  // the dialog as Cancel does and goes no further.
  if (Gtk::Widget* root = stack.rootOf(handle))
    root->signal_key_press_event().connect(
        [s, self](GdkEventKey* e) {
          if (e->keyval != GDK_KEY_Escape) return false;
          s->close(*self, "cancel");
          return true;
        },
        false);
  // Comes after the sheet is opened, because an entry outside a window cannot take the keyboard
  // focus.
  entry->grab_focus();
  return handle;
}

Task<std::optional<std::string>> GtkCompactScreen::textDialog(std::string title, std::string message,
                                                               Validator validator) {
  LayerStack* stack = LayerStack::current();
  // With no stack to show the dialog on, the caller gets the same answer as for a cancel.
  if (!stack) co_return std::nullopt;
  auto text = std::make_shared<std::string>();
  const LayerHandle handle = showTextDialog(*stack, title, message, std::move(validator), text);
  _lastDialog = handle;
  auto closed = stack->closed(handle);
  const std::string result = co_await closed;
  // Any other close result counts as cancelled. An empty text confirmed with OK is still a value,
  // distinct from nullopt.
  if (result != "ok") co_return std::nullopt;
  co_return *text;
}

void GtkCompactScreen::showSpinner() {
  // Nested calls share one layer: after show, show, close the depth is 1 and the spinner stays;
  // the second close takes it to 0 and removes it.
  if (_spinnerDepth++ > 0) return;
  LayerStack* stack = LayerStack::current();
  // The call is already counted here, so its closeSpinner still balances; _spinner stays 0 and
  // there is no layer to close.
  if (!stack) return;
  auto* box = Gtk::manage(new Gtk::Box());
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(40, 40);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  bindAccessibleName(*spinner, Loading::kLoadingText);
  box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  box->set_hexpand(true);
  box->set_vexpand(true);
  box->set_can_focus(true);  // holds the focus: nothing below takes keys
  LayerOptions options;
  options.barrier = true;
  options.dim = false;  // a transparent barrier
  // Both handlers do nothing, so the layer goes away through closeSpinner and not by a tap or
  // Escape.
  options.onBarrierTap = [] {};
  options.onEscape = [] {};
  _spinner = stack->open(box, std::move(options));
}

void GtkCompactScreen::closeSpinner() {
  // The zero test comes first, so a surplus close cannot take the depth below zero.
  if (_spinnerDepth == 0 || --_spinnerDepth > 0) return;
  if (LayerStack* stack = LayerStack::current(); stack && _spinner) stack->close(_spinner);
  _spinner = 0;
}

void GtkCompactScreen::toastError(std::string text) { Loading::error(text); }

void GtkCompactScreen::pushDetail(const MachineLogModel& record) {
  // The detail page receives shared ownership of this screen. shared_from_this needs the object to
  // be held by a shared_ptr already, as BottomNavigator holds it.
  NavigatorUtil::push(new MachineDetailPage(record, shared_from_this()));
}

void GtkCompactScreen::pushPlaces() { NavigatorUtil::push(new MiningPlaceConfigPage()); }

void GtkCompactScreen::pushSegments() { NavigatorUtil::push(new ScanNetworkConfigPage()); }

}  // namespace quelt
