// Decoding of scan payloads and machine answers: the same values nlohmann
// reads, and a refusal of nesting that the recursive readers would follow
// off the stack.

#include "core/mvvm/pc_home/controller/answer_json.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(AnswerJson, NestingBeyondTheLimitIsRefused) {
  auto version = [](const std::string& model) { return R"({"VERSION":[{"MODEL":"Z","x":)" + model + "}]}"; };
  // The answer's object, its list and its element are three levels.
  EXPECT_NO_THROW(readVersionAnswer(version(nested(kMaxJsonDepth - 3))));
  EXPECT_THROW(readVersionAnswer(version(nested(kMaxJsonDepth - 2))), JsonDepthError);
  // A pools answer as a broken machine may send it, 100,000 levels deep.
  const std::string deep = R"({"POOLS":[{"URL":)" + nested(100000) + "}]}";
  EXPECT_THROW(readPoolsAnswer(deep, [](const MachinePoolModel&) {}), JsonDepthError);
  // The slow road (taken for what the fast parser refuses) keeps the bound.
  const std::string big = "123456789012345678901234567890";
  EXPECT_NO_THROW(readVersionAnswer(R"({"n":)" + big + R"(,"VERSION":[{"MODEL":"Z"}]})"));
  EXPECT_THROW(readVersionAnswer(R"({"n":)" + big + R"(,"VERSION":[{"MODEL":"Z","x":)" + nested(100) + "}]}"),
               JsonDepthError);
}

// The fast readers of version and pools answers agree with the record
// readers on the decoded answer, errors included.
TEST(AnswerJson, VersionAndPoolsReadersMatchTheRecordReaders) {
  const char* versions[] = {
      R"({"STATUS":[{}],"VERSION":[{"MODEL":"Z15","CGMiner":"4.1","LVERSION":null,"MAC":"aa","MAC":"bb","x":[1]}]})",
      R"({"VERSION":[{"MODEL":7}]})",
      R"({"VERSION":[]})",
      R"({"VERSION":["no map"]})",
      R"({"VERSION":{"MODEL":"map, not list"}})",
      R"([1])",
      R"({"VERSION":[{"MODEL":"big"}],"n":123456789012345678901234567890})",
  };
  for (const char* text : versions) {
    std::optional<MachineVersionModel> expected, got;
    bool expectedThrew = false, gotThrew = false;
    try {
      expected = MachineVersionModel::fromJson(nlohmann::json::parse(text).at("VERSION").at(0));
    } catch (const std::exception&) {
      expectedThrew = true;
    }
    try {
      got = readVersionAnswer(text);
    } catch (const std::exception&) {
      gotThrew = true;
    }
    EXPECT_EQ(gotThrew, expectedThrew) << text;
    EXPECT_EQ(got, expected) << text;
  }
  const char* pools[] = {
      R"({"POOLS":[{"POOL":0,"URL":"u","Stratum Active":true,"Accepted":5,"Difficulty Accepted":1.0,)"
      R"("Last Share Time":null,"Has GBT":false,"Status":{"a":[1]}},{"POOL":1,"URL":"v","URL":"w"}]})",
      R"({"POOLS":[{"POOL":0},{"POOL":1,"Stratum Active":"yes"},{"POOL":2}]})",
      R"({"POOLS":{"first":{"POOL":0,"URL":"m"}}})",
      R"({"POOLS":[7]})",
      R"({"POOLS":[{"POOL":-1,"Accepted":18446744073709551615,"Rejected":2.5e-3}]})",
      R"({"NOPOOLS":[]})",
  };
  for (const char* text : pools) {
    std::vector<MachinePoolModel> expected, got;
    bool expectedThrew = false, gotThrew = false;
    try {
      const auto decoded = nlohmann::json::parse(text);
      for (const auto& e : decoded.at("POOLS")) expected.push_back(MachinePoolModel::fromJson(e));
    } catch (const std::exception&) {
      expectedThrew = true;
    }
    try {
      readPoolsAnswer(text, [&](const MachinePoolModel& p) { got.push_back(p); });
    } catch (const std::exception&) {
      gotThrew = true;
    }
    EXPECT_EQ(gotThrew, expectedThrew) << text;
    EXPECT_EQ(got, expected) << text;  // up to the element that failed
  }
}

TEST(AnswerJson, ScanResultPayloads) {
  std::optional<std::string> ip;
  auto p = decodeScanResultPayload(
      nlohmann::json{{"key", "127.0.3.1"}, {"value", {"estats \"quoted\"", nullptr, 5, {{"a", 1}}, "orvane"}}}.dump(), ip);
  EXPECT_EQ(ip, "127.0.3.1");
  EXPECT_EQ(p.ip, "127.0.3.1");
  EXPECT_EQ(p.values, (std::vector<std::string>{"estats \"quoted\"", "", "5", R"({"a":1})", "orvane"}));

  struct Case {
    std::string payload;
    std::optional<std::string> ip;
  } bad[] = {
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"value":[]})", std::nullopt},
      {R"({"key":7,"value":[]})", std::nullopt},
      {R"({"key":"127.0.3.2","value":"no list"})", "127.0.3.2"},
      {R"({"key":"127.0.3.3","value":)" + nested(100) + "}", std::nullopt},
      {R"({"key":"127.0.3.4","value":[)" + std::string(100000, '[') + "]}", std::nullopt},
  };
  for (const auto& k : bad) {
    std::optional<std::string> seen;
    EXPECT_ANY_THROW(decodeScanResultPayload(k.payload, seen)) << k.payload.substr(0, 40);
    EXPECT_EQ(seen, k.ip) << k.payload.substr(0, 40);
  }
}

}  // namespace
}  // namespace quelt
