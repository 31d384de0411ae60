/*
 * Shows a text in a dark rounded box in the toast band of a layer stack and closes that layer by a
 * timer. The returned handle lets the caller close it sooner.
 */
#include "core/mvvm/pc_home/widgets/center_toast.h"

#include "core/style/app_colors.h"

namespace quelt {

namespace {
constexpr const char* kCss = R"css(
.quelt-center-toast {
  background-color: rgba(0, 0, 0, 0.7);
  border-radius: 10px;
  padding: 12px 20px;
}
.quelt-center-toast label { color: white; font-size: 15px; }
)css";
}  // namespace

LayerHandle showCenterToast(LayerStack& stack, const std::string& text, std::chrono::milliseconds duration) {
  installAppStyle(kCss);
  auto* box = new Gtk::Box();
  box->get_style_context()->add_class("quelt-center-toast");
  // Centring on both axes also keeps the box at its natural size instead of stretching over the
  // layer.
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_line_wrap(true);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  // Role and name let a screen reader present the box as a message with its text, not as a
  // nameless container.
  box->get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  box->get_accessible()->set_name(text);
  LayerOptions options;
  options.band = LayerBand::toast;
  options.barrier = false;
  const LayerHandle handle = stack.open(box, std::move(options));
  // Tracked: a stack that goes first (the window closing) takes the timer along.
  Glib::signal_timeout().connect(sigc::track_obj(
                                     [&stack, handle] {
                                       stack.close(handle);
                                       // False ends the timeout after one run; true would repeat
                                       // the close at every interval.
                                       return false;
                                     },
                                     stack),
                                 static_cast<unsigned>(duration.count()));
  return handle;
}

}  // namespace quelt
