#pragma once
// The one process-wide settings store: a thin wrapper over the typed
// key-value store in the application-support directory. Every setting of the
// application lives here under a named key; structured settings are stored as
// JSON text. Used on the main loop only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/platform/key_value_store.h"
#include "core/platform/task.h"

namespace quelt {

class HiCache {
 public:
  // Keys of the settings.
  static constexpr const char* kSettingKey = "setting_key_";
  static constexpr const char* kPoolSettingKey = "poolSettingKey";
  static constexpr const char* kTriggerSettingKey = "triggerSettingKey";
  static constexpr const char* kScheduleSettingKey = "scheduleSettingKey";
  static constexpr const char* kEnableLoopKey = "enableLoopKey";
  static constexpr const char* kAutoScanIntervalKey = "autoScanIntervalKey";
  static constexpr const char* kThreadCountIntervalKey = "threadCountIntervalKey";
  static constexpr const char* kScanConnectTimeoutKey = "scanConnectTimeoutKey";
  static constexpr const char* kThreadDelayIntervalKey = "threadDelayIntervalKey";
  static constexpr const char* kI18nKey = "i18n_key_";
  static constexpr const char* kTempUnitKey = "tempUnitKey";
  static constexpr const char* kCloseActionKey = "closeActionKey";
  static constexpr const char* kScanMachineTypeKey = "scanMachineTypeKey";
  static constexpr const char* kScanMachineTypeV2Key = "scanMachineTypeV2Key";
  static constexpr const char* kColumnOrderKey = "columnOrderKey";
  static constexpr const char* kFrozenColumnKey = "frozenColumnKey";
  static constexpr const char* kCustomColumnKey = "customColumnKey";
  static constexpr const char* kGridFilterKeyPrefix = "pc_home_grid_filter_";

  // Creates the instance when none exists and waits until its store is
  // loaded; otherwise gives the existing instance at once, even while its
  // store is still loading. Called once at start-up before any other use.
  static Task<HiCache*> preInit();

  // The instance; when none exists, creates it and starts loading its store
  // without waiting (until then reads give none and writes are dropped).
  static HiCache& getInstance();

  bool isLoaded() const { return _store->isLoaded(); }

  // The stored value as T (std::string, std::vector<std::string>, bool, or an
  // integer type); none when missing or not loaded. A stored value of another
  // type throws KeyValueTypeError.
  template <class T>
  std::optional<T> get(const std::string& key) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return _store->getString(key);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return _store->getStringList(key);
    } else if constexpr (std::is_same_v<T, bool>) {
      return _store->getBool(key);
    } else {
      static_assert(std::is_integral_v<T>, "the settings store keeps texts, lists of texts, booleans and integers");
      auto v = _store->getInt(key);
      if (!v) return std::nullopt;
      return static_cast<T>(*v);
    }
  }
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const {
    return _store->getStringList(key);
  }

  // Dropped while the store is not loaded. The in-memory view changes at
  // once; the file is written in the background and a failure there is only
  // reported in the log.
  void setString(const std::string& key, const std::string& value) { _store->set(key, value); }
  void setStringList(const std::string& key, const std::vector<std::string>& value) { _store->set(key, value); }
  void setBool(const std::string& key, bool value) { _store->set(key, value); }
  void setInt(const std::string& key, std::int64_t value) { _store->set(key, value); }
  void remove(const std::string& key) { _store->remove(key); }

  // A stored value that cannot be used (the wrong kind, or text that does
  // not decode) is kept under its key with this suffix, so the key can take
  // its default without losing what the operator had.
  static constexpr const char* kUnreadableSuffix = ".unreadable";
  // Moves the value of key to key + kUnreadableSuffix and logs it; false
  // when the key holds nothing.
  bool setAsideUnreadable(const std::string& key);

  KeyValueStore& store() { return *_store; }

  // At exit: the writes issued are put on disk and the store's thread ends.
  static void shutdown();

  // Tests only: forgets the instance after its writes are on disk, so the
  // next use starts as a new process would.
  static void resetForTesting();

 private:
  explicit HiCache(std::unique_ptr<KeyValueStore> store) : _store(std::move(store)) {}
  static HiCache& create();

  std::unique_ptr<KeyValueStore> _store;
  Completion<void> _loading;
};

}  // namespace quelt
