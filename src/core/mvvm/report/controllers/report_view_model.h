#pragma once
// The report page's own view model. The page reads its data from the home
// view model, so nothing looks this one up; its route names its binding.

#include "core/platform/refresh_regions.h"
#include "core/platform/registry.h"

namespace quelt {

class ReportViewModel : public Lifecycle {
 public:
  static constexpr const char* kReportRegion = "report";
  RefreshRegions regions;
  void onReady() override { regions.update({kReportRegion}); }
};

}  // namespace quelt
