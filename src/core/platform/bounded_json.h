#pragma once
// JSON from outside the process (machine answers, the settings file, worker
// messages) parsed with a bound on its nesting.
//
// The parser itself keeps its own stack, but the values it builds are copied,
// compared and written out by recursive code: an answer nested a hundred
// thousand levels deep would overflow the thread's stack in the first dump().
// Nothing this application reads legitimately nests more than a dozen levels,
// so anything deeper than kMaxJsonDepth is refused while it is parsed.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelt {

// Levels of objects and arrays a parsed value may have; the outermost object
// or array is level 1.
inline constexpr std::size_t kMaxJsonDepth = 64;

class JsonDepthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws nlohmann::json::parse_error for text that is not JSON and
// JsonDepthError for JSON nested deeper than kMaxJsonDepth.
nlohmann::json parseBoundedJson(std::string_view text);
nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text);

// None instead of either error.
std::optional<nlohmann::json> tryParseBoundedJson(std::string_view text);

// Whether a value already built nests deeper than limit. Walks the value
// without recursion, so it is safe on any value.
bool jsonDeeperThan(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth);
bool jsonDeeperThan(const nlohmann::ordered_json& value, std::size_t limit = kMaxJsonDepth);

}  // namespace quelt
