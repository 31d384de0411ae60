#pragma once
// The controller of the placeholder report page: it only repaints the page
// once the page is on screen.

#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"

namespace quelt {

class PcReportController : public Lifecycle {
 public:
  static constexpr const char* kRegion = "pc_report";
  RefreshRegions regions;
  void onReady() override { regions.update({kRegion}); }
};

}  // namespace quelt
