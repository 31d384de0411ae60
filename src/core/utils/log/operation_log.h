#pragma once
// The operator's actions, one line each, in "operation.log" in the working
// directory:
//   [yyyy-MM-dd HH:mm:ss] ACTION ip1,ip2 | detail
// Written synchronously on the main loop; a failed write loses that line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

class OperationLog {
 public:
  static constexpr const char* kFileName = "operation.log";

  // Writes nothing when ips is empty and no detail is given.
  static void record(std::string_view action, const std::vector<std::string>& ips,
                     std::optional<std::string> detail = std::nullopt);

  // The action word of a fleet command-button code; "UNKNOWN(code)" for any
  // code without one.
  static std::string actionFromCode(std::string_view code);
};

}  // namespace quelt
