#pragma once
// Named refresh regions: a controller marks regions by name; every view bound
// to a region refreshes once per main-loop turn, however often it was marked.

#include <sigc++/sigc++.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quelt {

class RefreshRegions {
 public:
  RefreshRegions();
  ~RefreshRegions();
  RefreshRegions(const RefreshRegions&) = delete;
  RefreshRegions& operator=(const RefreshRegions&) = delete;

  void update(std::initializer_list<std::string> regions);
  void update(const std::vector<std::string>& regions);
  // Marks every region that has a view bound.
  void updateAll();
  // updateAll on every live instance (a change of interface language).
  static void updateEveryInstance();

  sigc::connection bind(const std::string& region, sigc::slot<void()> refresh);

  // Regions marked since the last flush, and a count per region of flushes
  // (for tests and diagnostics).
  const std::set<std::string>& pending() const { return _pending; }
  int refreshCount(const std::string& region) const;

  // Runs the pending refreshes now (normally done at the next loop turn).
  void flush();

 private:
  void schedule();
  std::set<std::string> _pending;
  std::map<std::string, sigc::signal<void()>> _signals;
  std::map<std::string, int> _counts;
  bool _scheduled = false;
  std::shared_ptr<bool> _alive;
};

}  // namespace quelt
