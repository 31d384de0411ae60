/*
 * Carries an edit from a text holder to its field's message: setText emits, the field's listener
 * runs the validators once the field was touched, and show stores and announces the result.
 */
#include "core/utils/form/form_model.h"

namespace quelt {

void TextHolder::setText(std::string text) {
  // Setting the same text again ends here, so a listener that writes back the text it received
  // causes no endless round.
  if (text == _text) return;
  _text = std::move(text);
  _changed.emit(_text);
}

FieldValidator requiredValidator(std::string message) {
  return [message = std::move(message)](const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return message;
    return std::nullopt;
  };
}

FormField::FormField(TextHolder& holder, std::vector<FieldValidator> validators)
    : _holder(holder), _validators(std::move(validators)) {
  // Once touched, the field follows its text, also when the controller sets it.
  _watch = _holder.listen([this](const std::string&) {
    if (_interacted) show(check());
  });
}

// The listener captures this, and the holder may outlive the field.
FormField::~FormField() { _watch.disconnect(); }

std::optional<std::string> FormField::check() const {
  for (const auto& v : _validators)
    if (v)
      if (auto message = v(_holder.text())) return message;
  return std::nullopt;
}

void FormField::interacted() {
  _interacted = true;
  show(check());
}

bool FormField::validate() {
  _interacted = true;
  auto message = check();
  const bool ok = !message;
  show(std::move(message));
  return ok;
}

void FormField::reset() {
  _interacted = false;
  show(std::nullopt);
}

void FormField::show(std::optional<std::string> message) {
  if (message == _message) return;
  _message = std::move(message);
  _messageChanged.emit();
}

FormField& FormModel::add(TextHolder& holder, std::vector<FieldValidator> validators) {
  // Held by pointer, so the returned reference stays valid when the vector grows.
  _fields.push_back(std::make_unique<FormField>(holder, std::move(validators)));
  return *_fields.back();
}

bool FormModel::validate() {
  bool ok = true;
  // validate() stands before ok so that it runs even after an earlier field failed.
  for (auto& f : _fields) ok = f->validate() && ok;
  return ok;
}

void FormModel::reset() {
  for (auto& f : _fields) f->reset();
}

}  // namespace quelt
