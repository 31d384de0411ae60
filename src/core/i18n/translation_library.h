#pragma once
// The text tables. Every visible text is a key (mostly the Chinese phrase
// itself); each table maps every key to its display text, which may hold
// "@name" placeholders. The tables live as JSON files in this folder, one
// per language, with the same keys in each: a screen that needs a new text
// adds its key to every file.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelt {

using TextTable = std::unordered_map<std::string, std::string>;

class TranslationLibrary {
 public:
  // Built once, at first use, from the compiled-in tables.
  static const TranslationLibrary& instance();

  // Language code -> table: "en" the English table, "zh" the Chinese one.
  const std::map<std::string, TextTable>& keys() const { return _keys; }
  const TextTable& enUs() const { return _keys.at("en"); }
  const TextTable& zhCn() const { return _keys.at("zh"); }
  // A table's keys in its file's order.
  const std::vector<std::string>& orderOf(const std::string& code) const { return _order.at(code); }

  // Reads one table: a JSON object of text values. A key that occurs twice,
  // a value that is not a text or anything but an object throws.
  static std::vector<std::pair<std::string, std::string>> parseTable(std::string_view json);

 private:
  TranslationLibrary();
  std::map<std::string, TextTable> _keys;
  std::map<std::string, std::vector<std::string>> _order;
};

}  // namespace quelt
