#pragma once
// Machine-type tests, the scan machine types, access to the settings record
// and the fixed option tables of the interface and of the workers. The tables
// are built once, at first use, per thread that uses them.

#include <optional>
#include <string>
#include <vector>

#include "core/model/app_setting_model.h"
#include "core/model/key_value_model.h"

namespace quelt {

class HiConstant {
 public:
  using Option = KeyValueModel<std::string>;
  using OptionList = std::vector<Option>;

  // Exact, case-sensitive tests; none gives false.
  static bool isAntminer(const std::optional<std::string>& machineType);
  static bool isWhatsminer(const std::optional<std::string>& machineType);
  // Machines that do not take the Orvane-only commands (LED polling of the IP
  // change, work-mode commands).
  static bool shouldSkipOrvaneOnlyUiCommand(const std::optional<std::string>& machineType);

  // The machine families a scan tries: "orvane" and/or "antminer" in first
  // mention order; the legacy "1" means "antminer"; anything else is dropped;
  // "orvane" alone when nothing is left.
  static std::vector<std::string> normalizeScanMachineTypes(const std::optional<std::vector<std::string>>& types);

  // The settings record of this run. The first call reads "setting_key_"
  // (or builds and stores a new record with one place "Default Farm" when
  // nothing is stored) and keeps it; every later call returns that same
  // record, which its callers change in place. A stored member that cannot
  // be read is logged and left out of the record, but not of the store.
  // A value of another kind than text is kept aside (HiCache) and a new
  // record begun.
  // Throws when the stored text is not JSON of a map (or nests too deeply);
  // nothing is kept then, so the next call tries again.
  static AppSettingModel& getSettingConfig();
  // Writes the record's JSON text under "setting_key_"; the kept record of
  // getSettingConfig is not touched. Members that the first read could not
  // take in are written back as they were stored.
  static void setSettingConfig(const AppSettingModel& setting);
  // Those members (empty until the first read).
  static const AppSettingModel::Unreadable& unreadableSettingMembers();
  // Tests only: forgets the kept record.
  static void resetSettingConfigForTesting();

  static const std::vector<std::string>& initialColumnOrder();
  static const OptionList& buttonListTxt();
  static const OptionList& monitoringCycleListTxt();
  static const OptionList& powerLevelMappingListTxt();
  static const OptionList& machineTypeListTxt();
  static const OptionList& scanMachineTypeListTxt();
  static const OptionList& triggerAttributeListTxt();
  static const OptionList& triggerConditionListTxt();
  static const OptionList& scheduleActionListTxt();
  static const OptionList& SCHEDULE_WEEK_LIST();
  static const OptionList& languageDropdownItems();

  // The maker's after-sales support page and home page, opened in the
  // system's browser. Settings of the deployment.
  static const std::string& tolvek_after_url();
  static const std::string& tolvek_home_url();

  // The value of a key in an option table, none when the key is not there.
  static std::optional<std::string> valueOf(const OptionList& table, const std::string& key);
};

}  // namespace quelt
