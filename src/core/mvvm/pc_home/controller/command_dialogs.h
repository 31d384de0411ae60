#pragma once
// The inputs of the fleet page's command pages (pool, mode, free text;
// the change-of-IP, upgrade and log-monitor pages bind to their sessions),
// their forms, and the commands they compose. The controller owns one; the
// pages bind to its fields. Pure state and pure composition: sending is the
// controller's.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/pool_model.h"
#include "core/platform/observable.h"
#include "core/utils/form/form_model.h"
#include "core/utils/http/antminer_http_client.h"

namespace quelt {

// The free-text page's replies: one per IP, in the order the IPs first
// replied; a later reply of an IP replaces its text in place.
class ReplyList {
 public:
  using Entry = std::pair<std::string, std::string>;
  std::string& operator[](const std::string& ip) {
    auto it = _index.find(ip);
    if (it != _index.end()) return _entries[it->second].second;
    _index.emplace(ip, _entries.size());
    _entries.emplace_back(ip, std::string());
    return _entries.back().second;
  }
  const std::string* find(const std::string& ip) const {
    auto it = _index.find(ip);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return _entries.end(); }

 private:
  std::vector<Entry> _entries;
  std::unordered_map<std::string, std::size_t> _index;
};

class CommandDialogs {
 public:
  explicit CommandDialogs(const DeviceAccount& account);
  CommandDialogs(const CommandDialogs&) = delete;
  CommandDialogs& operator=(const CommandDialogs&) = delete;

  // ---- pool change
  std::string selectedPool;             // a preset's id, "" for none
  Observable<int> workType{1};          // 1 prefix + "." + IP, 2 the preset's worker name
  TextHolder deviceUsername;            // the machines' own login for the pool command
  TextHolder devicePassword;
  Observable<bool> deviceAccountExpanded{false};

  // ---- mode change
  struct Mode {
    const char* key;
    const char* labelKey;
  };
  static const std::vector<Mode>& modes();
  std::string selectedMode = "1";
  TextHolder powerLevel;
  Observable<int> restartType{2};  // 1 a reboot follows, 2 none; kept when a page closes
  FormModel switchModeForm;

  // ---- free-text command
  TextHolder command;
  std::string sendToText;
  ReplyList replies;  // IP -> its last reply, in the order of first replies
  Observable<bool> sendCommandBusy{false};     // kept when a page closes
  FormModel sendCommandForm;

  // What closing a page resets: every input above but the restart choice
  // and the busy flag; the device account back to `account`.
  void resetOnClose(const DeviceAccount& account);
  // What the pool save resets after it has started its batch.
  void resetPoolInputs(const DeviceAccount& account);
};

// The power levels the mode page takes: 0 to 4 and 11 to 16.
std::optional<std::string> powerLevelValidator(const std::string& text);

// The worker field of the pool command: in mode 1 the preset's worker
// prefix (trimmed, cut before a "." after its first character) + "." +
// "[%work_ip%]"; in mode 2 the preset's worker name as it is.
std::string poolWorkerField(const PoolModel& preset, int workType);
// The three slot commands of the preset and the reboot.
std::vector<std::string> poolCommands(const PoolModel& preset, int workType, const std::string& username,
                                      const std::string& password);
// Whether every value that goes into a pool command's fields may stand
// there (no ",", "|", CR, LF or NUL).
bool poolCommandFieldsSafe(const PoolModel& preset, int workType, const std::string& username,
                           const std::string& password);

// The work-mode commands of a mode key ("1", "2", "3" with its level), a
// reboot appended for restart choice 1.
std::vector<std::string> switchModeCommands(const std::string& mode, const std::string& powerLevel, int restartType);
// The mode's label key, the key itself for an unknown mode.
std::string switchModeLabelKey(const std::string& mode);

}  // namespace quelt
