#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

// One entry of the settings page's list of tabs.
struct PcSettingCategoryModel {
  std::int64_t id = 0;  // the tab's position, from 0
  std::string name;     // the tab's title, a key of the text tables

  static constexpr const char* kTypeName = "PcSettingCategoryModel";
  static constexpr auto fields() {
    using S = PcSettingCategoryModel;
    return std::make_tuple(record::field("id", &S::id), record::field("name", &S::name));
  }
  template <class J>
  static PcSettingCategoryModel fromJson(const J& map) {
    return record::readFields<PcSettingCategoryModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const PcSettingCategoryModel&) const = default;
};

}  // namespace quelt
