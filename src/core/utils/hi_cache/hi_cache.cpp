#include "core/utils/hi_cache/hi_cache.h"

#include "core/platform/app_dirs.h"
#include "core/platform/operator_notices.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {
// Created once and kept to the end of the process.
std::unique_ptr<HiCache>& slot() {
  static std::unique_ptr<HiCache> instance;
  return instance;
}

std::filesystem::path storePath() {
  try {
    return KeyValueStore::defaultPath();
  } catch (const std::exception& e) {
    // Without its folder the store still works in memory; every write will
    // then fail and be logged.
    logger().error(std::string("settings folder unavailable: ") + e.what());
    return applicationSupportPath() / "settings.json";
  }
}
}  // namespace

HiCache& HiCache::create() {
  auto& s = slot();
  s.reset(new HiCache(std::make_unique<KeyValueStore>(storePath())));
  s->_loading = s->_store->loadAsync();
  return *s;
}

Task<HiCache*> HiCache::preInit() {
  if (auto& s = slot()) co_return s.get();
  HiCache& cache = create();
  co_await cache._loading;
  // The store has logged it; the window shows it once it is up.
  if (const auto& problem = cache._store->problem(); !problem.empty())
    postOperatorNotice("settings-file", problem);
  co_return &cache;
}

HiCache& HiCache::getInstance() {
  if (auto& s = slot()) return *s;
  return create();
}

bool HiCache::setAsideUnreadable(const std::string& key) {
  const std::string aside = key + kUnreadableSuffix;
  if (!_store->setAside(key, aside)) return false;
  logger().error("设置 \"" + key + "\" 的原值无法使用, 已另存为 \"" + aside + "\", 改用默认值");
  return true;
}

void HiCache::shutdown() {
  auto& s = slot();
  if (!s) return;
  s->_store->flush();
  s.reset();
}

void HiCache::resetForTesting() {
  auto& s = slot();
  if (s) s->_store->flush();
  s.reset();
}

}  // namespace quelt
