/*
 * Registers how to make the ReportViewModel in the shared registry, without making one here.
 */
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/report/controllers/report_view_model.h"

namespace quelt {

void ReportBinding::dependencies() {
  Registry::instance().lazyPut<ReportViewModel>([] { return std::make_shared<ReportViewModel>(); });
}

}  // namespace quelt
