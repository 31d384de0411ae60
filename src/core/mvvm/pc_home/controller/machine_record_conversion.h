#pragma once
// The answers of one machine turned into its machine record, with the alert
// codes of its place's triggers. Pure conversions: the caller passes what
// they read (the place the machine was read for, and the triggers and pool
// presets of every place), so the scan's ingest and the live read of one
// machine share them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/machine_log_model.h"
#include "core/model/pool_model.h"
#include "core/model/trigger_model.h"

namespace quelt {

// The alert triggers and the pool presets of every place, as the places
// service holds them; the conversion picks the enabled triggers of the
// record's place.
struct AlertRules {
  const std::vector<TriggerModel>& triggers;
  const std::vector<PoolModel>& pools;
};

// The user names of pool slots 1, 2 and 3 as the pools answer gave them.
using PoolUsers = std::array<std::optional<std::string>, 3>;

// `values` are the five texts of one scan result: the estats (Antminer:
// stats) answer, the version answer, the pools answer, the "ascset|0,ip"
// answer and the family; missing texts count as empty. Each step that reads
// an answer catches and logs its own errors with the machine's IP, so one
// malformed answer costs only its own fields.
MachineLogModel parseOrvaneData(const std::vector<std::string>& values, const std::string& ip,
                                const std::string& placeId, const AlertRules& rules);
// Throws when the stats answer is no JSON.
MachineLogModel parseAntminerData(const std::vector<std::string>& values, const std::string& ip,
                                  const std::string& placeId, const AlertRules& rules);

// The steps of the Orvane conversion, each reading one answer into the
// record, shared by the scan and the live read of one machine. Each throws
// for an answer it cannot read; what it set before the failure stays.
void applyVersionAnswer(MachineLogModel& record, std::string_view answer);
// Pool slots 1 to 3 from the elements whose POOL is "0", "1" and "2"; their
// user names go into `users`.
void applyPoolsAnswer(MachineLogModel& record, std::string_view answer, PoolUsers& users);
// Protocol, mask and gateway from the bracketed value of an "ascset|0,ip"
// answer (its first, third and fourth word). With fewer words, the fields up
// to the missing one are set and the shortfall's text is returned; none
// otherwise, and when the answer has no such value.
std::optional<std::string> applyNetworkAnswer(MachineLogModel& record, std::string_view answer);

// The record of an Antminer's live read from its stats answer (status,
// versions, chain temperatures, fans, rates, the reading time); the caller
// adds the stored record's identity. Throws when the answer is not the JSON
// map the machine sends, or an element is of the wrong kind.
MachineLogModel antminerDetailRecord(std::string_view stats);

// The record's alert codes, in trigger order. Throws when a trigger lacks a
// value it needs or a comparison cannot read its numbers.
std::string parseException(const MachineLogModel& record, const PoolUsers& users, const AlertRules& rules);

// `code` when the condition holds between value and threshold, else "". The
// value is a whole number; the threshold may carry decimals (a trigger
// entered in Fahrenheit is stored in Celsius with two). Throws when either
// cannot be read.
std::string evaluateCondition(const std::string& condition, const std::string& value,
                              const std::string& threshold, const std::string& code);

// True when the machine's active pool is none of the preset's or its worker
// differs from the preset's; logs the "[pool-alert]" line of the mismatch.
bool hasPoolAlertMismatch(const PoolUsers& users, const PoolModel& preset, const std::string& ip,
                          const MachineLogModel& record);
std::string resolveActivePoolUrl(const MachineLogModel& record);
std::string resolveActiveWorker(const MachineLogModel& record, const PoolUsers& users);
std::string normalizeWorkerPrefix(const std::optional<std::string>& text);
// Trimmed, without empty texts, each once, in first-seen order.
std::vector<std::string> normalizeNonEmptyValues(const std::vector<std::optional<std::string>>& values);

}  // namespace quelt
