/*
 * Carries an optional number and an optional name between JSON and the settings record, by way of
 * the field table that the record helpers walk.
 */
#pragma once
// A custom field of the settings record; carried through loading and saving
// unchanged.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct CustomField {
  std::optional<std::int64_t> order;
  std::optional<std::string> fieldName;

  static constexpr const char* kTypeName = "CustomField";
  // A member added to the struct but not here would be lost at the next save, though `operator==`
  // would compare it.
  static constexpr auto fields() {
    using record::field;
    return std::make_tuple(field("order", &CustomField::order), field("fieldName", &CustomField::fieldName));
  }
  template <class J>
  static CustomField fromJson(const J& map) {
    return record::readFields<CustomField>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const CustomField&) const = default;
};

}  // namespace quelt
