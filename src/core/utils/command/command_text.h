#pragma once
// The pool-setting command texts, as log lines may show them and as their
// fields must be.
//
// A pool-setting command carries two passwords: the device account's and the
// worker's. It comes in two forms:
//   "ascset|0,setpool,<user>,<password>,<slot>,<url>,<worker>,<worker password>"
//   "setpool|<user>,<password>,<slot>,<url>,<worker>,<worker password>"   (Z83)
// Every command or command list that reaches a log line goes through
// maskCommandSecrets / maskCommandList first.

#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// What a masked password field shows.
inline constexpr const char* kMaskedSecret = "***";

// The command with both password fields of each pool-setting command in it
// replaced by kMaskedSecret; any other text comes back unchanged. The worker
// password is the last field, so everything after the worker name is masked.
std::string maskCommandSecrets(std::string_view command);

// "[a, b, c]" of the masked commands, the form in which command lists are
// logged.
std::string maskCommandList(const std::vector<std::string>& commands);

// Whether a value may stand in a field of a pool-setting command: a ","
// or "|" would shift the machine's fields, and a CR, LF or NUL cut the
// command short. Callers refuse the input before anything is sent.
bool isSafeSetpoolField(std::string_view value);

}  // namespace quelt
