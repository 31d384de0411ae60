#pragma once
// The first element of "VERSION" in a machine's answer to {"command":"version"}.
// The JSON form uses the answer's own member names, in the answer's order.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct MachineVersionModel {
  std::optional<std::string> cgMiner;
  std::optional<std::string> api;
  std::optional<std::string> stm8;
  std::optional<std::string> prod;
  std::optional<std::string> model;
  std::optional<std::string> hwtype;
  std::optional<std::string> swtype;
  std::optional<std::string> version;
  std::optional<std::string> loader;
  std::optional<std::string> dna;
  std::optional<std::string> mac;
  std::optional<std::string> upapi;
  std::optional<std::string> lversion;

  static constexpr const char* kTypeName = "MachineVersionModel";
  static constexpr auto fields() {
    using record::keyed;
    using S = MachineVersionModel;
    return std::make_tuple(keyed("cgMiner", "CGMiner", &S::cgMiner),
                           keyed("api", "API", &S::api),
                           keyed("stm8", "STM8", &S::stm8),
                           keyed("prod", "PROD", &S::prod),
                           keyed("model", "MODEL", &S::model),
                           keyed("hwtype", "HWTYPE", &S::hwtype),
                           keyed("swtype", "SWTYPE", &S::swtype),
                           keyed("version", "VERSION", &S::version),
                           keyed("loader", "LOADER", &S::loader),
                           keyed("dna", "DNA", &S::dna),
                           keyed("mac", "MAC", &S::mac),
                           keyed("upapi", "UPAPI", &S::upapi),
                           keyed("lversion", "LVERSION", &S::lversion));
  }

  // Each member must be a text (or missing/null, which gives none); anything
  // else fails the read with RecordTypeError.
  template <class J>
  static MachineVersionModel fromJson(const J& map) {
    return record::readFields<MachineVersionModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  bool operator==(const MachineVersionModel&) const = default;

  // `lversion` when set and not empty, else `version` when set and not empty,
  // else none.
  std::optional<std::string> resolveFirmwareVer() const {
    if (lversion && !lversion->empty()) return lversion;
    if (version && !version->empty()) return version;
    return std::nullopt;
  }
};

}  // namespace quelt
