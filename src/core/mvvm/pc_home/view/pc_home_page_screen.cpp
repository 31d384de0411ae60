/*
 * Carries out in GTK what the fleet controller asks of the screen. Alerts and confirmations go to
 * the modal host, while toasts, sheets and snack bars go to a layer stack found by walking up from
 * the page. The page pointer can become null through forgetPage, so methods that need the page
 * test it first and give an empty answer without it. The asynchronous methods are coroutines
 * waiting on a Completion whose copies share one state: a GTK callback completes its copy and the
 * coroutine resumes with the value.
 */
#include "core/mvvm/pc_home/view/pc_home_page_screen.h"

#include <cctype>

#include <gio/gio.h>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_home/view/pc_home_sheets.h"
#include "core/mvvm/pc_home/widgets/snack_bar.h"
#include "core/platform/registry.h"
#include "core/utils/log/logger.h"
#include "core/widget/modal_sheet.h"
#include "core/mvvm/pc_home/view/pc_home_page.h"
#include "core/mvvm/pc_home/widgets/center_toast.h"
#include "core/platform/modal_host.h"
#include "core/style/app_theme.h"

namespace quelt {

namespace {
// A function-local static is built at first use, so setUriOpener works even during the static
// initialisation of another source file.
PcHomePageScreen::UriOpener& uriOpener() {
  static PcHomePageScreen::UriOpener opener;
  return opener;
}
}  // namespace

void PcHomePageScreen::setUriOpener(UriOpener opener) { uriOpener() = std::move(opener); }

// The walk starts at the widget itself, so a LayerStack passed in is its own answer. The fallback
// may be null, and the callers here test the result before use.
LayerStack* layerStackOf(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent())
    if (auto* s = dynamic_cast<LayerStack*>(w)) return s;
  return LayerStack::current();
}

// The page is not owned and nothing clears the pointer by itself: forgetPage has to run before the
// page is destroyed.
PcHomePageScreen::PcHomePageScreen(PcHomePage& page) : _page(&page) {}

void PcHomePageScreen::showAlert(const std::string& title, const std::string& message) {
  if (!_page) return;
  modalHost().alert({title, message, tr("确定")});
}

void PcHomePageScreen::showToast(const std::string& text) {
  if (!_page) return;
  if (auto* stack = layerStackOf(*_page)) showCenterToast(*stack, text);
}

double PcHomePageScreen::measureText(const std::string& text, GridTextStyle style) {
  // The same index picks both the layout and the width cache, so a bold width is never handed out
  // for a normal text.
  const int i = style == GridTextStyle::header ? 0 : 1;
  auto& cache = _widths[i];
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  if (!_layouts[i]) {
    // gdk_pango_context_get returns a new reference. Wrapping with false takes that one over; an
    // extra reference here would leak the context.
    auto context = Glib::wrap(gdk_pango_context_get(), false);
    _layouts[i] = Pango::Layout::create(context);
    Pango::FontDescription font;
    font.set_family("Zuzo,MiSans,sans-serif");
    // An absolute size does not follow the screen's font resolution, as a size in points would.
    font.set_absolute_size(14 * PANGO_SCALE);
    font.set_weight(style == GridTextStyle::header ? Pango::WEIGHT_BOLD : Pango::WEIGHT_NORMAL);
    _layouts[i]->set_font_description(font);
    // Line breaks inside a text start no new paragraph, so it is measured as a single line.
    _layouts[i]->set_single_paragraph_mode(true);
  }
  _layouts[i]->set_text(text);
  int w = 0, h = 0;
  _layouts[i]->get_pixel_size(w, h);
  // A page of distinct texts (addresses, serials) must not grow this without end.
  if (cache.size() > 20000) cache.clear();
  // Stored after the possible clear, so the newest width survives it. A cache reaches 20001
  // entries at most, then restarts with one.
  cache.emplace(text, w);
  return w;
}

LayerStack* PcHomePageScreen::stack() const { return _page ? layerStackOf(*_page) : nullptr; }

Task<bool> PcHomePageScreen::confirm(const ConfirmRequest& request) {
  if (!_page) co_return false;
  auto opened = modalHost().confirm(request);
  co_return co_await opened.result;
}

// The result completes once the layer has closed. When no layer can be opened it is completed at
// once, so a caller that awaits it is not left hanging.
OpenedLayer<void> PcHomePageScreen::openSheet(const SheetRequest& request) {
  OpenedLayer<void> out;
  LayerStack* s = stack();
  const PcHomeSheetBuilder* builder = pcHomeSheetBuilder(request.sheet);
  auto controller = Registry::instance().tryFind<PcHomeController>();
  if (!s || !builder || !controller) {
    // Only a sheet without a builder is logged; a missing stack or controller ends the call
    // quietly.
    if (s && !builder) logger().error("[sheet] no page to open for " + std::to_string(static_cast<int>(request.sheet)));
    out.result.complete();
    return out;
  }
  ModalSheetSpec spec;
  spec.minDialogWidth = request.minWidth;
  spec.maxDialogWidth = request.maxWidth;
  spec.maxPageHeight = request.heightFactor;
  // The detail page is exactly as high as it may be.
  spec.minPageHeight = request.sheet == PcHomeSheet::machineDetail ? request.heightFactor : 0;
  // The closure holds copies of the builder function and the request and a strong controller
  // reference, so it depends neither on this call's arguments nor on the table entry.
  spec.builder = [builder = *builder, request, controller] { return builder(request, controller); };
  // The Escape handler has to name the layer, but its handle exists only after showModalSheet
  // returns. This shared cell starts at 0 and is filled right after that call; the handler reads
  // it when the key is pressed.
  auto handle = std::make_shared<LayerHandle>(0);
  if (request.sheet == PcHomeSheet::upgrade) {
    // The upgrade page's close request (with its confirmation during a
    // run) answers a tap outside and a drag. Escape asks the same during a
    // run; outside one it closes the page alone, so the chosen file stays.
    std::weak_ptr<PcHomeController> weak = controller;
    auto askClose = [weak] {
      if (auto c = weak.lock()) spawn(c->requestCloseUpgradeSheet(), "upgrade close request");
    };
    spec.onBarrierTap = askClose;
    spec.onDragClose = askClose;
    spec.onEscape = [weak, askClose, handle, s] {
      auto c = weak.lock();
      if (!c) return;
      if (c->upgradeSession().inProgress())
        askClose();
      else
        s->close(*handle);
    };
  } else {
    // A tap outside and a drag leave every other fleet page open.
    spec.onBarrierTap = [] {};
    spec.onDragClose = [] {};
  }
  out.handle = showModalSheet(*s, std::move(spec));
  *handle = out.handle;
  // Shares its state with out.result, so completing it answers whoever holds the returned layer.
  Completion<void> done = out.result;
  auto closed = s->closed(out.handle);
  // The completions go in as parameters, not captures. Parameters are copied into the coroutine's
  // frame, whereas captures would live in the lambda temporary, which is gone while the coroutine
  // still waits.
  spawn(
      [](Completion<std::string> closed, Completion<void> done) -> Task<void> {
        co_await closed;
        done.complete();
      }(closed, done),
      "sheet-closed");
  return out;
}

bool PcHomePageScreen::closeSheet(LayerHandle handle) {
  LayerStack* s = stack();
  return s && s->close(handle);
}

void PcHomePageScreen::showSnackBar(SnackBarRequest request) {
  LayerStack* s = stack();
  if (!s) {
    // No bar can appear without a stack, so the closing is reported at once and whoever counts on
    // onClosed can go on.
    if (request.onClosed) request.onClosed();
    return;
  }
  // The qualified name selects the free function; the bare name would find this member instead.
  quelt::showSnackBar(*s, std::move(request));
}

// Answers with the picked entry's value, or nullopt when the menu is dismissed or the page sits in
// no window with a GDK surface.
Task<std::optional<std::string>> PcHomePageScreen::showContextMenu(ScreenPoint at,
                                                                   std::vector<ContextMenuEntry> entries) {
  if (!_page || !_page->get_toplevel() || !_page->get_toplevel()->get_window()) co_return std::nullopt;
  if (_menu) _menu->popdown();
  Completion<std::optional<std::string>> chosen;
  _menu = std::make_unique<Gtk::Menu>();
  for (const auto& entry : entries) {
    auto* item = Gtk::manage(new Gtk::MenuItem(entry.text));
    item->set_size_request(-1, 48);
    const std::string value = entry.value;
    item->signal_activate().connect([chosen, value]() mutable { chosen.complete(std::optional<std::string>(value)); });
    _menu->append(*item);
  }
  // The menu closes before its item runs: a dismissal counts only once the
  // item had its turn.
  _menu->signal_deactivate().connect([chosen]() mutable {
    Glib::signal_idle().connect_once([chosen]() mutable { chosen.complete(std::nullopt); });
  });
  _menu->show_all();
  auto window = _page->get_toplevel()->get_window();
  int ox = 0, oy = 0;
  window->get_origin(ox, oy);
  // The point is in screen coordinates, but the popup wants them relative to the window. With the
  // window's origin at 100,50, a point at 340,210 gives a rectangle at 240,160.
  const Gdk::Rectangle rect(static_cast<int>(at.x) - ox, static_cast<int>(at.y) - oy, 1, 1);
  _menu->popup_at_rect(window, rect, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
  auto result = co_await chosen;
  co_return result;
}

bool PcHomePageScreen::isShiftPressed() const {
  GdkModifierType state{};
  // While an event is being handled, its own modifier state counts, that is Shift as it was when
  // the event arose. The keymap's present state is asked only when no such event exists.
  if (gtk_get_current_event_state(&state)) return (state & GDK_SHIFT_MASK) != 0;
  auto* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  return keymap && (gdk_keymap_get_modifier_state(keymap) & GDK_SHIFT_MASK) != 0;
}

void PcHomePageScreen::setClipboardText(const std::string& text) {
  Gtk::Clipboard::get()->set_text(text);
}

Task<bool> PcHomePageScreen::openUri(const std::string& uri) {
  if (uriOpener()) co_return uriOpener()(uri);
  Completion<bool> done;
  // The C callback carries a bare pointer, so a heap copy of the completion travels as user data.
  // The callback's unique_ptr frees it after its single run.
  auto* pending = new Completion<bool>(done);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion<bool>> c(static_cast<Completion<bool>*>(data));
        GError* error = nullptr;
        const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
        g_clear_error(&error);
        c->complete(ok);
      },
      pending);
  co_return co_await done;
}

Task<std::optional<std::string>> PcHomePageScreen::pickDirectory() {
  // get_toplevel returns the topmost ancestor even when that is no window, hence the checked cast.
  // Without a window the dialog simply has no parent.
  auto* top = _page ? dynamic_cast<Gtk::Window*>(_page->get_toplevel()) : nullptr;
  auto chooser =
      Gtk::FileChooserNative::create(tr("导出"), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, tr("确定"), tr("取消"));
  if (top) chooser->set_transient_for(*top);
  chooser->set_modal(true);
  Completion<std::optional<std::string>> picked;
  // The coroutine holds the chooser until it answers.
  Gtk::FileChooserNative* raw = chooser.get();
  // The handler takes the raw pointer because a reference held in the chooser's own signal would
  // form a cycle and keep it alive for good.
  chooser->signal_response().connect([raw, picked](int response) mutable {
    if (response == Gtk::RESPONSE_ACCEPT)
      picked.complete(std::optional<std::string>(raw->get_filename()));
    else
      picked.complete(std::nullopt);
  });
  chooser->show();
  auto folder = co_await picked;
  co_return folder;
}

// Extensions come without their dot, and an empty list sets no filter. "zip" becomes the pattern
// *.[zZ][iI][pP], and "7z" becomes *.7[zZ].
Task<std::optional<std::string>> PcHomePageScreen::pickFile(std::vector<std::string> extensions) {
  auto* top = _page ? dynamic_cast<Gtk::Window*>(_page->get_toplevel()) : nullptr;
  auto chooser =
      Gtk::FileChooserNative::create(tr("上传或拖拽"), Gtk::FILE_CHOOSER_ACTION_OPEN, tr("确定"), tr("取消"));
  if (top) chooser->set_transient_for(*top);
  chooser->set_modal(true);
  if (!extensions.empty()) {
    // Patterns match case-sensitively: every letter as a class of both cases.
    auto filter = Gtk::FileFilter::create();
    std::string name;
    for (const auto& ext : extensions) {
      std::string pattern = "*.";
      // isalpha is defined only for unsigned char values and EOF; a plain char may be negative for
      // bytes beyond ASCII.
      for (unsigned char ch : ext) {
        if (std::isalpha(ch))
          pattern += std::string("[") + static_cast<char>(std::tolower(ch)) + static_cast<char>(std::toupper(ch)) + "]";
        else
          pattern += static_cast<char>(ch);
      }
      filter->add_pattern(pattern);
      name += (name.empty() ? "*." : ", *.") + ext;
    }
    filter->set_name(name);
    chooser->add_filter(filter);
  }
  Completion<std::optional<std::string>> picked;
  Gtk::FileChooserNative* raw = chooser.get();
  chooser->signal_response().connect([raw, picked](int response) mutable {
    if (response == Gtk::RESPONSE_ACCEPT)
      picked.complete(std::optional<std::string>(raw->get_filename()));
    else
      picked.complete(std::nullopt);
  });
  chooser->show();
  auto file = co_await picked;
  co_return file;
}

bool PcHomePageScreen::viewContextMounted() const {
  if (!_page) return false;
  // An unparented page is its own topmost ancestor, so get_is_toplevel tells whether it really
  // sits in a window.
  auto* top = _page->get_toplevel();
  return top && top->get_is_toplevel() && _page->get_realized();
}

}  // namespace quelt
