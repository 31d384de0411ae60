/*
 * Turns operator notices, pending or newly posted, into modal alerts, with one process-wide set of
 * ids filtering out repeats.
 */
#include "core/shell/operator_notice_alerts.h"

#include <set>
#include <string>

#include "core/i18n/i18n.h"
#include "core/platform/modal_host.h"
#include "core/platform/operator_notices.h"

namespace quelt {
namespace {

struct State {
  bool started = false;
  std::set<std::string> shown;
  sigc::connection listener;
};

State& state() {
  static State s;
  return s;
}

void show(const OperatorNotice& notice) {
  // A notice posted just before the listener came may arrive both ways.
  if (!state().shown.insert(notice.id).second) return;
  modalHost().alert({tr("注意"), notice.text, tr("确定")});
}

}  // namespace

void showOperatorNotices() {
  auto& s = state();
  if (s.started) return;
  s.started = true;
  // Connected before the pending notices are read, so none can fall between the two.
  s.listener = onOperatorNotice([](const OperatorNotice& n) { show(n); });
  for (const auto& n : operatorNotices()) show(n);
}

void resetOperatorNoticeAlertsForTesting() {
  auto& s = state();
  // Assigning over a sigc::connection does not disconnect it: without this, the next start would
  // leave two listeners.
  s.listener.disconnect();
  s.shown.clear();
  s.started = false;
}

}  // namespace quelt
