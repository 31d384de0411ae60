/*
 * Pairs two settings of a grid column with a field table that the record helpers use to read,
 * write and print them.
 */
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

// Whether a grid column may be sorted and its least width in logical pixels.
struct ColumnPropertiesModel {
  bool allowSorting = true;
  double minWidth = 100;

  static constexpr const char* kTypeName = "ColumnPropertiesModel";
  // Reading and writing both go by this table, so a member missing here would fall back to its
  // default after a save and a load.
  static constexpr auto fields() {
    using S = ColumnPropertiesModel;
    return std::make_tuple(record::field("allowSorting", &S::allowSorting), record::field("minWidth", &S::minWidth));
  }
  template <class J>
  static ColumnPropertiesModel fromJson(const J& map) {
    return record::readFields<ColumnPropertiesModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const ColumnPropertiesModel&) const = default;
};

}  // namespace quelt
