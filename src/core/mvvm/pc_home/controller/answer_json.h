#pragma once
// Decoding of the JSON texts the fleet controller meets once per scanned
// machine on the main loop: the scan worker's result payloads and the
// version and pools answers inside them. They come from outside, so they keep
// the nesting bound of parseBoundedJson (kMaxJsonDepth, JsonDepthError); they
// run on a parser several times faster than nlohmann's, whose readers they
// follow rule for rule, and fall back on parseBoundedJson for what that
// parser refuses but nlohmann reads (an integer beyond 64 bits).

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/machine_pool_model.h"
#include "core/model/machine_version_model.h"
#include "core/platform/bounded_json.h"

namespace quelt {

// The first element of "VERSION" of a version answer, read by the rules of
// MachineVersionModel::fromJson. Throws when the answer is no JSON, lacks the
// element, or a member is of the wrong kind.
MachineVersionModel readVersionAnswer(std::string_view answer);
// The elements of "POOLS" of a pools answer in their order, each read by the
// rules of MachinePoolModel::fromJson and handed to `each` before the next is
// read. Throws as above, at the element that fails.
void readPoolsAnswer(std::string_view answer, const std::function<void(const MachinePoolModel&)>& each);

// One "result" payload of the scan worker: the JSON form of a key-value pair
// whose key is the target's IP and whose value is the list of its answer
// texts. A text element stays as it is, null becomes "", any other element
// its JSON text.
struct ScanResultPayload {
  std::string ip;
  std::vector<std::string> values;
};
// Throws for a text that is no JSON, is nested too deep or has another shape;
// `ipOut` holds the key once it could be read, for the caller's log
// line.
ScanResultPayload decodeScanResultPayload(std::string_view payload, std::optional<std::string>& ipOut);

}  // namespace quelt
