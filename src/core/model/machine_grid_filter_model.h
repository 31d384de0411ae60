#pragma once
// The fleet grid's filter: ten lists of chosen values. The machine-record
// queries turn it into conditions; `statuses` is carried, stored and counted
// like the others but makes no condition.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct MachineGridFilterModel {
  using List = std::vector<std::string>;
  List cpus;
  List statuses;
  List workStates;
  List softoffs;
  List machineTypes;
  List types;
  List workModes;
  List protocols;
  List workers;
  List vers;

  static constexpr const char* kTypeName = "MachineGridFilterModel";
  static constexpr auto fields() {
    using namespace record;
    using S = MachineGridFilterModel;
    return std::make_tuple(field("cpus", &S::cpus), field("statuses", &S::statuses),
                           field("workStates", &S::workStates), field("softoffs", &S::softoffs),
                           field("machineTypes", &S::machineTypes), field("types", &S::types),
                           field("workModes", &S::workModes), field("protocols", &S::protocols),
                           field("workers", &S::workers), field("vers", &S::vers));
  }

  // Lenient, since stored filters come from older versions: a member that is
  // a list gives its texts (other elements are dropped); anything else gives an
  // empty list. A legacy "cpuKeyword" fills `cpus` when that comes out empty.
  static MachineGridFilterModel fromJson(const nlohmann::json& map);
  static MachineGridFilterModel fromJson(const nlohmann::ordered_json& map);
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }

  bool isEmpty() const { return activeCount() == 0; }
  // How many of the ten lists are not empty, `statuses` included.
  int activeCount() const;
  // The lists are values, so a copy never shares them.
  MachineGridFilterModel copy() const { return *this; }

  bool operator==(const MachineGridFilterModel&) const = default;
};

}  // namespace quelt
