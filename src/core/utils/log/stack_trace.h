#pragma once
// The call stack of the current thread as text, one frame per line, for the
// error lines that carry a stack trace.

#include <string>

namespace quelt {

// Frames from the caller outwards; `skip` more frames are left out.
std::string stackTraceText(int skip = 0);

}  // namespace quelt
