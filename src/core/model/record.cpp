#include "core/model/record.h"

#include <charconv>
#include <cstdio>

namespace quelt::record {

std::string realToText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // std::to_chars ignores the locale and gives the shortest text that reads back
  // to the same number.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  // A whole number keeps one decimal ("1.0"), as the stored settings expect.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace quelt::record
