// The answer readers the conversion uses.

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/utils/parse/parse_machine_log_utils.h"

namespace quelt::backend {

MachineLogModel parseEstats(const std::string& estats) { return ParseMachineLogUtils::parse(estats); }

// Copies the first match out of the answer, so the result stays valid after the answer is gone;
// none when nothing matches.
std::optional<std::string> firstIpMatch(const std::string& answer) {
  auto m = ParseMachineLogUtils::ipRegex().firstMatch(answer);
  if (!m) return std::nullopt;
  return std::string(*m);
}

// Works in two steps: the answer is parsed together with the machine's address, then the result is
// applied to the record. The record is passed by reference, so changes made there show in the
// caller's object.
std::array<std::optional<std::string>, 3> applyAntminerPools(MachineLogModel& record,
                                                             const std::string& poolsAnswer,
                                                             const std::string& ip) {
  return ParseMachineLogUtils::applyAntminerPools(
      record, ParseMachineLogUtils::parseAntminerPools(poolsAnswer, ip), 1, 1);
}

std::pair<std::string, std::string> parseAntminerSleepFields(const nlohmann::json& stats) {
  return ParseMachineLogUtils::parseAntminerSleepFields(stats);
}

// The calculation takes JSON, so the numbers are wrapped as an array: {60, 62} becomes [60,62],
// and an empty vector becomes [] and not null. Keep the round brackets, as braces can nest the
// array once more.
std::string calculateTempMaxAntminer(const std::vector<std::int64_t>& temps) {
  return ParseMachineLogUtils::calculateTempMaxAntminer(nlohmann::json(temps));
}
std::string calculateTempAvgAntminer(const std::vector<std::int64_t>& temps) {
  return ParseMachineLogUtils::calculateTempAvgAntminer(nlohmann::json(temps));
}
std::string calculateFanRAntminer(const std::vector<std::int64_t>& fans) {
  return ParseMachineLogUtils::calculateFanRAntminer(nlohmann::json(fans));
}
std::string parseFanStatusAntminer(const std::vector<std::int64_t>& fans) {
  return ParseMachineLogUtils::parseFanStatusAntminer(nlohmann::json(fans));
}

}  // namespace quelt::backend
