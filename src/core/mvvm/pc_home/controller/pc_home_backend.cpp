#include "core/mvvm/pc_home/controller/pc_home_backend.h"

#include "core/utils/hi_cache/hi_cache.h"

namespace quelt::backend {

std::optional<std::int64_t> tempUnit() { return HiCache::getInstance().get<std::int64_t>(HiCache::kTempUnitKey); }

std::optional<std::string> getString(const std::string& key) { return HiCache::getInstance().get<std::string>(key); }

void setString(const std::string& key, const std::string& value) { HiCache::getInstance().setString(key, value); }

std::optional<std::vector<std::string>> getStringList(const std::string& key) {
  return HiCache::getInstance().getStringList(key);
}

void setStringList(const std::string& key, const std::vector<std::string>& value) {
  HiCache::getInstance().setStringList(key, value);
}

std::optional<std::int64_t> getInt(const std::string& key) {
  try {
    return HiCache::getInstance().get<std::int64_t>(key);
  } catch (const std::exception&) {
    return std::nullopt;  // a value of another type counts as absent here
  }
}

}  // namespace quelt::backend
