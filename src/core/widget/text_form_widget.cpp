/*
 * Builds a labelled text field with a message line, using a single-line entry or a scrolling text
 * view. The text lives in a holder, either the caller's controller or the widget's own; edits go
 * to the holder through userEdited and outside changes come back through holderChanged. The
 * _syncing flag, shared by both, stops one update from echoing into the other. When a form field
 * is given, edits are reported to it and its message drives the error look.
 */
#include "core/widget/text_form_widget.h"

#include "core/i18n/i18n.h"
#include "core/widget/widget_style.h"

namespace quelt {
namespace {

// There is no default case, so a compiler can warn about a new KeyboardType left out here; until
// handled it would end up as free-form text.
Gtk::InputPurpose purposeOf(KeyboardType k) {
  switch (k) {
    case KeyboardType::number:
      return Gtk::INPUT_PURPOSE_NUMBER;
    case KeyboardType::phone:
      return Gtk::INPUT_PURPOSE_PHONE;
    case KeyboardType::email:
      return Gtk::INPUT_PURPOSE_EMAIL;
    case KeyboardType::url:
      return Gtk::INPUT_PURPOSE_URL;
    case KeyboardType::text:
      break;
  }
  return Gtk::INPUT_PURPOSE_FREE_FORM;
}

}  // namespace

// A controller is kept as a plain pointer and must outlive the widget. A password field starts
// hidden and drops its suffix text, leaving that place to the eye button.
TextFormWidget::TextFormWidget(TextFormOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      _options(std::move(options)),
      _holder(_options.controller ? _options.controller : &_ownText),
      _obscured(_options.password),
      _label(_options.labelText, TextOptions{{13, 500}}),
      _suffix(_options.password ? "" : _options.suffixText, TextOptions{_options.suffixStyle}),
      _message("", TextOptions{{12, 400}, std::nullopt, 2, true}) {
  ensureWidgetStyle();
  get_style_context()->add_class("text-form-field");
  _label.get_style_context()->add_class("text-form-label");
  _message.get_style_context()->add_class("text-form-message");
  _outline.get_style_context()->add_class("text-form-outline");
  _outline.set_spacing(4);

  // Only maxLines == 1 with minLines of at most 1 gives an entry. A maxLines of 0 therefore means
  // a text view without an upper limit.
  const bool area = _options.maxLines != 1 || _options.minLines > 1;
  Gtk::Widget* input = nullptr;
  if (area) {
    _textView = std::make_unique<Gtk::TextView>();
    _textView->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    _textView->set_editable(!_options.readOnly);
    _textView->set_input_purpose(purposeOf(_options.keyboardType));
    // Filled before the changed signal is connected, so the initial text does not count as a
    // user's edit; the entry below keeps the same order.
    _textView->get_buffer()->set_text(_holder->text());
    _textView->get_buffer()->signal_changed().connect([this] { userEdited(_textView->get_buffer()->get_text()); });
    _scroller = std::make_unique<Gtk::ScrolledWindow>();
    _scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    _scroller->set_propagate_natural_height(true);
    // Heights from the line count: about 22 px a line at the field's size.
    const int lineHeight = 22;
    // At least one line is reserved: minLines = 3 gives 66 px, and 0 still gives 22.
    _scroller->set_min_content_height(std::max(1, _options.minLines) * lineHeight);
    // Beyond this height the text scrolls: maxLines = 5 stops at 110 px.
    if (_options.maxLines > 0) _scroller->set_max_content_height(_options.maxLines * lineHeight);
    _scroller->add(*_textView);
    input = _scroller.get();
  } else {
    _entry = std::make_unique<Gtk::Entry>();
    _entry->get_style_context()->add_class("flat");
    _entry->set_text(_holder->text());
    _entry->set_placeholder_text(_options.hintText);
    _entry->set_editable(!_options.readOnly);
    // The password purpose takes precedence over the keyboard type.
    _entry->set_input_purpose(_options.password ? Gtk::INPUT_PURPOSE_PASSWORD : purposeOf(_options.keyboardType));
    _entry->set_hexpand(true);
    _entry->signal_changed().connect([this] { userEdited(_entry->get_text()); });
    input = _entry.get();
  }
  input->set_hexpand(true);
  input->signal_focus_in_event().connect([this](GdkEventFocus*) {
    _outline.get_style_context()->add_class("focused");
    return false;
  });
  input->signal_focus_out_event().connect([this](GdkEventFocus*) {
    _outline.get_style_context()->remove_class("focused");
    return false;
  });
  _outline.get_style_context()->add_class(area ? "multi-line" : "single-line");
  input->set_margin_start(_options.paddingX);
  input->set_margin_top(_options.paddingY);
  input->set_margin_bottom(_options.paddingY);
  _outline.pack_start(*input, Gtk::PACK_EXPAND_WIDGET);
  _outline.pack_start(_suffix, Gtk::PACK_SHRINK);
  _suffix.set_margin_end(_options.paddingX);
  _suffix.set_valign(Gtk::ALIGN_CENTER);

  // The eye exists only beside an entry, since a text view cannot mask its text.
  if (_options.password && _entry) {
    _eyeIcon = std::make_unique<Gtk::Image>();
    _eyeIcon->set_pixel_size(15);
    _eye = std::make_unique<Gtk::Button>();
    _eye->get_style_context()->add_class("flat");
    _eye->get_style_context()->add_class("text-form-eye");
    _eye->set_relief(Gtk::RELIEF_NONE);
    _eye->set_valign(Gtk::ALIGN_CENTER);
    _eye->add(*_eyeIcon);
    _eye->signal_clicked().connect(sigc::mem_fun(*this, &TextFormWidget::toggleObscured));
    _outline.pack_start(*_eye, Gtk::PACK_SHRINK);
    showObscured();
  } else {
    input->set_margin_end(_suffix.get_text().empty() ? _options.paddingX : 0);
  }

  pack_start(_label, Gtk::PACK_SHRINK);
  pack_start(_outline, Gtk::PACK_SHRINK);
  pack_start(_message, Gtk::PACK_SHRINK);

  // Screen readers name the input after its label (or its hint).
  const std::string name = !_options.labelText.empty() ? _options.labelText : _options.hintText;
  // The text view itself is named, not the scroller around it, because it is what takes the
  // keyboard focus.
  Gtk::Widget& named = _textView ? static_cast<Gtk::Widget&>(*_textView) : static_cast<Gtk::Widget&>(*_entry);
  if (!name.empty()) named.get_accessible()->set_name(name);
  if (!_options.labelText.empty()) _label.set_mnemonic_widget(named);

  set_sensitive(_options.enabled);
  // Connected only now, when the input that holderChanged writes to exists.
  _holderWatch = _holder->listen(sigc::mem_fun(*this, &TextFormWidget::holderChanged));
  if (_options.field) {
    _messageWatch = _options.field->onMessageChanged(sigc::mem_fun(*this, &TextFormWidget::showMessage));
    // Called once by hand, so a message the field already carries shows from the start.
    showMessage();
  }
}

// Both callbacks point at this widget, while the controller and the form field may live on after
// it.
TextFormWidget::~TextFormWidget() {
  _holderWatch.disconnect();
  _messageWatch.disconnect();
}

// The constructor creates exactly one of the two inputs, so the entry exists whenever the text
// view does not.
Gtk::Widget& TextFormWidget::input() {
  if (_textView) return *_textView;
  return *_entry;
}

void TextFormWidget::on_map() {
  Gtk::Box::on_map();
  // Focus is taken at the first map only; showing the widget again does not pull the focus back
  // from another input.
  if (_options.autofocus && !_focusedOnce) {
    _focusedOnce = true;
    input().grab_focus();
  }
}

void TextFormWidget::toggleObscured() {
  _obscured = !_obscured;
  showObscured();
}

// Brings the entry, the icon and the button's name in line with _obscured. Without an eye button
// there is nothing to switch, so it returns early.
void TextFormWidget::showObscured() {
  if (!_entry || !_eye) return;
  _entry->set_visibility(!_obscured);
  // An open eye while the text is hidden (press to show), a struck-out eye
  // while it shows (press to hide).
  _eyeIcon->set_from_icon_name(_obscured ? "view-reveal-symbolic" : "view-conceal-symbolic", Gtk::ICON_SIZE_MENU);
  _eyeIcon->set_pixel_size(15);
  // Names the action a press will perform, not the present state, for both the tooltip and screen
  // readers.
  const char* name = _obscured ? kShowPassword : kHidePassword;
  _eye->set_tooltip_text(name);
  _eye->get_accessible()->set_name(name);
}

// Takes every change signal of the input, also those caused by holderChanged, which the flag
// filters out. While the holder is being set, the flag likewise makes holderChanged ignore the
// notice about the text just typed.
void TextFormWidget::userEdited(const std::string& text) {
  if (_syncing) return;
  _syncing = true;
  _holder->setText(text);
  _syncing = false;
  // Reached only for edits made in the input, so text set through the controller does not count as
  // interaction.
  if (_options.field) _options.field->interacted();
}

void TextFormWidget::holderChanged(const std::string& text) {
  if (_syncing) return;
  _syncing = true;
  // Replaced only when it differs, since setting the text again would lose the cursor position and
  // selection.
  if (_entry && _entry->get_text() != text) _entry->set_text(text);
  if (_textView && _textView->get_buffer()->get_text() != text) _textView->get_buffer()->set_text(text);
  _syncing = false;
}

// Needs _options.field, so it is called and connected only when there is one. Without a message
// the line is emptied and the error class removed.
void TextFormWidget::showMessage() {
  const auto& m = _options.field->message();
  // Rules may give a key of the text tables; a text that is none shows as it is.
  _message.setText(m ? tr(*m) : "");
  auto ctx = _outline.get_style_context();
  if (m)
    ctx->add_class("error");
  else
    ctx->remove_class("error");
}

}  // namespace quelt
