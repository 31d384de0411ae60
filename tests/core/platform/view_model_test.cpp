/*
 * Checks the registry's object lifecycle, change notification in observables and the merging of
 * refresh marks. Work that is put off to a later loop turn is let through by turn(), so what a
 * test may expect depends on where it calls that. The registry is one instance reached from every
 * test, so the tests that use it take their objects out again.
 */
#include <gtest/gtest.h>

#include "core/platform/observable.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"
#include "core/platform/task.h"

using namespace quelt;
using namespace std::chrono_literals;

namespace {
struct Service : Lifecycle {
  std::vector<std::string>* events;
  explicit Service(std::vector<std::string>* e) : events(e) {}
  void onInit() override { events->push_back("init"); }
  void onReady() override { events->push_back("ready"); }
  void onClose() override { events->push_back("close"); }
};
struct Plain {
  int v = 7;
};
void turn() { blockOn([]() -> Task<void> { co_await sleepFor(1ms); }()); }
}  // namespace

TEST(Registry, LifecycleAndLazyCreation) {
  auto& reg = Registry::instance();
  std::vector<std::string> events;
  int created = 0;
  reg.lazyPut<Service>([&] {
    ++created;
    return std::make_shared<Service>(&events);
  });
  EXPECT_TRUE(reg.isRegistered<Service>());
  EXPECT_FALSE(reg.isCreated<Service>());
  EXPECT_EQ(created, 0);
  auto& s1 = reg.find<Service>();
  auto& s2 = reg.find<Service>();
  EXPECT_EQ(&s1, &s2);
  EXPECT_EQ(created, 1);
  // onReady waits for a loop turn, so one has to pass before the removal for all three events to
  // be recorded.
  turn();
  EXPECT_TRUE(reg.remove<Service>());
  EXPECT_EQ(events, (std::vector<std::string>{"init", "ready", "close"}));
  EXPECT_FALSE(reg.isRegistered<Service>());
  EXPECT_THROW(reg.find<Service>(), std::runtime_error);

  reg.put(std::make_shared<Plain>());
  EXPECT_EQ(reg.find<Plain>().v, 7);
  reg.clear();
}

TEST(Observable, NotifiesOnChangeOnly) {
  Observable<int> o(1);
  std::vector<int> seen;
  o.listen([&](const int& v) { seen.push_back(v); });
  o.set(1);
  o.set(2);
  o = 3;
  o.refresh();
  // Setting 1 over 1 is silent, 2 and 3 each notify, and refresh sends the unchanged 3 once more.
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 3}));
}

TEST(RefreshRegions, CoalescesMarksIntoOneRefreshPerTurn) {
  RefreshRegions regions;
  int table = 0, pager = 0;
  regions.bind("data_table", [&] { ++table; });
  regions.bind("data_pager", [&] { ++pager; });
  regions.update({"data_table", "data_pager"});
  regions.update({"data_table"});
  regions.update({"data_table"});
  EXPECT_EQ(table, 0);
  turn();
  EXPECT_EQ(table, 1);
  EXPECT_EQ(pager, 1);
  regions.update({"unbound"});
  turn();
  // A region with no callback is still counted when its turn comes.
  EXPECT_EQ(regions.refreshCount("unbound"), 1);
}

TEST(Registry, PutIfAbsentKeepsTheRegisteredInstance) {
  auto& reg = Registry::instance();
  std::vector<std::string> events;
  auto first = std::make_shared<Service>(&events);
  EXPECT_EQ(reg.putIfAbsent(first), first);
  auto second = std::make_shared<Service>(&events);
  EXPECT_EQ(reg.putIfAbsent(second), first);  // the second is dropped, not started
  EXPECT_EQ(&reg.find<Service>(), first.get());
  // No turn has passed, so ready is absent; a single init shows that the second service was left
  // alone.
  EXPECT_EQ(events, (std::vector<std::string>{"init"}));

  // A factory counts as a registration: its object is created and kept.
  reg.remove<Service>();
  reg.lazyPut<Service>([&] { return std::make_shared<Service>(&events); });
  auto made = reg.putIfAbsent(second);
  EXPECT_NE(made, second);
  EXPECT_EQ(&reg.find<Service>(), made.get());
  // Closes the registered service while events still exists, since onClose writes to it.
  reg.clear();
}
