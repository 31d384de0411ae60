#pragma once
// A pool preset; all places' presets are stored as one JSON list.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct PoolModel {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> worker;
  std::optional<std::string> pool1;
  std::optional<std::string> pool2;
  std::optional<std::string> pool3;
  // Sent to the machines, so kept readable here; the store that writes the
  // list protects it at rest. Never in a text form.
  std::optional<std::string> password;

  static constexpr const char* kTypeName = "PoolModel";
  static constexpr auto fields() {
    using namespace record;
    using S = PoolModel;
    return std::make_tuple(field("id", &S::id), field("name", &S::name), field("worker", &S::worker),
                           field("pool1", &S::pool1), field("pool2", &S::pool2), field("pool3", &S::pool3),
                           field("password", &S::password, kSecret));
  }
  template <class J>
  static PoolModel fromJson(const J& map) {
    return record::readFields<PoolModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const PoolModel&) const = default;
};

}  // namespace quelt
