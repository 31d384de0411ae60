#pragma once
// A line (or a few lines) of text in a given size and weight. Sizes are
// pixels, so the desktop's text-scale setting leaves them alone. The empty
// text "" takes no space at all; a blank " " is a line.

#include <gtkmm.h>

#include <optional>
#include <string>

namespace quelt {

struct TextStyle {
  double size = 15;  // px
  int weight = 500;  // 400 regular, 500 medium, 700 bold
};

enum class TextOverflow { clip, ellipsis };

struct TextOptions {
  TextStyle style;
  std::optional<Gdk::RGBA> color;  // none: the theme's text colour
  int maxLines = 1;
  bool softWrap = false;
  TextOverflow overflow = TextOverflow::clip;
};

class TextWidget : public Gtk::Label {
 public:
  explicit TextWidget(const std::string& text = "", TextOptions options = {});
  void setText(const std::string& text);
  void setOptions(TextOptions options);
  const TextOptions& options() const { return _options; }

 private:
  void apply();
  TextOptions _options;
};

}  // namespace quelt
