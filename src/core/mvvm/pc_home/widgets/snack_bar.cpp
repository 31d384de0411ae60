/*
 * Shows a short message as a toast layer on the given stack. The action button, the close icon and
 * a timer all go through one shared close function. Whichever comes first, the stack then
 * announces the closed layer, and that is the single place where the caller's onClosed runs. The
 * returned handle lets the caller close the bar as well.
 */
#include "core/mvvm/pc_home/widgets/snack_bar.h"

#include <algorithm>
#include <memory>

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"

namespace quelt {

namespace {
constexpr const char* kCss = R"css(
.quelt-snack-bar {
  background-color: @quelt_inverse_surface;
  border-radius: 8px;
  padding: 6px 8px 6px 16px;
  margin-bottom: 24px;
  box-shadow: 0 3px 8px alpha(black, 0.35);
}
.quelt-snack-bar label { color: @quelt_on_inverse_surface; }
.quelt-snack-bar button { background: transparent; border: none; box-shadow: none; }
.quelt-snack-bar button.action label { color: @quelt_inverse_primary; font-weight: 700; }
.quelt-snack-bar button image { color: @quelt_on_inverse_surface; }
)css";
constexpr unsigned kShownMs = 4000;
}  // namespace

LayerHandle showSnackBar(LayerStack& stack, SnackBarRequest request) {
  installAppStyle(kCss);
  auto* bar = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->get_style_context()->add_class("quelt-snack-bar");
  bar->set_halign(Gtk::ALIGN_CENTER);
  bar->set_valign(Gtk::ALIGN_END);
  // The requested width, cut to the stack's width less 32, though that limit never drops below
  // 200. For a request of 600, a stack of 1000 gives 600, one of 400 gives 368 and one of 100
  // gives 200.
  const int width = std::min(static_cast<int>(request.width), std::max(200, stack.get_allocated_width() - 32));
  bar->set_size_request(width, -1);
  auto* text = Gtk::manage(new Gtk::Label(request.text));
  text->set_xalign(0);
  text->set_line_wrap(true);
  bar->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  bar->get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  bar->get_accessible()->set_name(request.text);

  // The callbacks are made before the layer exists, so they share this cell. It holds 0 until
  // stack.open() fills it, and they read it only when they run.
  auto handle = std::make_shared<LayerHandle>(0);
  auto onClosed = std::make_shared<std::function<void()>>(std::move(request.onClosed));
  auto close = [&stack, handle] { stack.close(*handle); };
  if (request.actionText) {
    auto* action = Gtk::manage(new Gtk::Button(*request.actionText));
    action->get_style_context()->add_class("action");
    action->get_accessible()->set_name(*request.actionText);
    auto run = std::move(request.onAction);
    action->signal_clicked().connect([close, run] {
      // The bar is closed before the action runs, so whatever the action opens does not compete
      // with it. The action may be empty.
      close();
      if (run) run();
    });
    bar->pack_start(*action, Gtk::PACK_SHRINK);
  }
  auto* dismiss = Gtk::manage(new Gtk::Button());
  dismiss->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  dismiss->set_tooltip_text("Close");
  setAccessible(*dismiss, "Close", ATK_ROLE_PUSH_BUTTON);
  dismiss->signal_clicked().connect(close);
  bar->pack_start(*dismiss, Gtk::PACK_SHRINK);

  LayerOptions options;
  options.band = LayerBand::toast;
  options.barrier = false;
  *handle = stack.open(bar, std::move(options));
  auto closed = std::make_shared<sigc::connection>();
  *closed = stack.signalClosed().connect([handle, onClosed, closed](LayerHandle h) {
    // The signal reports every layer of the stack, so the others are ignored.
    if (h != *handle) return;
    // The slot holds the connection that holds the slot; disconnecting ends that circle and makes
    // this a one-time callback.
    closed->disconnect();
    auto run = std::move(*onClosed);
    if (run) run();
  });
  // `close` refers to the stack by reference, so the timer is tied to the stack's lifetime and is
  // dropped with it. It is not cancelled when the bar closes earlier: stack.close() is then called
  // with the old handle.
  Glib::signal_timeout().connect(sigc::track_obj(
                                     [close] {
                                       close();
                                       return false;
                                     },
                                     stack),
                                 kShownMs);
  return *handle;
}

}  // namespace quelt
