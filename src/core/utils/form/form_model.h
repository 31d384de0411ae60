#pragma once
// Form fields as the screens and their controllers share them, without GTK:
// a controller owns the texts (TextHolder) and the rules (validators, tried
// in order); a form field widget binds to both. A field shows the message of
// its first failing validator once the operator has changed it, or once the
// whole form was validated (on Save).

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

// The text of one input; the field widget and the controller both read and
// write it.
class TextHolder {
 public:
  TextHolder() = default;
  explicit TextHolder(std::string text) : _text(std::move(text)) {}
  TextHolder(const TextHolder&) = delete;
  TextHolder& operator=(const TextHolder&) = delete;

  const std::string& text() const { return _text; }
  // Tells the listeners only when the text changed.
  void setText(std::string text);
  void clear() { setText({}); }
  sigc::connection listen(sigc::slot<void(const std::string&)> slot) { return _changed.connect(std::move(slot)); }

 private:
  std::string _text;
  sigc::signal<void(const std::string&)> _changed;
};

// Gives the message to show when the text fails the rule, none when it passes.
using FieldValidator = std::function<std::optional<std::string>(const std::string& text)>;

// Rejects only the empty text (a blank is a text).
FieldValidator requiredValidator(std::string message);

class FormField {
 public:
  FormField(TextHolder& holder, std::vector<FieldValidator> validators = {});
  ~FormField();
  FormField(const FormField&) = delete;
  FormField& operator=(const FormField&) = delete;

  TextHolder& holder() { return _holder; }
  // The first failing validator's message for the text as it is now.
  std::optional<std::string> check() const;
  // What the field shows under itself.
  const std::optional<std::string>& message() const { return _message; }

  // The operator changed the text: from now on every change is checked.
  void interacted();
  // Checks now and shows the outcome; true when the text passes.
  bool validate();
  // Back to untouched: no message until the next change.
  void reset();

  sigc::connection onMessageChanged(sigc::slot<void()> slot) { return _messageChanged.connect(std::move(slot)); }

 private:
  void show(std::optional<std::string> message);

  TextHolder& _holder;
  std::vector<FieldValidator> _validators;
  bool _interacted = false;
  std::optional<std::string> _message;
  sigc::connection _watch;
  sigc::signal<void()> _messageChanged;
};

// The fields of one form (the form key of a sheet).
class FormModel {
 public:
  FormField& add(TextHolder& holder, std::vector<FieldValidator> validators = {});
  // Validates every field (each shows its message); true when all pass.
  bool validate();
  void reset();
  const std::vector<std::unique_ptr<FormField>>& fields() const { return _fields; }

 private:
  std::vector<std::unique_ptr<FormField>> _fields;
};

}  // namespace quelt
