#pragma once
// The answers of one machine turned into its machine record, with the alert
// codes of its place's triggers. Pure conversions: the caller passes what
// they read (the place the machine was read for, and the triggers and pool
// presets of every place), so the scan's ingest and the live read of one
// machine share them.

#include <array>
#include <optional>
#include <string>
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
