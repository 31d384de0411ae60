/*
 * Checks how ParseIpUtils::parseIpSegment expands an address or a range in the last two octets
 * into scan targets. Text of no known form gives an empty list, and so do most reversed ranges,
 * but one reversed form throws IpFormatError. Results are compared in order, and the other target
 * fields are checked apart.
 */
#include "core/utils/parse_ip_utils.h"

#include <gtest/gtest.h>

using namespace quelt;

namespace {
std::vector<std::string> ips(const std::vector<ScanIpModel>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.ip.value_or("<none>"));
  return out;
}
}  // namespace

TEST(ParseIpUtils, ExpandsEachForm) {
  struct Case {
    std::string segment;
    std::vector<std::string> expected;
  };
  // The third octet is the outer loop and the fourth the inner one, so "192.168.1-2.1-2" gives
  // 1.1, 1.2, 2.1, 2.2.
  const std::vector<Case> cases = {
      {"192.168.1.7", {"192.168.1.7"}},
      {"192.168.1.250-255",
       {"192.168.1.250", "192.168.1.251", "192.168.1.252", "192.168.1.253", "192.168.1.254", "192.168.1.255"}},
      {"192.168.1.5-5", {"192.168.1.5"}},
      {"192.168.1-2.1-2", {"192.168.1.1", "192.168.1.2", "192.168.2.1", "192.168.2.2"}},
      {"192.168.1-2.9", {"192.168.1.9", "192.168.2.9"}},
      // Fixed octets keep their zeros, range octets lose them.
      {"010.0.0.1-2", {"010.0.0.1", "010.0.0.2"}},
      {"10.0.0.05-06", {"10.0.0.5", "10.0.0.6"}},
      {"10.0.007.1", {"10.0.007.1"}},
      // Reversed ranges that give nothing rather than an error.
      {"192.168.1.9-1", {}},
      {"10.0.9-1.1-5", {}},
      // Texts of no form.
      {"192.168.1.256", {}},
      {"192.168.1", {}},
      {"192.168.1.1 ", {}},
      {" 192.168.1.1", {}},
      {"", {}},
      {"10.0.0.0007", {}},
      {"10.0.0.1-2-3", {}},
      {"a.b.c.d", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ips(ParseIpUtils::parseIpSegment(c.segment)), c.expected) << c.segment;
  }
}

TEST(ParseIpUtils, TargetsCarryTheSegmentPlaceAndPort) {
  auto targets = ParseIpUtils::parseIpSegment("192.168.1-2.1-2", "p1");
  ASSERT_EQ(targets.size(), 4u);
  for (const auto& t : targets) {
    EXPECT_EQ(t.ipSegment, "192.168.1-2.1-2");
    EXPECT_EQ(t.placeId, "p1");
    EXPECT_EQ(t.port, 4028);
    EXPECT_EQ(t.id, std::nullopt);
    EXPECT_EQ(t.mask, std::nullopt);
  }
  // Without a second argument the place is the text "None", not an unset value.
  EXPECT_EQ(ParseIpUtils::parseIpSegment("192.168.1.7").front().placeId, "None");
  // Both ends count, 0 and 255 included: 256 * 256 = 65536.
  EXPECT_EQ(ParseIpUtils::parseIpSegment("0.0.0-255.0-255").size(), 65536u);
}

// A reversed third octet throws when the fourth is a single number; with a range there, as in
// "10.0.9-1.1-5", it gives an empty list.
TEST(ParseIpUtils, ReversedThirdOctetOfTheFourthFormIsAnError) {
  try {
    ParseIpUtils::parseIpSegment("192.168.2-1.9");
    FAIL() << "no error";
  } catch (const IpFormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid range: start (2) > end (1)");
  }
}
