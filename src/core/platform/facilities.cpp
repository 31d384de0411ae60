/*
 * Keeps one process-wide list of facilities, searched from the front, so registration order
 * decides which match wins.
 */
#include "core/platform/facilities.h"

namespace quelt {

FacilityRegistry& FacilityRegistry::instance() {
  static FacilityRegistry r;
  return r;
}

void FacilityRegistry::put(const std::string& name, std::shared_ptr<Facility> facility) {
  for (auto& e : _entries) {
    if (e.name == name) {
      // Replaced in place, so the name keeps its position in the order.
      e.facility = std::move(facility);
      return;
    }
  }
  _entries.push_back({name, std::move(facility)});
}

std::shared_ptr<Facility> FacilityRegistry::byName(const std::string& name) const {
  for (const auto& e : _entries)
    if (e.name == name) return e.facility;
  return nullptr;
}

std::vector<std::string> FacilityRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& e : _entries) out.push_back(e.name);
  return out;
}

// References obtained from find() dangle afterwards unless someone else still owns the facility.
void FacilityRegistry::clear() { _entries.clear(); }

}  // namespace quelt
