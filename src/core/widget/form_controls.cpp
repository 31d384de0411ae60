/*
 * Implements joined buttons, a tinted or named icon, and a check box whose value is moved by its
 * caller. Buttons and check box report to a stored handler, which they call through a local copy.
 * The check box draws its state by swapping in an IconWidget from one of two factories, and the
 * icon in turn colours its pixels with tintPixbuf() or, for named icons, with CSS.
 */
#include "core/widget/form_controls.h"

#include <fmt/format.h>

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/style/assets.h"
#include "core/widget/widget_style.h"

namespace quelt {

SegmentedButtonsWidget::SegmentedButtonsWidget(std::vector<KeyValueModel<std::string>> items,
                                               std::function<void(const std::string&)> onPressed, bool enabled)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _items(std::move(items)), _onPressed(std::move(onPressed)) {
  ensureWidgetStyle();
  get_style_context()->add_class("linked");
  get_style_context()->add_class("segmented-buttons");
  for (std::size_t i = 0; i < _items.size(); ++i) {
    auto* b = Gtk::manage(new Gtk::Button());
    bindButtonLabel(*b, _items[i].value);
    auto ctx = b->get_style_context();
    ctx->add_class("segment");
    // The position decides the shape class: three items get first, middle and last, two get first
    // and last, and a single item gets segment-first alone.
    if (i == 0) ctx->add_class("segment-first");
    if (i + 1 == _items.size() && i != 0) ctx->add_class("segment-last");
    if (i != 0 && i + 1 != _items.size()) ctx->add_class("segment-middle");
    // The lambda owns a copy of the key, so a press reports the item's key and not the translated
    // text on the button.
    const std::string key = _items[i].key;
    b->signal_clicked().connect([this, key] {
      if (_onPressed) {
        auto handler = _onPressed;
        handler(key);
      }
    });
    // Disabled: drawn disabled and without action.
    b->set_sensitive(enabled);
    pack_start(*b, Gtk::PACK_SHRINK);
    _buttons.push_back(b);
  }
}

// ---------------------------------------------------------------------------

Glib::RefPtr<Gdk::Pixbuf> tintPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& source, const Gdk::RGBA& color) {
  // add_alpha() returns a new pixbuf, so the source stays untouched, and the result has four bytes
  // per pixel, which the x * 4 below relies on. An alpha channel the source already has is kept.
  auto out = source->add_alpha(false, 0, 0, 0);
  // Rows may be padded beyond w * 4 bytes, so the loop steps from row to row by the stride.
  const int w = out->get_width(), h = out->get_height(), stride = out->get_rowstride();
  guint8* px = out->get_pixels();
  const guint8 r = static_cast<guint8>(color.get_red() * 255), g = static_cast<guint8>(color.get_green() * 255),
               b = static_cast<guint8>(color.get_blue() * 255);
  const double a = color.get_alpha();
  for (int y = 0; y < h; ++y) {
    guint8* row = px + y * stride;
    for (int x = 0; x < w; ++x) {
      guint8* p = row + x * 4;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      // The shape of the icon lives in its alpha: 200 with a colour alpha of 0.5 becomes 100, and
      // 0 stays 0.
      p[3] = static_cast<guint8>(p[3] * a);
    }
  }
  return out;
}

IconWidget::IconWidget(IconWidgetType type, const std::string& iconOrPath, int size, std::optional<Gdk::RGBA> color)
    : _type(type) {
  ensureWidgetStyle();
  get_style_context()->add_class("icon-widget");
  // A box of the icon's size, not stretched by its parent.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  switch (type) {
    case IconWidgetType::icon: {
      set_from_icon_name(iconOrPath, Gtk::ICON_SIZE_BUTTON);
      set_pixel_size(size);
      // Symbolic icons take the CSS colour.
      if (color) {
        _css = Gtk::CssProvider::create();
        // The doubled braces are fmt's escape for literal ones. Opaque red gives "image { color:
        // rgb(255,0,0); }".
        _css->load_from_data(fmt::format("image {{ color: {}; }}", std::string(color->to_string())));
        // The provider is attached to this widget's context alone, so other icons keep their
        // colour.
        get_style_context()->add_provider(_css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
      } else {
        get_style_context()->add_class("icon-primary");
      }
      // Set without asking the theme, so for a named icon loaded() does not tell whether the theme
      // has that name.
      _loaded = true;
      break;
    }
    case IconWidgetType::svg:
    case IconWidgetType::image: {
      try {
        const std::string path = iconOrPath.rfind("assets/", 0) == 0 ? assetPath(iconOrPath) : iconOrPath;
        // The last argument keeps the aspect ratio. An SVG is stretched to size x size, while a 40
        // x 20 image at size 20 comes out as 20 x 10.
        auto pixbuf = type == IconWidgetType::svg ? Gdk::Pixbuf::create_from_file(path, size, size, false)
                                                  : Gdk::Pixbuf::create_from_file(path, size, size, true);
        if (color) pixbuf = tintPixbuf(pixbuf, *color);
        set(pixbuf);
        _loaded = true;
      } catch (const Glib::Error&) {
        // A missing asset leaves an empty square of the size.
      }
      set_size_request(size, size);
      break;
    }
    case IconWidgetType::none:
      // Nothing, and no room taken.
      set_no_show_all(true);
      Gtk::Image::hide();
      break;
  }
}

// ---------------------------------------------------------------------------

CheckBoxWidget::CheckBoxWidget(bool value, std::function<void(bool)> onChanged, IconFactory unchecked,
                               IconFactory checked, const std::string& accessibleName)
    : _value(value), _onChanged(std::move(onChanged)), _unchecked(std::move(unchecked)), _checked(std::move(checked)) {
  ensureWidgetStyle();
  get_style_context()->add_class("check-box-widget");
  set_relief(Gtk::RELIEF_NONE);
  // Drawn as a plain button without GTK's own indicator, leaving the icon as the visible mark.
  set_mode(false);
  set_size_request(20, 20);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_CHECK_BOX);
  if (!accessibleName.empty()) get_accessible()->set_name(accessibleName);
  redraw();
}

void CheckBoxWidget::setValue(bool value) {
  _value = value;
  redraw();
}

void CheckBoxWidget::redraw() {
  // The toggle state only tells screen readers whether it is checked.
  _setting = true;
  // When the state differs, set_active() emits "clicked", which lands in on_clicked(). _setting
  // lets that click through to the base class; without it the change would be reported to the
  // handler as a tap.
  set_active(_value);
  _setting = false;
  if (get_child()) remove();  // managed: destroyed here
  // A factory must return a new icon at each call, because the box manages it and destroys it at
  // the next redraw. A missing factory, or one that returns null, falls back to a tick when
  // checked and to an empty icon name when not.
  IconWidget* icon = _value ? (_checked ? _checked() : nullptr) : (_unchecked ? _unchecked() : nullptr);
  if (!icon) icon = new IconWidget(IconWidgetType::icon, _value ? "object-select-symbolic" : "", 16);
  add(*Gtk::manage(icon));
  icon->show();
}

void CheckBoxWidget::on_clicked() {
  // A tap does not chain up: the toggle button would flip its own state, and
  // this control has none. Only setValue() moves it.
  if (_setting) {
    Gtk::ToggleButton::on_clicked();
    return;
  }
  if (_onChanged) {
    auto handler = _onChanged;
    // With _value false the handler gets true, and _value stays false until setValue(true). The
    // handler may call that from here: the click it causes takes the branch above and is not
    // reported again.
    handler(!_value);
  }
}

}  // namespace quelt
