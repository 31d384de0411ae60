#include "core/widget/modal_sheet_title.h"

#include "core/shell/layer_stack.h"
#include "core/widget/widget_style.h"

namespace quelt {

ModalSheetTitle::ModalSheetTitle(const std::string& title) : Gtk::Label(title) {
  ensureWidgetStyle();
  get_style_context()->add_class("modal-sheet-title");
  set_halign(Gtk::ALIGN_START);
  set_xalign(0);
  set_line_wrap(true);
  get_accessible()->set_role(Atk::ROLE_HEADING);
}

CircularElevatedButton::CircularElevatedButton(const std::string& iconName, std::function<void()> onPressed)
    : _onPressed(std::move(onPressed)) {
  ensureWidgetStyle();
  get_style_context()->add_class("circular-elevated-button");
  set_size_request(40, 40);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->set_pixel_size(24);
  add(*icon);
}

void CircularElevatedButton::on_clicked() {
  Gtk::Button::on_clicked();
  if (_onPressed) {
    auto handler = _onPressed;  // the handler may destroy the button
    handler();
  }
}

ModalSheetCloseButton::ModalSheetCloseButton(std::function<void()> onPressed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      _onPressed(std::move(onPressed)),
      _button("window-close-symbolic", [this] { pressed(); }) {
  get_style_context()->add_class("modal-sheet-close");
  set_valign(Gtk::ALIGN_CENTER);
  pack_start(_button, Gtk::PACK_SHRINK);
  _button.set_margin_end(8);  // the small space after it
  // One button for screen readers, named by the toolkit's close label.
  _button.get_accessible()->set_name(kCloseLabel);
  _button.get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  _button.set_tooltip_text(kCloseLabel);
}

void ModalSheetCloseButton::pressed() {
  if (_onPressed) {
    auto handler = _onPressed;
    handler();
    return;
  }
  // Without a handler: the page this button sits in closes, and only that
  // page, by its handle.
  for (Gtk::Widget* w = get_parent(); w; w = w->get_parent()) {
    if (auto* stack = dynamic_cast<LayerStack*>(w)) {
      if (LayerHandle h = stack->layerOf(*this)) stack->close(h);
      return;
    }
  }
}

}  // namespace quelt
