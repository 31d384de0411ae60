/*
 * Holds one row of values and names each of them once in `fields()`, the table from which the
 * record helpers read, write and print the row.
 */
#pragma once
// One machine of an IP-change session.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct ChangeIpModel {
  // None and an empty text are different values to `operator==`: a row whose `mask` is none does
  // not equal a new row, where it is "".
  std::optional<std::string> ip;
  std::optional<std::int64_t> order;  // set when the machine's LED is seen lit
  std::optional<std::string> led = "off";
  std::optional<std::string> targetIp;
  std::optional<std::string> cpuType = "";
  std::optional<std::string> mask = "";
  std::optional<std::string> gateway = "";
  std::optional<std::string> machineType = "";

  static constexpr const char* kTypeName = "ChangeIpModel";
  // A new member must be added here too, or it is left out of the JSON and the text while
  // `operator==` already compares it.
  static constexpr auto fields() {
    using namespace record;
    using S = ChangeIpModel;
    return std::make_tuple(field("ip", &S::ip), field("order", &S::order), field("led", &S::led),
                           field("targetIp", &S::targetIp), field("cpuType", &S::cpuType),
                           field("mask", &S::mask), field("gateway", &S::gateway),
                           field("machineType", &S::machineType, kNoText));
  }
  // Members left out keep the values of a new row.
  template <class J>
  static ChangeIpModel fromJson(const J& map) {
    return record::readFields<ChangeIpModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const ChangeIpModel&) const = default;
};

}  // namespace quelt
