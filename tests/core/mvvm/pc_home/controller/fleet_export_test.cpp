// The exports: the CSV text byte for byte, the file names, and both export
// flows of the controller with their folder picks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/mvvm/pc_home/controller/fleet_export.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/clock.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"
#include "support/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte order mark and line ends as written, so the exact comparisons below
// hold. A path that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at newlines, and the last terminator adds no empty entry: "a\nb\n" gives two lines. It
// knows nothing of CSV quoting, so it suits exports whose cells hold no newline.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// elapsed and updateAt come in as GridRow values, so that one helper can put a number, a text or a
// null into those cells.
GridRow row(std::int64_t id, const std::string& ip, GridRow elapsed, GridRow updateAt, const std::string& raw) {
  GridRow r = GridRow::object();
  r["id"] = id;
  r["ip"] = ip;
  r["elapsed"] = std::move(elapsed);
  r["updateAt"] = std::move(updateAt);
  r["select"] = "";
  r["execType"] = "";
  r["rawLog"] = raw;
  return r;
}

TEST(FleetExport, CsvTextByteForByte) {
  CsvExport data;
  data.columnOrder = {"id", "ip", "elapsed", "updateAt"};
  data.titles = {"ID", "IP", "运行时长", "扫描时间"};
  data.elapsedFormattedTitle = "运行时长(格式化)";
  data.rawLogTitle = "原始日志";
  data.scanTimeTitle = "扫描时间";
  const std::int64_t ms = 1700000000000;
  // The rows stand in the order 7, 2, 5, which is not sorted, so the expected text also shows that
  // row order is kept.
  data.rows = {row(7, "127.0.9.7", 125, "2024-01-02 03:04:05", "a,b \"c\"\nd"),
               row(2, "127.0.9.2", "abc", ms, ""), row(5, "127.0.9.5", nullptr, nullptr, "plain")};
  // Runs parallel to rows by index: 125 seconds is 2 * 60 + 5, hence "02:05", while a text that is
  // no number stays as it is and a null becomes empty.
  data.elapsedFormatted = {"02:05", "abc", ""};
  // The formatted time follows directly after its elapsed column and the raw log closes the line.
  // A numeric updateAt is expected through formatLocalMillis, which keeps the test independent of
  // the time zone; a text updateAt passes unchanged, and nulls leave empty cells.
  const std::string expected =
      "\xEF\xBB\xBF"
      "ID,IP,运行时长,运行时长(格式化),扫描时间,原始日志\n"
      "7,127.0.9.7,125,02:05,2024-01-02 03:04:05,\"a,b \"\"c\"\"\nd\"\n"
      "2,127.0.9.2,abc,abc," + formatLocalMillis(ms, "%Y-%m-%d %H:%M:%S") + ",\n"
      "5,127.0.9.5,,,,plain\n";
  EXPECT_EQ(buildCsvText(data), expected);

  // A comma, a quote or a carriage return forces quotes around the cell, and inner quotes are
  // doubled. Plain and empty cells stay bare.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "plain"}, {"a,b", "\"a,b\""}, {"q\"q", "\"q\"\"q\""}, {"cr\r", "\"cr\r\""}, {"", ""}})
    EXPECT_EQ(csvEscape(in), out) << in;
}

TEST(FleetExport, FileNamesKeepToOneSafePart) {
  const std::int64_t ms = 1700000000123;
  const std::string stamp = formatLocalMillis(ms, "%Y%m%d%H%M%S");
  EXPECT_EQ(csvFileName("North Hall 2", ms),
            "MinersStatusData_North_Hall_2_1700000000123_" + formatLocalMillis(ms, "%Y%m%d%H%M%S%L") + ".csv");
  // 1700000000123 modulo 1000 is 123.
  EXPECT_EQ(formatLocalMillis(ms, "%L"), "123");
  EXPECT_EQ(csvFileName("../../etc", ms).find('/'), std::string::npos);
  // size() counts bytes, and 255 is the usual limit for one file name. The label of 400 characters
  // would pass it alone, so it has to be cut.
  EXPECT_LE(csvFileName(std::string(400, 'x'), ms).size(), 255u);

  // A missing ip or dna is written as "null", but a missing type as nothing, which leaves two
  // underscores side by side. ".." turns into two underscores, which with a separator on each side
  // makes the four in a row; slash, backslash and newline each become one.
  struct Case {
    std::optional<std::string> ip, dna, type;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.9.1", "DNA1", "S19", "机器日志_127.0.9.1_DNA1_S19_1700000000123_" + stamp + ".txt"},
           {std::nullopt, std::nullopt, std::nullopt, "机器日志_null_null__1700000000123_" + stamp + ".txt"},
           {"..", "a/b\\c", std::string("S9\nV1"), "机器日志____a_b_c_S9_V1_1700000000123_" + stamp + ".txt"},
       })
    EXPECT_EQ(machineLogFileName("机器日志", c.ip, c.dna, c.type, ms), c.expected);
  EXPECT_LE(machineLogFileName("机器日志", std::string(300, 'i'), std::string(300, 'd'), std::string(300, 't'), ms).size(),
            255u);
}

class PcHomeExport : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    c = std::make_unique<PcHomeController>(screen, backend);
    probe(*c).loadColumnState();
  }
  void TearDown() override {
    c.reset();
    HiCache::getInstance().store().flush();
  }
  // A directory iterator promises no order, so the tests check that there is exactly one file
  // before they use the first entry.
  std::vector<fs::path> written() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder.path())) out.push_back(e.path());
    return out;
  }

  // A fixture object is built for each test, so written() counts just the files of the running
  // test.
  test::TempDir folder;
  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeExport, CsvOfTheSelectionInTheOrderOfTicking) {
  // Nothing selected: the alert, and no folder is asked for.
  blockOn(probe(*c).exportCsv());
  ASSERT_EQ(screen->alerts.size(), 1u);
  EXPECT_EQ(screen->alerts[0], (std::pair<std::string, std::string>{"错误", "请选择机器"}));
  EXPECT_EQ(screen->folderPicks, 0);

  std::vector<MachineLogModel> records;
  for (int id : {2, 5, 7}) {
    MachineLogModel r;
    r.id = id;
    r.ip = "127.0.9." + std::to_string(id);
    r.elapsed = "125";
    r.dna = "dna" + std::to_string(id);
    r.rawLog = id == 5 ? "x,\"y\"" : "raw";
    records.push_back(r);
  }
  const auto rows = probe(*c).dataSource().buildRows(records, 1, 500);
  // Ticks the indexes 2, 0, 1, which are the ids 7, 2, 5. That differs from both the record order
  // and the id order, so an export sorted either way would fail below.
  for (int i : {2, 0, 1}) probe(*c).selectedRows().put(rows[static_cast<std::size_t>(i)]["id"].get<std::int64_t>(),
                                                        rows[static_cast<std::size_t>(i)]);

  // A cancelled pick writes nothing.
  blockOn(probe(*c).exportCsv());
  EXPECT_EQ(screen->folderPicks, 1);
  EXPECT_TRUE(written().empty());

  screen->folders.push_back(folder.path().string());
  test::LogCapture log;
  blockOn(probe(*c).exportCsv());
  const auto files = written();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("MinersStatusData_Fake_", 0), 0u);
  const auto text = readFile(files[0]);
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  const auto ls = lines(text.substr(3));
  // The header and three records. The raw logs hold no newline, so splitting by lines does not
  // break a record.
  ASSERT_EQ(ls.size(), 4u);
  // 33 separators make 34 columns.
  EXPECT_EQ(std::count(ls[0].begin(), ls[0].end(), ','), 33);
  EXPECT_EQ(ls[1].rfind("7,", 0), 0u);
  EXPECT_EQ(ls[2].rfind("2,", 0), 0u);
  EXPECT_EQ(ls[3].rfind("5,", 0), 0u);
  EXPECT_NE(ls[1].find(",125,02:05,"), std::string::npos);
  EXPECT_NE(ls[1].find(",dna7,"), std::string::npos);  // a hidden column is exported too
  // The raw log x,"y" becomes 9 characters once quoted, with its two quotes doubled; the separator
  // before it makes 10.
  EXPECT_EQ(ls[3].substr(ls[3].size() - 10), ",\"x,\"\"y\"\"\"");
  // The first alert is the one for the empty selection, so the cancelled pick raised none.
  ASSERT_EQ(screen->alerts.size(), 2u);
  EXPECT_EQ(screen->alerts[1], (std::pair<std::string, std::string>{"导出成功", "文件路径: " + files[0].string()}));
  EXPECT_TRUE(log.contains("导出成功, 文件路径: " + files[0].string()));
  EXPECT_NE(readFile("operation.log").find("EXPORT | count=3"), std::string::npos);
}

TEST_F(PcHomeExport, MachineLogOfALiveRead) {
  test::FakeFleet fleet;
  auto& miner = fleet.add(test::FakeFamily::orvaneZ81);
  MachineLogModel r;
  r.id = 3;
  r.ip = miner.ip();
  // A slash cannot occur in a file name, so the name expected below from fresh.dna can match just
  // because the live read has replaced this value.
  r.dna = "D/3";
  r.machineType = "orvane";
  backend->records = {r};

  // Cancelled: the read has happened, nothing is written.
  blockOn(probe(*c).exportLog(3));
  EXPECT_EQ(miner.commandCount(), 4u);
  EXPECT_TRUE(written().empty());
  // The raw log is stored in the record before the folder is asked for, so a cancelled export
  // still leaves it updated.
  EXPECT_TRUE(backend->records[0].rawLog);

  screen->folders.push_back(folder.path().string());
  blockOn(probe(*c).exportLog(3));
  auto files = written();
  ASSERT_EQ(files.size(), 1u);
  // The record as the live read left it names the file.
  const auto& fresh = backend->records[0];
  EXPECT_EQ(files[0].filename().string().rfind("机器日志_" + miner.ip() + "_" + *fresh.dna + "_" + *fresh.type + "_", 0),
            0u);
  const auto text = readFile(files[0]);
  // The file begins with a time of 19 characters, so the first section starts at offset 19, and
  // the two newlines, the 8 characters of the heading and its newline make 11.
  EXPECT_EQ(text.substr(19, 11), "\n\n[ESTATS]\n");

  // A machine that does not answer still gets its file: the time line only.
  miner.setMode(test::AnswerMode::refuse);
  screen->folders.push_back(folder.path().string());
  // Without this the old file could be counted along with the new one.
  fs::remove(files[0]);
  blockOn(probe(*c).exportLog(3));
  files = written();
  ASSERT_EQ(files.size(), 1u);
  // 19 characters of time and two newlines, with no section after them.
  EXPECT_EQ(readFile(files[0]).size(), 21u);

  // No record has the id 99: this is an error for the caller, unlike a machine that merely fails
  // to answer.
  EXPECT_THROW(blockOn(probe(*c).exportLog(99)), std::runtime_error);
}

}  // namespace
}  // namespace quelt
