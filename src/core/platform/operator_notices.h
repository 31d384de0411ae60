#pragma once
// Problems the operator must hear about once, found before or beside the
// window (an unreadable settings file, stored passwords that cannot be
// opened). Each is logged where it is found; here it waits for the window,
// which shows what is pending and listens for more. Thread-safe.

#include <sigc++/sigc++.h>

#include <string>
#include <vector>

namespace quelt {

struct OperatorNotice {
  std::string id;    // one notice per id and process
  std::string text;  // what happened and what to do, in plain words
  bool operator==(const OperatorNotice&) const = default;
};

// Keeps the notice unless one with the same id was posted before; gives
// whether it was new. Listeners hear of it on the main loop.
bool postOperatorNotice(std::string id, std::string text);
std::vector<OperatorNotice> operatorNotices();
// Called on the main loop for every new notice.
sigc::connection onOperatorNotice(std::function<void(const OperatorNotice&)> listener);

// Tests only.
void clearOperatorNoticesForTesting();

}  // namespace quelt
