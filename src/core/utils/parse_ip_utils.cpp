/*
 * Turns an IP-segment text into a list of scan targets. parseIpSegment tests the text against
 * anchored patterns, then splits it at the dots and dashes and counts through the ranges. The
 * patterns are the only input check, so the splitting and number conversion below rely on a match
 * having come first. Each target carries the whole original segment text next to its own address.
 */
#include "core/utils/parse_ip_utils.h"

#include <regex>

#include "core/utils/log/logger.h"

namespace quelt {

// Covers 250-255, 200-249 and 0-199 in that order; "007" fits the last branch, "256" fits none.
// The dash is not part of it, so the four patterns exclude each other by where their dashes stand.
#define QUELT_OCTET "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"

const std::regex& ParseIpUtils::ipType1() {
  static const std::regex re("^(" QUELT_OCTET "\\.){3}" QUELT_OCTET "$");
  return re;
}
const std::regex& ParseIpUtils::ipType2() {
  static const std::regex re("^(" QUELT_OCTET "\\.){3}" QUELT_OCTET "-" QUELT_OCTET "$");
  return re;
}
const std::regex& ParseIpUtils::ipType3() {
  static const std::regex re("^(" QUELT_OCTET "\\.){2}" QUELT_OCTET "-" QUELT_OCTET "\\." QUELT_OCTET
                             "-" QUELT_OCTET "$");
  return re;
}
const std::regex& ParseIpUtils::ipType4() {
  static const std::regex re("^(" QUELT_OCTET "\\.){2}" QUELT_OCTET "-" QUELT_OCTET "\\." QUELT_OCTET "$");
  return re;
}

#undef QUELT_OCTET

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    // On the last part p is npos, and substr clamps the oversized count to the end of the text.
    // Empty parts are kept, so n separators give n + 1 parts.
    parts.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

// The patterns only let up to three digits through, so this cannot overflow.
int octet(const std::string& digits) { return std::stoi(digits); }

ScanIpModel target(const std::string& ip, const std::string& segment, const std::string& placeId) {
  ScanIpModel t;
  t.placeId = placeId;
  t.ipSegment = segment;
  t.ip = ip;
  t.port = ParseIpUtils::kCommandPort;
  return t;
}

// a.b.c.d-e: the last octet from d to e.
void expandLastOctet(const std::string& text, const std::string& segment, const std::string& placeId,
                     std::vector<ScanIpModel>& out) {
  auto parts = split(text, '.');
  const std::string prefix = parts[0] + "." + parts[1] + "." + parts[2];
  auto range = split(parts[3], '-');
  const int from = octet(range[0]);
  const int to = octet(range[1]);
  for (int i = from; i <= to; ++i) out.push_back(target(prefix + "." + std::to_string(i), segment, placeId));
  logger().info("IP类型2: " + text);
}

}  // namespace

bool ParseIpUtils::isIpType1(const std::string& text) { return std::regex_match(text, ipType1()); }
bool ParseIpUtils::isIpType2(const std::string& text) { return std::regex_match(text, ipType2()); }
bool ParseIpUtils::isIpType3(const std::string& text) { return std::regex_match(text, ipType3()); }
bool ParseIpUtils::isIpType4(const std::string& text) { return std::regex_match(text, ipType4()); }

std::vector<ScanIpModel> ParseIpUtils::parseIpSegment(const std::string& segment, const std::string& placeId) {
  std::vector<ScanIpModel> out;
  if (isIpType1(segment)) {
    out.push_back(target(segment, segment, placeId));
  } else if (isIpType2(segment)) {
    expandLastOctet(segment, segment, placeId, out);
  } else if (isIpType3(segment)) {
    logger().info("IP类型3: " + segment);
    auto parts = split(segment, '.');
    auto range = split(parts[2], '-');
    const int from = octet(range[0]);
    const int to = octet(range[1]);
    const std::string prefix = parts[0] + "." + parts[1];
    for (int i = from; i <= to; ++i) {
      // Each third octet is rebuilt as a second-form text, so "10.0.1-3.1-254" expands as three
      // ranges of 254, 762 targets in all. The original segment is passed along unchanged.
      expandLastOctet(prefix + "." + std::to_string(i) + "." + parts[3], segment, placeId, out);
    }
  } else if (isIpType4(segment)) {
    logger().info("IP类型3: " + segment);
    auto parts = split(segment, '.');
    auto range = split(parts[2], '-');
    const int from = octet(range[0]);
    const int to = octet(range[1]);
    // Checked before the loop, which would otherwise give an empty list without telling the caller
    // why.
    if (from > to) {
      throw IpFormatError("Invalid range: start (" + std::to_string(from) + ") > end (" + std::to_string(to) + ")");
    }
    for (int i = from; i <= to; ++i) {
      out.push_back(target(parts[0] + "." + parts[1] + "." + std::to_string(i) + "." + parts[3], segment, placeId));
    }
  }
  return out;
}

}  // namespace quelt
