#include "core/utils/file/file_name_part.h"

#include <algorithm>

namespace quelt {

std::string sanitizeFileNamePart(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  if (out.size() > maxBytes) {
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

}  // namespace quelt
