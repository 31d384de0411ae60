#include "core/utils/command/command_text.h"

namespace quelt {

std::string maskCommandSecrets(std::string_view command) {
  static constexpr std::string_view kForms[] = {"ascset|0,setpool,", "setpool|"};
  // The earliest pool setting in the text: its fields run to the text's end,
  // so masking it covers whatever follows.
  std::size_t at = std::string_view::npos;
  std::string_view form;
  for (std::string_view f : kForms)
    if (auto p = command.find(f); p < at) {
      at = p;
      form = f;
    }
  if (at != std::string_view::npos) {
    // Field 2 is the device password; the worker password is field 6, and
    // whatever follows the worker name belongs to it.
    std::string out(command.substr(0, at + form.size()));
    std::string_view rest = command.substr(at + form.size());
    for (int field = 1;; ++field) {
      const std::size_t comma = rest.find(',');
      if (field == 6) {
        out += kMaskedSecret;
        break;
      }
      out += field == 2 ? std::string_view(kMaskedSecret) : rest.substr(0, comma);
      if (comma == std::string_view::npos) break;
      out += ',';
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
  return std::string(command);
}

std::string maskCommandList(const std::vector<std::string>& commands) {
  std::string out = "[";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i) out += ", ";
    out += maskCommandSecrets(commands[i]);
  }
  return out + "]";
}

bool isSafeSetpoolField(std::string_view value) {
  return value.find_first_of(std::string_view(",|\r\n\0", 5)) == std::string_view::npos;
}

}  // namespace quelt
