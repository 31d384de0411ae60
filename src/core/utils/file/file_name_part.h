#pragma once
// Texts that come from machines (a DNA, a model such as "S9\nV1.3.58") or
// from the operator, made safe to stand in a file name: whatever they hold,
// the file stays inside the folder it is written to.

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt {

// Every "/", "\", NUL and other control character (below 0x20, and 0x7F)
// becomes "_"; a part that is "." or ".." becomes "_" or "__"; a part longer
// than maxBytes is cut to it on a UTF-8 character boundary. An empty text
// stays empty.
std::string sanitizeFileNamePart(std::string_view text, std::size_t maxBytes = 255);

}  // namespace quelt
