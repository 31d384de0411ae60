/*
 * Keeps one process-wide source for the current place id, passes database diagnostics on to
 * DiagLog and trims blanks from text.
 */
#include "core/db/db_support.h"

#include "core/utils/log/diag_log.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {
PlaceIdSource& source() {
  static PlaceIdSource s;
  return s;
}
}  // namespace

void setCurrentPlaceIdSource(PlaceIdSource s) { source() = std::move(s); }

std::string currentPlaceIdForQueries() {
  auto& s = source();
  return s ? s() : std::string();
}

void logDiagDb(std::string_view op, std::string_view detail) {
  DiagLog::db(detail, op);
}

std::string trimBlanks(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  // Text that is empty or all blanks ends here; substr would throw on npos.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace quelt
