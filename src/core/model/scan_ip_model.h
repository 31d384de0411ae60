#pragma once
// One scan target: a row of `tb_ip_parse`, and also the target of a command,
// an IP change or an upgrade, where it carries more than the table stores. Its
// JSON form is the record's own; a target travels to the command and upgrade
// workers as the machine map of commandMachineToPayload (command_isolate.h).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct ScanIpModel {
  std::optional<std::int64_t> id;
  std::optional<std::string> placeId;
  std::optional<std::string> ipSegment;
  std::optional<std::string> ip;
  std::optional<std::int64_t> port;
  std::optional<std::string> targetIp;
  std::optional<std::string> mask;
  std::optional<std::string> gateway;
  std::optional<std::string> cpuType;
  std::optional<std::string> machineType;
  std::optional<std::string> dna;   // not in the JSON form
  std::optional<std::string> type;  // not in the JSON form
  std::optional<std::string> httpUsername;
  std::optional<std::string> httpPassword;

  static constexpr const char* kTypeName = "ScanIpModel";
  static constexpr auto fields() {
    using namespace record;
    using S = ScanIpModel;
    return std::make_tuple(field("id", &S::id), field("placeId", &S::placeId),
                           field("ipSegment", &S::ipSegment), field("ip", &S::ip), field("port", &S::port),
                           field("targetIp", &S::targetIp), field("mask", &S::mask),
                           field("gateway", &S::gateway), field("cpuType", &S::cpuType, kNoText),
                           field("machineType", &S::machineType, kNoText),
                           field("dna", &S::dna, kNoJson | kNoText), field("type", &S::type, kNoJson | kNoText),
                           field("httpUsername", &S::httpUsername, kNoText),
                           field("httpPassword", &S::httpPassword, kSecret));
  }

  // "id" and "port" must be integers, the other ten texts; null or missing
  // gives none. Throws RecordTypeError otherwise.
  template <class J>
  static ScanIpModel fromJson(const J& map) {
    return record::readFields<ScanIpModel>(map);
  }
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  // Never shows the credentials.
  std::string toString() const { return record::textFields(*this); }

  bool operator==(const ScanIpModel&) const = default;
};

}  // namespace quelt
