#pragma once
// An outlined form field (1 px border, corner radius 4) with its label above,
// the hint inside, and the message of the first failing validator below. The
// text lives in a TextHolder that the controller owns; the rules in a
// FormField (core/utils/form/form_model.h). In password mode the text is
// obscured and the field ends in an eye button that shows or hides it; the
// button takes the keyboard focus like any other control.

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "core/utils/form/form_model.h"
#include "core/widget/text_widget.h"

namespace quelt {

enum class KeyboardType { text, number, phone, email, url };

struct TextFormOptions {
  TextHolder* controller = nullptr;  // none: the field keeps its own text
  FormField* field = nullptr;        // none: the field shows no message
  bool autofocus = false;
  std::string labelText;  // texts are shown as given
  std::string hintText;
  bool password = false;
  bool readOnly = false;
  bool enabled = true;
  KeyboardType keyboardType = KeyboardType::text;
  int minLines = 1;
  int maxLines = 1;  // above 1 (or 0, unbounded): a text area
  int paddingX = 12, paddingY = 0;
  std::string suffixText;
  TextStyle suffixStyle{15, 400};
};

class TextFormWidget : public Gtk::Box {
 public:
  // The eye button's names (the toolkit's own labels, in English).
  static constexpr const char* kShowPassword = "Show password";
  static constexpr const char* kHidePassword = "Hide password";

  explicit TextFormWidget(TextFormOptions options);
  ~TextFormWidget() override;

  const std::string& text() const { return _holder->text(); }
  bool obscured() const { return _obscured; }
  bool multiLine() const { return _textView != nullptr; }

  Gtk::Entry* entry() { return _entry.get(); }
  Gtk::TextView* textView() { return _textView.get(); }
  Gtk::Button* eyeButton() { return _eye.get(); }
  Gtk::Image* eyeIcon() { return _eyeIcon.get(); }
  TextWidget& message() { return _message; }
  TextWidget& suffix() { return _suffix; }
  // The widget that takes the input.
  Gtk::Widget& input();

 protected:
  void on_map() override;

 private:
  void toggleObscured();
  void showObscured();
  void userEdited(const std::string& text);
  void holderChanged(const std::string& text);
  void showMessage();

  TextFormOptions _options;
  TextHolder _ownText;
  TextHolder* _holder;
  bool _obscured = false;
  bool _syncing = false;
  bool _focusedOnce = false;

  TextWidget _label;
  Gtk::Box _outline{Gtk::ORIENTATION_HORIZONTAL};
  std::unique_ptr<Gtk::Entry> _entry;
  std::unique_ptr<Gtk::ScrolledWindow> _scroller;
  std::unique_ptr<Gtk::TextView> _textView;
  std::unique_ptr<Gtk::Button> _eye;
  std::unique_ptr<Gtk::Image> _eyeIcon;
  TextWidget _suffix;
  TextWidget _message;
  sigc::connection _holderWatch, _messageWatch;
};

}  // namespace quelt
