#pragma once
// Readers of machine answers: the Orvane "estats" text into a MachineLogModel,
// the LED and network tokens of Orvane answers, and the JSON answers of
// Antminer machines (pools, fans, temperatures, sleep state).
//
// No reader throws for a malformed answer: each logs what went wrong as an
// information line and returns its empty value ("" or an empty list).
//
// The estats tokens all have one of a few fixed shapes (a token followed by a
// bracketed value, or a "Name=" header value), so they are matched by small
// hand-written scanners instead of a regular-expression engine: one pass over
// the answer finds every bracketed token, which keeps a parse in the tens of
// microseconds. The scanners are plain ASCII and case-sensitive (except the
// Bar token), like the patterns they stand for.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/machine_log_model.h"

namespace quelt {

// The value of `token` followed by "[", up to the next "]": the first place in
// a text where the token is directly followed by "[", then one or more
// characters that are neither "[" nor "]", then "]". Empty brackets, or a
// value cut by another "[", do not match there.
class BracketTokenPattern {
 public:
  constexpr explicit BracketTokenPattern(std::string_view token, bool ignoreCase = false)
      : _token(token), _ignoreCase(ignoreCase) {}
  std::optional<std::string_view> firstMatch(std::string_view text) const;
  std::string_view token() const { return _token; }

 private:
  std::string_view _token;
  bool _ignoreCase;
};

// One pool of an Antminer pools answer.
struct AntminerPoolInfo {
  std::string url;
  std::string user;
  std::string accepted;
  std::string rejected;
  std::string stale;
  std::string lstime;

  // A missing or null key gives ""; a value that is not a text gives its text form.
  static AntminerPoolInfo fromJson(const nlohmann::json& map);
  bool operator==(const AntminerPoolInfo&) const = default;
};

class ParseMachineLogUtils {
 public:
  // The estats answer into a new record (without id, place or IP).
  static MachineLogModel parse(std::string_view answer);

  // The LED token's value ("LED[...]"), or "".
  static std::string parseLedStatus(std::string_view answer);
  static const BracketTokenPattern& ledRegex();
  // The network token of the answer to "ascset|0,ip" ("IP[...]").
  static const BracketTokenPattern& ipRegex();

  // An Antminer JSON answer decoded, after the mends its firmwares need:
  // trailing NULs dropped, and a comma put between objects of a list that
  // the firmware wrote without one ("}{", which several firmwares print
  // between the entries of "STATS"). Nesting beyond kMaxJsonDepth is
  // refused. Throws like parseBoundedJson for anything still not JSON.
  static nlohmann::json decodeAntminerAnswer(std::string_view answer);
  // The mends alone: the text with the missing commas put in (the same text
  // when none is missing). Text inside strings is never touched.
  static std::string repairGluedObjects(std::string_view answer);

  // The "POOLS" list of an Antminer pools answer; empty for anything else.
  static std::vector<AntminerPoolInfo> parseAntminerPools(std::string_view answer, const std::string& ip);
  // Sets the pool fields of the first three pools on the record; returns the
  // user of each pool, none where the list has no such pool.
  static std::array<std::optional<std::string>, 3> applyAntminerPools(MachineLogModel& record,
                                                                      const std::vector<AntminerPoolInfo>& pools,
                                                                      int pool2Active, int pool3Active);

  // Readers of integer lists from the stats answer ("" for an empty list or
  // an element that is not an integer).
  static std::string parseFanStatusAntminer(const nlohmann::json& speeds);
  static std::string calculateFanRAntminer(const nlohmann::json& speeds);
  static std::string calculateTempAvgAntminer(const nlohmann::json& temps);
  static std::string calculateTempMaxAntminer(const nlohmann::json& temps);
  static std::string parseMaxTempAntminer(const nlohmann::json& chains);

  // (soft-off "1"/"0", work state "In_Idle"/"In Work") from the "STATS" value.
  static std::pair<std::string, std::string> parseAntminerSleepFields(const nlohmann::json& stats);

  // The steps of parse, exposed for their own tests.
  static std::string _parseWorkState(std::string_view systemStatus);
  static std::string _parseFanStatus(const std::array<std::string_view, 4>& fans);
  static std::string _formatGhsToTh(std::string_view value);
  static std::string _parseTypeFromVer(std::string_view ver);
};

}  // namespace quelt
