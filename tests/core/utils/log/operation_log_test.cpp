/*
 * Checks the text that OperationLog::record writes and the words that actionFromCode gives for
 * button codes. The fixture removes the log file and sets a fake clock and UTC before each case,
 * so the whole file can be compared with exact text. The code mapping touches no file and runs
 * without the fixture.
 */
#include "core/utils/log/operation_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/clock.h"
#include "core/utils/log/log_test_util.h"

namespace quelt {
namespace {

using namespace std::chrono;

class OperationLogTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(OperationLog::kFileName);
    // 2026-01-05 09:31:12 UTC
    Clock::setCurrent(std::make_shared<FakeClock>(system_clock::time_point(seconds(1767605472))));
  }
  // Drops the fake clock so that the fixed time does not carry over into later tests.
  void TearDown() override { Clock::setCurrent(nullptr); }
  test::ScopedTimeZone _utc{"UTC"};
};

TEST_F(OperationLogTest, WritesOneLinePerActionInTheFixedForm) {
  OperationLog::record("REBOOT", {"10.0.0.5", "10.0.0.6"});
  OperationLog::record("SEND_COMMAND", {}, "estats");
  OperationLog::record("CHANGE_POOL", {"127.0.0.7"}, "pool1=stratum+tcp://p:3333");
  // An empty detail is not the same as none: it still writes the separator, and the line ends in
  // "| ". REBOOT above passes no detail and gets no separator.
  OperationLog::record("EXPORT", {}, "");
  EXPECT_EQ(test::readAll(OperationLog::kFileName),
            "[2026-01-05 09:31:12] REBOOT 10.0.0.5,10.0.0.6\n"
            "[2026-01-05 09:31:12] SEND_COMMAND | estats\n"
            "[2026-01-05 09:31:12] CHANGE_POOL 127.0.0.7 | pool1=stratum+tcp://p:3333\n"
            "[2026-01-05 09:31:12] EXPORT | \n");
}

TEST_F(OperationLogTest, NoAddressesAndNoDetailWritesNothing) {
  OperationLog::record("REBOOT", {});
  EXPECT_FALSE(std::filesystem::exists(OperationLog::kFileName));
}

TEST_F(OperationLogTest, AFailedWriteIsSilent) {
  std::filesystem::create_directory(OperationLog::kFileName);  // cannot be opened as a file
  EXPECT_NO_THROW(OperationLog::record("REBOOT", {"10.0.0.5"}));
  std::filesystem::remove(OperationLog::kFileName);
}

// Codes are compared as text, so "01" is not "1".
TEST(OperationLogAction, MapsEveryButtonCodeAndNamesTheRestUnknown) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "LED_ON"},          {"2", "LED_OFF"},         {"3", "REBOOT"},
      {"4", "CHANGE_IP"},       {"5", "SWITCH_MODE"},     {"6", "SEND_COMMAND"},
      {"7", "CHANGE_POOL"},     {"8", "CHANGE_IP_DHCP"},  {"9", "UPGRADE"},
      {"10", "CHANGE_IP_STATIC"}, {"11", "SLEEP"},        {"13", "WAKEUP"},
      {"12", "UNKNOWN(12)"},    {"14", "UNKNOWN(14)"},    {"", "UNKNOWN()"},
      {"01", "UNKNOWN(01)"},
  };
  for (const auto& [code, word] : cases) EXPECT_EQ(OperationLog::actionFromCode(code), word) << code;
}

}  // namespace
}  // namespace quelt
