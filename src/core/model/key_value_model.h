#pragma once
// A text key with a value of any type: option tables, answer-token patterns,
// per-machine results of command batches, the timed jobs of schedules.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

template <class T>
struct KeyValueModel {
  std::string key;
  T value{};

  KeyValueModel() = default;
  KeyValueModel(std::string k, T v) : key(std::move(k)), value(std::move(v)) {}

  // {"key": ..., "value": ...}, in that order; the value as the JSON encoder
  // gives it. Only meaningful for values that convert to JSON.
  nlohmann::ordered_json toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["key"] = key;
    out["value"] = value;
    return out;
  }

  // "key" must be a text; "value" is taken unchanged.
  template <class J>
  static KeyValueModel fromJson(const J& map) {
    if (!map.is_object()) record::typeError("KeyValueModel", "map", map.type());
    auto it = map.find("key");
    if (it == map.end()) record::typeError("KeyValueModel.key", "text", nlohmann::json::value_t::null);
    KeyValueModel out;
    out.key = record::readValue<std::string>(*it, "KeyValueModel.key");
    if (auto v = map.find("value"); v != map.end()) out.value = v->template get<T>();
    return out;
  }

  std::string toString() const {
    std::string out = "KeyValueModel {key: " + key + ", value: ";
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      out += std::string_view(value);
    } else {
      nlohmann::ordered_json v = value;
      record::appendText(out, v);
    }
    return out + "}";
  }

  bool operator==(const KeyValueModel&) const = default;
};

}  // namespace quelt
