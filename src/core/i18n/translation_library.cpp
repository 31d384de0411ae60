/*
 * Parses the built-in JSON text tables once and keeps, for each language code, a map for lookup
 * and a list of the keys in file order. A malformed table stops construction with an exception
 * instead of giving a partial library.
 */
#include "core/i18n/translation_library.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

#include "core/i18n/text_table_sources.h"

namespace quelt {

std::vector<std::pair<std::string, std::string>> TranslationLibrary::parseTable(std::string_view json) {
  // nlohmann keeps the last of two equal keys without a word; the callback
  // sees every key of the top-level object and refuses a repeated one.
  std::set<std::string> seen;
  // Depth 1 is where the keys of the outermost object are reported; deeper keys pass here, but
  // their enclosing value is refused below as not a text. Returning true keeps the parsed element.
  auto callback = [&seen](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second) throw std::runtime_error("text table: key \"" + key + "\" occurs twice");
    }
    return true;
  };
  const auto doc = nlohmann::ordered_json::parse(json.begin(), json.end(), callback);
  if (!doc.is_object()) throw std::runtime_error("text table: not an object");
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(doc.size());
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) throw std::runtime_error("text table: the value of \"" + key + "\" is not a text");
    entries.emplace_back(key, value.get<std::string>());
  }
  return entries;
}

TranslationLibrary::TranslationLibrary() {
  for (const auto& [code, source] : textTableSources()) {
    auto& table = _keys[std::string(code)];
    auto& order = _order[std::string(code)];
    for (auto& [key, value] : parseTable(source)) {
      // The key is copied into the order list first, since the next line moves it away.
      order.push_back(key);
      table.emplace(std::move(key), std::move(value));
    }
  }
  if (!_keys.count("en") || !_keys.count("zh")) throw std::logic_error("the English and Chinese tables are built in");
}

const TranslationLibrary& TranslationLibrary::instance() {
  // Built at the first call; if the constructor throws, the next call tries again.
  static const TranslationLibrary library;
  return library;
}

}  // namespace quelt
