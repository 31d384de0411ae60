/*
 * Turns JSON answers into models and payloads using simdjson, with nlohmann's reader as the second
 * way. Each entry point starts with parseFast and either walks the tree it returns or, when told
 * to fall back, decodes the same text through parseBoundedJson. The tree lives inside the thread's
 * single parser and is overwritten by the next parse on that thread, so whatever is kept is copied
 * into strings or models. Failures leave as exceptions.
 */
#include "core/mvvm/pc_home/controller/answer_json.h"

#include <simdjson.h>

#include <string>
#include <tuple>

#include "core/model/record.h"

namespace quelt {

namespace {

// One parser per thread, reused, so its buffers are allocated once.
simdjson::dom::parser& parser() {
  // Built on a thread's first use and kept until the thread ends; elements returned by a parse
  // point into it.
  thread_local simdjson::dom::parser p = [] {
    simdjson::dom::parser made;
    // A failure here shows at the first parse, which then fails too.
    if (made.allocate(64 * 1024, kMaxJsonDepth) != simdjson::SUCCESS) return made;
    return made;
  }();
  return p;
}

// Copies an element and everything below it into a nlohmann value. The recursion is bounded
// because parsing has already refused texts deeper than kMaxJsonDepth.
template <class Json>
Json toJson(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  // Each case has established the type, which is what allows value_unsafe to skip the error check.
  switch (e.type()) {
    case element_type::ARRAY: {
      auto out = Json::array();
      // Views into the parser's document, held by value: the results that
      // carry them are temporaries.
      const simdjson::dom::array children = e.get_array().value_unsafe();
      for (simdjson::dom::element child : children) out.push_back(toJson<Json>(child));
      return out;
    }
    case element_type::OBJECT: {
      auto out = Json::object();
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      // Assignment lets a later duplicate win: {"a":1,"a":2} becomes {"a":2}.
      for (simdjson::dom::key_value_pair field : fields) out[std::string(field.key)] = toJson<Json>(field.value);
      return out;
    }
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      // nlohmann reads a non-negative integer as unsigned.
      if (v >= 0) return Json(static_cast<std::uint64_t>(v));
      return Json(v);
    }
    case element_type::UINT64:
      return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return Json(e.get_double().value_unsafe());
    case element_type::STRING:
      return Json(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL:
      return Json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return Json(nullptr);
  }
  // Reached only if type() gives a value outside the listed enumerators.
  return Json(nullptr);
}

[[noreturn]] void tooDeep() {
  throw JsonDepthError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

// Has three outcomes: a usable root, a JsonDepthError for deep nesting, or fallBack set with an
// empty element that must not be read. Malformed text takes the third way too, so parseBoundedJson
// has the last word on it.
simdjson::dom::element parseFast(std::string_view text, bool& fallBack) {
  fallBack = false;
  simdjson::dom::element root;
  // The true lets simdjson copy the text into a padded buffer of its own; a string_view does not
  // promise the readable bytes past its end that the parser needs.
  const auto error = parser().parse(text.data(), text.size(), true).get(root);
  if (error == simdjson::SUCCESS) return root;
  if (error == simdjson::DEPTH_ERROR) tooDeep();
  // An integer such as 18446744073709551616, one more than 64 bits can hold, ends up here.
  fallBack = true;
  return {};
}

// Strings come back without quotes and null as an empty text. Other kinds are dumped through
// nlohmann, which sorts object keys: {"b":1,"a":2} gives {"a":2,"b":1}.
std::string elementText(simdjson::dom::element e) {
  std::string_view text;
  if (e.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  if (e.is_null()) return {};
  return toJson<nlohmann::json>(e).dump();
}

// Translates the kind for record::typeError, so type errors name it in nlohmann's terms.
nlohmann::json::value_t kindOf(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: return nlohmann::json::value_t::array;
    case element_type::OBJECT: return nlohmann::json::value_t::object;
    case element_type::INT64: return nlohmann::json::value_t::number_integer;
    case element_type::UINT64: return nlohmann::json::value_t::number_unsigned;
    case element_type::DOUBLE: return nlohmann::json::value_t::number_float;
    case element_type::STRING: return nlohmann::json::value_t::string;
    case element_type::BOOL: return nlohmann::json::value_t::boolean;
    case element_type::NULL_VALUE: return nlohmann::json::value_t::null;
  }
  return nlohmann::json::value_t::discarded;
}

// Calls set(field, value) for the field of the record whose member is the
// key; members in answer order, so a later duplicate wins as it does in a
// decoded map. Unknown members are ignored.
template <class R, class Set>
void forEachField(simdjson::dom::object map, Set&& set) {
  const auto fields = R::fields();
  for (simdjson::dom::key_value_pair member : map) {
    // Compares the member's key with each field in turn. The comma expression makes a match true,
    // and the || fold then stops, so set runs at most once per member.
    std::apply([&](const auto&... f) { (void)((member.key == f.key ? (set(f, member.value), true) : false) || ...); },
               fields);
  }
}

// Reading as an object fails for every other kind, null included, and that becomes a type error
// naming the record.
simdjson::dom::object recordMap(simdjson::dom::element e, const char* typeName) {
  simdjson::dom::object map;
  if (e.get(map) != simdjson::SUCCESS) record::typeError(typeName, "map", kindOf(e));
  return map;
}

// A member as MachinePoolModel's text fields take it.
std::string poolText(simdjson::dom::element v) {
  using simdjson::dom::element_type;
  // Scalars become their plain text: 3333 gives "3333" and true gives "true". Null becomes the
  // word "null" here, whereas elementText makes it empty.
  switch (v.type()) {
    case element_type::NULL_VALUE: return "null";
    case element_type::STRING: return std::string(v.get_string().value_unsafe());
    case element_type::INT64: return std::to_string(v.get_int64().value_unsafe());
    case element_type::UINT64: return std::to_string(v.get_uint64().value_unsafe());
    case element_type::DOUBLE: return record::realToText(v.get_double().value_unsafe());
    case element_type::BOOL: return v.get_bool().value_unsafe() ? "true" : "false";
    // Lists and maps are kept as their JSON text.
    default: return toJson<nlohmann::json>(v).dump();
  }
}

MachinePoolModel readPool(simdjson::dom::element e) {
  const auto map = recordMap(e, MachinePoolModel::kTypeName);
  MachinePoolModel m;
  // Text fields that the answer leaves out read as "null", as a null does.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // This pass must run before the answer's members are read, or it would overwrite
              // them. Optional booleans are passed over and keep the model's own default.
              auto& slot = m.*(f.member);
              if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(slot)>, std::optional<bool>>) slot = "null";
            }(),
            ...);
      },
      MachinePoolModel::fields());
  forEachField<MachinePoolModel>(map, [&](const auto& f, simdjson::dom::element v) {
    auto& slot = m.*(f.member);
    // Decided at compile time for each field, since the assignments below would not compile for
    // both slot types.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(slot)>, std::optional<bool>>) {
      bool b = false;
      // Null is tested first because reading it as a boolean fails and would otherwise be reported
      // as a wrong kind.
      if (v.is_null()) {
        slot = std::nullopt;
      } else if (v.get(b) == simdjson::SUCCESS) {
        slot = b;
      } else {
        record::typeError(std::string("MachinePoolModel.") + f.key, "boolean", kindOf(v));
      }
    } else {
      slot = poolText(v);
    }
  });
  return m;
}

}  // namespace

MachineVersionModel readVersionAnswer(std::string_view answer) {
  bool fallBack = false;
  auto root = parseFast(answer, fallBack);
  // Each at() throws when the key or the first element is absent, so the slow way also refuses an
  // incomplete answer.
  if (fallBack) return MachineVersionModel::fromJson(parseBoundedJson(answer).at("VERSION").at(0));
  simdjson::dom::object top;
  simdjson::dom::array list;
  simdjson::dom::element first;
  if (root.get(top) != simdjson::SUCCESS) throw std::runtime_error("the version answer is not a JSON object");
  if (top.at_key("VERSION").get(list) != simdjson::SUCCESS) throw std::runtime_error("the version answer has no VERSION list");
  // Index 0 of an empty list gives an error code rather than an element.
  if (list.at(0).get(first) != simdjson::SUCCESS) throw std::runtime_error("the VERSION list is empty");
  MachineVersionModel m;
  forEachField<MachineVersionModel>(recordMap(first, MachineVersionModel::kTypeName),
                                    [&](const auto& f, simdjson::dom::element v) {
                                      std::string_view text;
                                      // Only text and null are accepted: a number is a type error
                                      // here, while poolText would convert it. Members the answer
                                      // leaves out keep the model's default.
                                      if (v.is_null())
                                        m.*(f.member) = std::nullopt;
                                      else if (v.get(text) == simdjson::SUCCESS)
                                        m.*(f.member) = std::string(text);
                                      else
                                        record::typeError(std::string(MachineVersionModel::kTypeName) + "." + f.key,
                                                          "text", kindOf(v));
                                    });
  return m;
}

// Elements handed over before a failing one stay delivered. `each` must not start another decode
// from here on the same thread, because the remaining elements are still read from the shared
// parser.
void readPoolsAnswer(std::string_view answer, const std::function<void(const MachinePoolModel&)>& each) {
  bool fallBack = false;
  auto root = parseFast(answer, fallBack);
  if (fallBack) {
    const auto decoded = parseBoundedJson(answer);
    for (const auto& element : decoded.at("POOLS")) each(MachinePoolModel::fromJson(element));
    return;
  }
  simdjson::dom::object top;
  simdjson::dom::element pools;
  if (root.get(top) != simdjson::SUCCESS) throw std::runtime_error("the pools answer is not a JSON object");
  if (top.at_key("POOLS").get(pools) != simdjson::SUCCESS) throw std::runtime_error("the pools answer has no POOLS");
  // A list gives its elements; a map its values; anything else stands for itself.
  simdjson::dom::array list;
  simdjson::dom::object map;
  // With {"POOLS":{"a":{},"b":{}}} the map branch calls `each` twice, once per value; the keys are
  // dropped.
  if (pools.get(list) == simdjson::SUCCESS) {
    for (simdjson::dom::element e : list) each(readPool(e));
  } else if (pools.get(map) == simdjson::SUCCESS) {
    for (simdjson::dom::key_value_pair member : map) each(readPool(member.value));
  } else {
    // Lists and maps are handled above, so what arrives here is a scalar or null, and readPool's
    // map check reports it as a type error.
    each(readPool(pools));
  }
}

ScanResultPayload decodeScanResultPayload(std::string_view payload, std::optional<std::string>& ipOut) {
  ScanResultPayload out;
  bool fallBack = false;
  auto root = parseFast(payload, fallBack);
  if (fallBack) {
    // Rare enough (the worker writes these texts itself) to take the long way.
    auto j = parseBoundedJson(payload);
    if (!j.is_object()) throw std::runtime_error("payload is not a JSON object");
    auto key = j.find("key");
    if (key == j.end() || !key->is_string()) throw std::runtime_error("payload has no key");
    out.ip = key->get<std::string>();
    // Set before the value is looked at, so a failure further down still leaves the caller the
    // key.
    ipOut = out.ip;
    auto value = j.find("value");
    if (value == j.end() || !value->is_array()) throw std::runtime_error("payload value is not a list");
    // Follows the same mapping as elementText, applied to nlohmann values.
    for (const auto& v : *value)
      out.values.push_back(v.is_string() ? v.get<std::string>() : (v.is_null() ? "" : v.dump()));
    return out;
  }
  if (!root.is_object()) throw std::runtime_error("payload is not a JSON object");
  const simdjson::dom::object object = root.get_object().value_unsafe();
  simdjson::dom::element key;
  if (object.at_key("key").get(key) != simdjson::SUCCESS || !key.is_string())
    throw std::runtime_error("payload has no key");
  out.ip = std::string(key.get_string().value_unsafe());
  // For {"key":"a","value":7} the caller has "a" in ipOut although the next check throws. If the
  // key itself is unreadable, ipOut stays as it was passed in.
  ipOut = out.ip;
  simdjson::dom::array values;
  if (object.at_key("value").get(values) != simdjson::SUCCESS) throw std::runtime_error("payload value is not a list");
  // The list ["x",null,[1]] gives the three texts "x", "" and "[1]".
  for (simdjson::dom::element v : values) out.values.push_back(elementText(v));
  return out;
}

}  // namespace quelt
