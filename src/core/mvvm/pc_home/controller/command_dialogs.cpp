/*
 * Keeps the input state of the command dialogs and turns the operator's choices into command
 * texts. The constructor ties validators to the power level and free-text forms, and the reset
 * methods bring the inputs back to their starting values. The free functions hold no state:
 * poolWorkerField feeds both poolCommands and poolCommandFieldsSafe, so the text checked is the
 * text sent. poolCommands does no checking itself, so the check has to run before it.
 */
#include "core/mvvm/pc_home/controller/command_dialogs.h"

#include <algorithm>
#include <charconv>

#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/utils/command/command_text.h"
#include "core/utils/hi_utils.h"

namespace quelt {

namespace {

constexpr const char* kRequiredKey = "该字段为必填项";
constexpr const char* kNumberKey = "该字段必须为数字";
constexpr const char* kLevelRangeKey = "该数字必须介于";

// Trims before testing, so a text of spaces counts as missing.
FieldValidator commandRequired() {
  return [](const std::string& text) -> std::optional<std::string> {
    if (HiUtils::trim(text).empty()) return std::string(kRequiredKey);
    return std::nullopt;
  };
}

}  // namespace

CommandDialogs::CommandDialogs(const DeviceAccount& account)
    : deviceUsername(account.username), devicePassword(account.password) {
  switchModeForm.add(powerLevel, {powerLevelValidator});
  sendCommandForm.add(command, {commandRequired()});
}

// The keys are the strings switchModeCommands compares with; a mode added here yields no workmode
// command until it has a branch there.
const std::vector<CommandDialogs::Mode>& CommandDialogs::modes() {
  static const std::vector<Mode> m = {{"1", "正常模式"}, {"2", "高性能模式"}, {"3", "Power模式"}};
  return m;
}

void CommandDialogs::resetPoolInputs(const DeviceAccount& account) {
  selectedPool.clear();
  workType.set(1);
  deviceUsername.setText(account.username);
  devicePassword.setText(account.password);
  deviceAccountExpanded.set(false);
}

void CommandDialogs::resetOnClose(const DeviceAccount& account) {
  command.clear();
  sendCommandForm.reset();
  replies.clear();
  sendToText.clear();
  // Must stay a key from modes(); "1" is its first entry.
  selectedMode = "1";
  powerLevel.clear();
  switchModeForm.reset();
  resetPoolInputs(account);
}

std::optional<std::string> powerLevelValidator(const std::string& text) {
  if (text.empty()) return std::string(kRequiredKey);
  // Any decimal number is a number ("04", "1.0", "-2"); only the listed
  // spellings are levels, so "04" and "1.0" fail the list, not the number.
  double number = 0;
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, number);
  // Trailing text fails here, so "3a" is no number, and so does a value too large for a double,
  // such as "1e999".
  if (ec != std::errc() || p != end) return std::string(kNumberKey);
  // The list has a gap: "4" and "11" pass, while "5" to "10" get the range message.
  static const std::vector<std::string> levels = {"0", "1", "2", "3", "4", "11", "12", "13", "14", "15", "16"};
  if (std::find(levels.begin(), levels.end(), text) == levels.end()) return std::string(kLevelRangeKey);
  return std::nullopt;
}

// Type 2 sends the preset's worker unchanged. Other types append the placeholder, so a normalised
// prefix "farm" gives "farm.[%work_ip%]".
std::string poolWorkerField(const PoolModel& preset, int workType) {
  if (workType == 2) return preset.worker.value_or("");
  return normalizeWorkerPrefix(preset.worker) + "." + "[%work_ip%]";
}

std::vector<std::string> poolCommands(const PoolModel& preset, int workType, const std::string& username,
                                      const std::string& password) {
  const std::string worker = poolWorkerField(preset, workType);
  // The array index doubles as the slot number in the command, so the order matters.
  const std::optional<std::string>* urls[] = {&preset.pool1, &preset.pool2, &preset.pool3};
  std::vector<std::string> out;
  for (int slot = 0; slot < 3; ++slot)
    out.push_back("ascset|0,setpool," + username + "," + password + "," + std::to_string(slot) + "," +
                  urls[slot]->value_or("") + "," + worker + "," + preset.password.value_or(""));
  // Last, so that the three slots are set before the restart.
  out.push_back("ascset|0,reboot,1");
  return out;
}

bool poolCommandFieldsSafe(const PoolModel& preset, int workType, const std::string& username,
                           const std::string& password) {
  // Has to list every value poolCommands inserts, with the same empty text for missing ones; a
  // field added there belongs here too.
  for (const auto& v : {username, password, preset.pool1.value_or(""), preset.pool2.value_or(""),
                        preset.pool3.value_or(""), poolWorkerField(preset, workType), preset.password.value_or("")})
    if (!isSafeSetpoolField(v)) return false;
  return true;
}

// Mode "3" with level "12" and restart type 1 gives three commands: workmode 2, the power level,
// then the reboot. The level is ignored in other modes. An unknown mode without restart gives an
// empty list, which CommandBatch::run refuses.
std::vector<std::string> switchModeCommands(const std::string& mode, const std::string& powerLevel, int restartType) {
  std::vector<std::string> out;
  if (mode == "1") {
    out.push_back("ascset|0,workmode,0");
  } else if (mode == "2") {
    out.push_back("ascset|0,workmode,1");
  } else if (mode == "3") {
    out.push_back("ascset|0,workmode,2");
    out.push_back("ascset|0,power-level-set," + powerLevel);
  }
  if (restartType == 1) out.push_back("ascset|0,reboot,1");
  return out;
}

std::string switchModeLabelKey(const std::string& mode) {
  for (const auto& m : CommandDialogs::modes())
    if (mode == m.key) return m.labelKey;
  // An unknown mode is returned as its own label.
  return mode;
}

}  // namespace quelt
