#pragma once
// The text of a caught failure, for log lines and messages.

#include <exception>
#include <string>

namespace quelt {

// what() of a standard exception, "unknown error" for anything else.
std::string exceptionText(const std::exception_ptr& e);

}  // namespace quelt
