#pragma once
// What the tests that run real services share: wiping everything a run
// stores between tests, and turning the main loop until a condition holds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/db/hi_db_manager.h"
#include "core/platform/app_dirs.h"
#include "core/platform/db_thread.h"
#include "core/platform/secret_store.h"
#include "core/platform/task.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "core/utils/hi_constant.h"

namespace quelt::test {

// The settings store, the database, the password key and the application
// folder, gone once the database thread has finished what it was given.
inline void wipeStoredState() {
  DbThread::shared().drain();
  iterateMainLoopUntil([] { return true; });
  HiConstant::resetSettingConfigForTesting();
  HiCache::resetForTesting();
  HiDBManager::resetForTests();
  DbThread::shared().drain();
  SecretStore::instance().resetForTests(false);
  std::filesystem::remove_all(applicationSupportPath());
}

// Runs the main loop until `done` holds or the limit has passed; gives `done`.
inline bool turnLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A tick every 10 ms wakes the loop so the time limit is seen; it stops
  // rearming once this call has returned.
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [weak = std::weak_ptr<std::function<void()>>(tick)] {
    if (auto t = weak.lock()) runAfter(std::chrono::milliseconds(10), *t);
  };
  (*tick)();
  iterateMainLoopUntil([&] { return done() || std::chrono::steady_clock::now() > end; });
  return done();
}

}  // namespace quelt::test
