#include "core/widget/text_widget.h"

#include <pango/pango.h>

#include "core/widget/widget_style.h"

namespace quelt {

TextWidget::TextWidget(const std::string& text, TextOptions options) : _options(std::move(options)) {
  ensureWidgetStyle();
  get_style_context()->add_class("text-widget");
  set_xalign(0);
  apply();
  setText(text);
}

void TextWidget::setText(const std::string& text) {
  set_text(text);
  // "" is nothing at all (no line height); show_all() of a parent must not
  // bring it back.
  set_no_show_all(text.empty());
  set_visible(!text.empty());
}

void TextWidget::setOptions(TextOptions options) {
  _options = std::move(options);
  apply();
}

void TextWidget::apply() {
  // Absolute sizes are device pixels: untouched by the desktop's text scale.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(static_cast<int>(_options.style.size * PANGO_SCALE)));
  pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(_options.style.weight)));
  if (_options.color) {
    const auto& c = *_options.color;
    pango_attr_list_insert(attrs, pango_attr_foreground_new(static_cast<guint16>(c.get_red() * 65535),
                                                            static_cast<guint16>(c.get_green() * 65535),
                                                            static_cast<guint16>(c.get_blue() * 65535)));
    if (c.get_alpha() < 1.0)
      pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(static_cast<guint16>(c.get_alpha() * 65535)));
  }
  gtk_label_set_attributes(gobj(), attrs);
  pango_attr_list_unref(attrs);

  const int lines = std::max(1, _options.maxLines);
  set_line_wrap(_options.softWrap || lines > 1);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK limits lines only when it may ellipsize; a clipped text keeps its
  // full width instead.
  const bool ellipsize = _options.overflow == TextOverflow::ellipsis || _options.softWrap || lines > 1;
  set_ellipsize(ellipsize ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  set_lines(ellipsize ? lines : -1);
  set_single_line_mode(lines == 1 && !_options.softWrap);
}

}  // namespace quelt
