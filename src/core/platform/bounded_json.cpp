#include "core/platform/bounded_json.h"

#include <string>
#include <utility>
#include <vector>

namespace quelt {
namespace {

// The library's own tree builder with a depth count in front of it. The
// parser calls the handler's members directly (no virtual calls), so hiding
// the four container members is enough.
template <class J>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  explicit DepthLimitedBuilder(J& result) : Base(result, true) {}

  bool start_object(std::size_t n) {
    enter();
    return Base::start_object(n);
  }
  bool end_object() {
    --_depth;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    enter();
    return Base::start_array(n);
  }
  bool end_array() {
    --_depth;
    return Base::end_array();
  }

 private:
  void enter() {
    if (++_depth > kMaxJsonDepth)
      throw JsonDepthError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels is refused");
  }
  std::size_t _depth = 0;
};

template <class J>
J parseWith(std::string_view text) {
  J result;
  DepthLimitedBuilder<J> builder(result);
  J::sax_parse(text.begin(), text.end(), &builder);
  return result;
}

template <class J>
bool deeperThan(const J& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  // Most values (worker messages, records) are one flat map or list: settle
  // those without allocating.
  bool nested = false;
  for (const auto& child : value) nested = nested || child.is_structured();
  if (!nested) return false;
  // (value, its level) pairs still to look at.
  std::vector<std::pair<const J*, std::size_t>> todo{{&value, 1}};
  while (!todo.empty()) {
    auto [v, level] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (level > limit) return true;
    for (const auto& child : *v)
      if (child.is_structured()) todo.emplace_back(&child, level + 1);
  }
  return false;
}

}  // namespace

nlohmann::json parseBoundedJson(std::string_view text) { return parseWith<nlohmann::json>(text); }

nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text) {
  return parseWith<nlohmann::ordered_json>(text);
}

std::optional<nlohmann::json> tryParseBoundedJson(std::string_view text) {
  try {
    return parseBoundedJson(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (const JsonDepthError&) {
    return std::nullopt;
  }
}

bool jsonDeeperThan(const nlohmann::json& value, std::size_t limit) { return deeperThan(value, limit); }
bool jsonDeeperThan(const nlohmann::ordered_json& value, std::size_t limit) { return deeperThan(value, limit); }

}  // namespace quelt
