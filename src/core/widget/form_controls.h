#pragma once
// Small shared controls: a row of joined buttons, a check box made of two
// icons, and an icon of three kinds.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/key_value_model.h"

namespace quelt {

// A row of joined buttons, one per item in order; each shows its item's
// value looked up in the text tables. The first is rounded on the left, the
// last on the right, a single one on the left only.
class SegmentedButtonsWidget : public Gtk::Box {
 public:
  SegmentedButtonsWidget(std::vector<KeyValueModel<std::string>> items, std::function<void(const std::string&)> onPressed,
                         bool enabled = true);
  const std::vector<Gtk::Button*>& buttons() const { return _buttons; }

 private:
  std::vector<KeyValueModel<std::string>> _items;
  std::function<void(const std::string&)> _onPressed;
  std::vector<Gtk::Button*> _buttons;
};

enum class IconWidgetType { icon, svg, image, none };

// icon: a named icon of the theme at the size, in the colour (the theme's
// primary colour when none is given); svg: the SVG asset at the path, size x
// size, tinted with the colour; image: the raster asset scaled to fit inside
// size x size, tinted with the colour when one is given; none: nothing.
class IconWidget : public Gtk::Image {
 public:
  IconWidget(IconWidgetType type, const std::string& iconOrPath, int size, std::optional<Gdk::RGBA> color = {});
  IconWidgetType type() const { return _type; }
  bool loaded() const { return _loaded; }

 private:
  IconWidgetType _type;
  bool _loaded = false;
  Glib::RefPtr<Gtk::CssProvider> _css;
};

// A 20 x 20 check box showing one of two icons. It keeps no value: a tap
// reports the negated value and the caller redraws it with setValue().
class CheckBoxWidget : public Gtk::ToggleButton {
 public:
  using IconFactory = std::function<IconWidget*()>;
  CheckBoxWidget(bool value, std::function<void(bool)> onChanged, IconFactory unchecked, IconFactory checked,
                 const std::string& accessibleName = {});
  void setValue(bool value);
  bool value() const { return _value; }

 protected:
  void on_clicked() override;

 private:
  void redraw();
  bool _value;
  bool _setting = false;
  std::function<void(bool)> _onChanged;
  IconFactory _unchecked, _checked;
};

// The pixels of an icon, tinted: every pixel takes the colour, keeping its
// own alpha times the colour's.
Glib::RefPtr<Gdk::Pixbuf> tintPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& source, const Gdk::RGBA& color);

}  // namespace quelt
