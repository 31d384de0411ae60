/*
 * Checks the general helpers: temperature texts, duplicate removal, time stamps, command
 * templates, list splitting, segment validation and ids. Most tests are tables of inputs and
 * expected texts. The failure test also counts lines in app.log, and the segment table runs the
 * validator and the parser on the same text so that the two can't drift apart.
 */
#include "core/utils/hi_utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/utils/parse_ip_utils.h"
#include "support/segment_cases.h"

using namespace quelt;

namespace {
ScanIpModel targetWith(std::optional<std::string> ip) {
  ScanIpModel t;
  t.ip = std::move(ip);
  return t;
}

// Log lines may still be waiting to be written, so the log is flushed, with a limit of five
// seconds, before counting. A file that can't be opened counts as zero lines.
std::size_t appLogLines() {
  flushLog(std::chrono::seconds(5));
  std::ifstream in("app.log");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}
}  // namespace

TEST(HiUtils, TemperatureConversions) {
  struct Case {
    std::string in;
    std::string toF;
    std::string toC;
  };
  // Results are rounded to two decimals: 25 gives 25 × 9/5 + 32 = 77.00 one way and (25 − 32) ×
  // 5/9 = −3.89 the other. Exponents are read, but "12,5" is refused as a whole instead of being
  // read as 12.
  const std::vector<Case> cases = {
      {"25", "77.00", "-3.89"},  {"-40", "-40.00", "-40.00"}, {"212", "413.60", "100.00"},
      {"1e2", "212.00", "37.78"}, {"36.6", "97.88", "2.56"},   {"", "", ""},
      {"abc", "", ""},           {"12,5", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HiUtils::celsiusToFahrenheit(c.in), c.toF) << c.in;
    EXPECT_EQ(HiUtils::fahrenheitToCelsius(c.in), c.toC) << c.in;
  }
}

TEST(HiUtils, ConversionFailureLogsOneLineAndEmptyTextNone) {
  // Counts are compared with a starting value because app.log may already hold lines from other
  // tests.
  auto before = appLogLines();
  EXPECT_EQ(HiUtils::celsiusToFahrenheit(""), "");
  EXPECT_EQ(appLogLines(), before);
  EXPECT_EQ(HiUtils::celsiusToFahrenheit("warm"), "");
  EXPECT_EQ(appLogLines(), before + 1);
}

TEST(HiUtils, RemoveDuplicatesKeepsTheFirstOfEachIp) {
  auto a = targetWith("127.0.0.1");
  a.id = 1;
  auto again = targetWith("127.0.0.1");
  again.id = 2;
  // Entries without an ip are dropped, so four inputs leave two. The ids show that the earlier of
  // the two equal addresses stays.
  auto out = HiUtils::removeDuplicates({a, targetWith(std::nullopt), again, targetWith("127.0.0.2")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 1);
  EXPECT_EQ(out[1].ip, "127.0.0.2");
  EXPECT_TRUE(HiUtils::removeDuplicates({}).empty());
}

TEST(HiUtils, FormatTimestamp) {
  auto text = HiUtils::formatTimestamp(1766300000123);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << text;
  // A value too large for a calendar date gives an empty text instead of throwing.
  EXPECT_EQ(HiUtils::formatTimestamp(std::numeric_limits<std::int64_t>::max()), "");
}

// The [%ip%] placeholder takes targetIp, the address to move to, not the current ip. The current
// ip fills [%work_ip%], with its dots turned into "x". Both occurrences in the second template are
// replaced.
TEST(HiUtils, BuildSendMessage) {
  ScanIpModel t;
  t.ip = "127.0.1.20";
  t.targetIp = "127.0.1.30";
  t.mask = "255.255.255.0";
  t.gateway = "127.0.1.1";
  const std::string change = "ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]";
  EXPECT_EQ(HiUtils::buildSendMessage(change, t), "ascset|0,ip,s,127.0.1.30,255.255.255.0,127.0.1.1");
  EXPECT_EQ(HiUtils::buildSendMessage("[%work_ip%]/[%work_ip%]", t), "127x0x1x20/127x0x1x20");
  EXPECT_EQ(HiUtils::buildSendMessage("reboot", t), "reboot");
  EXPECT_EQ(HiUtils::buildSendMessage("", t), "");
  auto noGateway = t;
  noGateway.gateway = std::nullopt;
  EXPECT_EQ(HiUtils::buildSendMessage(change, noGateway), change);  // nothing replaced at all
}

TEST(HiUtils, SplitList) {
  using L = std::vector<int>;
  auto sizes = [](const std::vector<L>& chunks) {
    std::vector<std::size_t> s;
    for (const auto& c : chunks) s.push_back(c.size());
    return s;
  };
  const L ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The second argument is the number of parts wanted. Chunk size is the length divided by it,
  // rounded up: 10 / 3 gives 4, hence 4, 4, 2. Fewer parts can come out than asked for, as two
  // items in five parts give two chunks of one.
  EXPECT_EQ(sizes(HiUtils::splitList(ten, 3)), (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(HiUtils::splitList(ten, 3)[2], (L{8, 9}));
  EXPECT_EQ(sizes(HiUtils::splitList(L{1, 2}, 5)), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(sizes(HiUtils::splitList(L{1, 2, 3, 4, 5, 6, 7}, 7)), (std::vector<std::size_t>(7, 1)));
  EXPECT_EQ(sizes(HiUtils::splitList(L{1, 2, 3, 4, 5, 6, 7}, 1)), (std::vector<std::size_t>{7}));
  EXPECT_TRUE(HiUtils::splitList(L{}, 3).empty());
  EXPECT_TRUE(HiUtils::splitList(ten, 0).empty());
  EXPECT_TRUE(HiUtils::splitList(ten, -2).empty());
  EXPECT_TRUE(HiUtils::splitList(L{}, -1).empty());
}

// Ranges are accepted in the last two octets. CIDR notation is refused, and so is a trailing
// space, so input has to be trimmed beforehand.
TEST(HiUtils, ValidatorSegment) {
  for (const char* ok : {"10.0.0.1", "10.0.0.1-20", "10.0.1-3.1-254", "10.0.1-3.7"}) {
    EXPECT_EQ(HiUtils::validatorSegment(ok), std::nullopt) << ok;
  }
  for (const char* bad : {"10.0.0.256", "", "10.0.0", "10.0.0.1/24", "10.0.0.1 "}) {
    EXPECT_EQ(HiUtils::validatorSegment(bad), "网段不合法请检查格式") << bad;
  }
}

TEST(HiUtils, SegmentSyntaxTable) {
  for (const auto& c : test::segmentSyntaxCases()) {
    const auto error = HiUtils::validatorSegment(c.text);
    EXPECT_EQ(!error.has_value(), c.valid) << '"' << c.text << '"';
    if (error) {
      EXPECT_EQ(*error, "网段不合法请检查格式");
    } else {
      // Text the validator accepts must also expand to the expected number of targets.
      EXPECT_EQ(ParseIpUtils::parseIpSegment(c.text, "p").size(), c.targets) << c.text;
    }
  }
}

TEST(HiUtils, UuidsAreVersionFour) {
  auto dashed = HiUtils::uuidV4();
  // The fixed 4 is the version digit and [89ab] the variant; the undashed form has them at the
  // same places among its 32 digits.
  EXPECT_TRUE(std::regex_match(dashed, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << dashed;
  auto hex = HiUtils::uuidV4Hex();
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << hex;
  EXPECT_NE(HiUtils::uuidV4Hex(), hex);
}
