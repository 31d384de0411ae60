/*
 * Turns text keys into interface texts through one process-wide lookup, and fills the placeholders
 * itself while none is installed.
 */
#include "core/mvvm/pc_home/controller/pc_home_screen.h"

#include <utility>

namespace quelt {

namespace {
TextLookup& installedLookup() {
  static TextLookup lookup;
  return lookup;
}
}  // namespace

void setTextLookup(TextLookup lookup) { installedLookup() = std::move(lookup); }

std::string fillTextParams(std::string text, const TextParams& params) {
  for (const auto& [name, value] : params) {
    const std::string mark = "@" + name;
    // The search resumes behind the inserted value, so a value holding its own mark, such as "@ip"
    // for ip, cannot loop for ever.
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size()))
      text.replace(pos, mark.size(), value);
  }
  return text;
}

std::string lookupText(const std::string& key, const TextParams& params) {
  if (const auto& lookup = installedLookup()) return lookup(key, params);
  return fillTextParams(key, params);
}

}  // namespace quelt
