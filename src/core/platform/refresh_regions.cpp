/*
 * Gathers marked region names in a set and refreshes their views together in one posted main-loop
 * turn. Marking only inserts names and schedules; flushing takes the whole set and emits each
 * region's signal. Marking "a" and then "a" and "b" posts one turn and refreshes each once.
 */
#include "core/platform/refresh_regions.h"

#include <unordered_set>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {
// Instances live and die on the main loop only.
std::unordered_set<RefreshRegions*>& liveInstances() {
  static std::unordered_set<RefreshRegions*> set;
  return set;
}
}  // namespace

RefreshRegions::RefreshRegions() : _alive(std::make_shared<bool>(true)) { liveInstances().insert(this); }
RefreshRegions::~RefreshRegions() {
  *_alive = false;
  liveInstances().erase(this);
}

void RefreshRegions::updateEveryInstance() {
  auto all = liveInstances();
  for (auto* r : all) r->updateAll();
}

void RefreshRegions::update(std::initializer_list<std::string> regions) {
  update(std::vector<std::string>(regions));
}

void RefreshRegions::update(const std::vector<std::string>& regions) {
  for (const auto& r : regions) _pending.insert(r);
  schedule();
}

void RefreshRegions::updateAll() {
  for (const auto& [name, sig] : _signals) _pending.insert(name);
  schedule();
}

sigc::connection RefreshRegions::bind(const std::string& region, sigc::slot<void()> refresh) {
  // The entry stays after the connection ends, so updateAll still marks this name.
  return _signals[region].connect(std::move(refresh));
}

int RefreshRegions::refreshCount(const std::string& region) const {
  auto it = _counts.find(region);
  return it == _counts.end() ? 0 : it->second;
}

void RefreshRegions::schedule() {
  if (_scheduled || _pending.empty()) return;
  _scheduled = true;
  // The posted turn may outlast the instance, so it checks this flag before touching any member.
  std::weak_ptr<bool> alive = _alive;
  postToMain([this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    // Cleared before the flush, so that a region marked by a refresh gets a new turn.
    _scheduled = false;
    flush();
  });
}

void RefreshRegions::flush() {
  // Emptied first: names marked during the loop wait for the next flush.
  auto regions = std::move(_pending);
  _pending.clear();
  for (const auto& r : regions) {
    // Counts regions without a view too.
    ++_counts[r];
    auto it = _signals.find(r);
    if (it != _signals.end()) invokeGuarded("refresh region", [&] { it->second.emit(); });
  }
}

}  // namespace quelt
