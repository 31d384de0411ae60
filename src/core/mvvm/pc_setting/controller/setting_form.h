#pragma once
// The headless pieces of the settings forms: a text field with its ordered
// validators and the message of the first one that fails, and a one-shot
// delayed action (the field clearing after a sheet closes).

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt {

// Gives the text-table key of its message when the text fails, else none.
using FieldValidator = std::function<std::optional<std::string>(const std::string&)>;

class TextField {
 public:
  TextField() = default;
  explicit TextField(std::vector<FieldValidator> validators) : _validators(std::move(validators)) {}

  std::string text;
  // The message shown under the field: the key of the first validator that
  // failed at the last validation, none while the field is valid or was
  // never validated.
  std::optional<std::string> error;

  // A change by the operator: the field validates at once.
  void edit(std::string t) {
    text = std::move(t);
    validate();
  }
  bool validate();
  // Empty text, no message.
  void clear() {
    text.clear();
    error.reset();
  }

 private:
  std::vector<FieldValidator> _validators;
};

// Validates every field (each shows its own message); true when all pass.
bool validateFields(std::initializer_list<TextField*> fields);

// Runs an action once after a delay on the main loop, unless it is cancelled,
// run early or replaced by the next one first.
class DelayedAction {
 public:
  DelayedAction() = default;
  ~DelayedAction() { cancel(); }
  DelayedAction(const DelayedAction&) = delete;
  DelayedAction& operator=(const DelayedAction&) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> action);
  void cancel();
  // Runs a pending action now.
  void settle();
  bool pending() const { return _source != 0; }

 private:
  unsigned int _source = 0;
  std::function<void()> _action;
};

}  // namespace quelt
