#pragma once
// The operator notices (core/platform/operator_notices.h) shown as alerts:
// those pending when the window first shows, then each new one as it is
// posted. Each shows once per process.

namespace quelt {

// Called once the main window shows; later calls do nothing.
void showOperatorNotices();

// Tests: forget what was shown and stop listening.
void resetOperatorNoticeAlertsForTesting();

}  // namespace quelt
