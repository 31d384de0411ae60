#pragma once
// Expansion of one IP-segment text into its scan targets, one per address,
// all on the command port 4028. Four forms are accepted, each matched against
// the whole text:
//   ipType1  a single address               10.0.0.7
//   ipType2  a range of the last octet       10.0.0.1-254
//   ipType3  third- and last-octet ranges     10.0.1-3.1-254
//   ipType4  a third-octet range, one last    10.0.1-3.7

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/scan_ip_model.h"

namespace quelt {

// A third-octet range of the fourth form whose start is above its end.
class IpFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParseIpUtils {
 public:
  static constexpr int kCommandPort = 4028;

  // The four patterns, compiled once, each anchored at both ends. An octet is
  // 0 to 255 in at most three digits, leading zeros allowed.
  static const std::regex& ipType1();
  static const std::regex& ipType2();
  static const std::regex& ipType3();
  static const std::regex& ipType4();

  static bool isIpType1(const std::string& text);
  static bool isIpType2(const std::string& text);
  static bool isIpType3(const std::string& text);
  static bool isIpType4(const std::string& text);

  // The targets of the segment in expansion order; an empty list when the
  // text matches none of the forms. Throws IpFormatError for a reversed
  // third-octet range of the fourth form (other reversed ranges give nothing).
  static std::vector<ScanIpModel> parseIpSegment(const std::string& segment,
                                                 const std::string& placeId = "None");
};

}  // namespace quelt
