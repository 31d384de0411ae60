/*
 * Checks the static cell formatters with plain values, then the instance side: how records become
 * ordered rows and how overlapping or failed page loads affect the stored ones. For the load tests
 * a stub query hands back completions that the test finishes by hand, so the order of arrival is
 * fixed. A load moves on only while the main loop is iterated, so each completion is followed by a
 * wait on the task before rows are read.
 */
#include "core/mvvm/pc_home/datasource/pc_table_data_source.h"

#include <gtest/gtest.h>

#include "core/platform/task.h"

namespace quelt {
namespace {

MachineLogModel record(std::int64_t id, const std::string& ip) {
  MachineLogModel r;
  r.id = id;
  r.ip = ip;
  return r;
}

TEST(PcTableDataSource, ElapsedTexts) {
  struct Case {
    nlohmann::json in;
    std::string out;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"59", "00:59"},
      {65, "01:05"},
      {"3600", "01:00:00"},
      {"86399", "23:59:59"},
      {"86400", "1 days 0 hours 0 mins"},
      {"90061", "1 days 1 hours 1 mins"},
      {"12.5", "12.5"},
      {"abc", "abc"},
  };
  // Stands in for the translations: the three unit keys give English templates and another key
  // gives itself. 90061 is 86400 + 3600 + 60 + 1, so it reads 1 day, 1 hour, 1 minute and the last
  // second is dropped.
  setTextLookup([](const std::string& key, const TextParams& p) {
    static const std::map<std::string, std::string> en = {
        {"天", "@days days"}, {"小时", "@hours hours"}, {"分钟", "@minutes mins"}};
    auto it = en.find(key);
    return fillTextParams(it == en.end() ? key : it->second, p);
  });
  for (const auto& c : cases)
    EXPECT_EQ(PcTableDataSource::formatElapsedForDisplay(c.in), c.out) << c.in.dump();
  // The lookup is set through a free function and outlasts the test, so it is cleared for the
  // tests that follow.
  setTextLookup(nullptr);
}

TEST(PcTableDataSource, Ipv4Values) {
  // The first octet is the highest byte: 127 * 16777216 + 1 = 2130706433.
  EXPECT_EQ(PcTableDataSource::tryParseIpv4ToInt("127.0.0.1"), 2130706433);
  EXPECT_EQ(PcTableDataSource::tryParseIpv4ToInt("0.0.0.0"), 0);
  EXPECT_EQ(PcTableDataSource::tryParseIpv4ToInt("255.255.255.255"), 4294967295LL);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1.-2.3.4", "1.a.3.4", "1..3.4", "1.2.3.4."})
    EXPECT_EQ(PcTableDataSource::tryParseIpv4ToInt(bad), std::nullopt) << bad;
}

TEST(PcTableDataSource, CellRules) {
  // One record is changed step by step, so each expectation depends on the assignments above it.
  // Mode "0" alone is normal; with this cpu and level "3" it becomes PowerMode(3).
  MachineLogModel r;
  bool has = false;
  r.workmode = "0";
  EXPECT_EQ(PcTableDataSource::workModeCell(r, &has), "NormalMode");
  r.cpu = "Z83-B";
  r.worklevel = "3";
  EXPECT_EQ(PcTableDataSource::workModeCell(r, &has), "PowerMode(3)");
  r.workmode = "1";
  EXPECT_EQ(PcTableDataSource::workModeCell(r, &has), "HighPerformanceMode");
  r.workmode = "7";
  EXPECT_EQ(PcTableDataSource::workModeCell(r, &has), "7");
  r.workmode.reset();
  PcTableDataSource::workModeCell(r, &has);
  EXPECT_FALSE(has);

  r.pool1Url = "p1";
  r.pool2Url = "p2";
  // The active flag decides, not the position: pool 1 has a URL but is inactive, so pool 2 is
  // shown, and with neither active the cell is empty.
  r.pool1StratumActive = 0;
  r.pool2StratumActive = 1;
  EXPECT_EQ(PcTableDataSource::poolCell(r), "p2");
  r.pool2StratumActive = 0;
  EXPECT_EQ(PcTableDataSource::poolCell(r), "");

  EXPECT_EQ(PcTableDataSource::protocolCell("D"), "Yes");
  EXPECT_EQ(PcTableDataSource::protocolCell("S"), "No");
  EXPECT_EQ(PcTableDataSource::protocolCell("X"), "");
  EXPECT_EQ(PcTableDataSource::protocolCell(std::nullopt), "");
}

TEST(PcTableDataSource, TemperatureUnits) {
  using T = PcTableDataSource;
  EXPECT_EQ(T::temperatureCell("45 50", std::nullopt), "45 50");
  EXPECT_EQ(T::temperatureCell("45 50", 1), "45 50");
  EXPECT_EQ(T::temperatureCell(std::nullopt, 1), "");
  // 25 * 9 / 5 + 32 = 77.00, while -40 is the same in both units. Unit 2 converts each piece; unit
  // 1 or no unit leaves the text alone.
  EXPECT_EQ(T::temperatureCell("25 -40", 2), "77.00 -40.00");
  EXPECT_EQ(T::temperatureCell("25  30", 2), "77.00  86.00");  // the empty piece stays
  EXPECT_EQ(T::temperatureCell("hot", 2), "");
  EXPECT_EQ(T::temperatureCell("", 2), "");
  EXPECT_EQ(T::temperatureCell("25", 3), "");
}

TEST(PcTableDataSource, RowsFollowColumnOrderAndSequence) {
  PcTableDataSource ds;
  ds.setColumnOrder({"ip", "id", "sequence", "elapsed", "unknownKey"});
  auto r = record(7, "127.0.0.5");
  r.elapsed = "120";
  r.execType = "12";
  // Page 2 of 500 starts after 500 rows, so the sequence begins at (2 - 1) * 500 + 1 = 501.
  auto rows = ds.buildRows({r, record(8, "127.0.0.6")}, 2, 500);
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  // Keys follow the column order, even one the record has no value for; select, execType and
  // rawLog are added at the end because the order did not name them.
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "id", "sequence", "elapsed", "unknownKey", "select",
                                            "execType", "rawLog"}));
  EXPECT_EQ(rows[0]["sequence"], 501);
  EXPECT_EQ(rows[1]["sequence"], 502);
  EXPECT_EQ(rows[0]["id"], 7);
  EXPECT_EQ(rows[0]["elapsed"], 120);
  EXPECT_EQ(rows[0]["unknownKey"], "");
  EXPECT_EQ(rows[0]["execType"], "12");
  EXPECT_EQ(rows[1]["execType"], "");
}

using Pending = std::vector<Completion<std::vector<MachineLogModel>>>;
// Each query adds one completion, so the index in pending is the order of issue. The vector is
// captured by reference and has to outlive the queries.
PcTableDataSource::PageQuery pendingQuery(Pending& pending) {
  return [&pending](int, const std::string&, int, const std::optional<MachineGridFilterModel>&,
                    const std::optional<std::string>&, const std::string&) {
    pending.emplace_back();
    return pending.back();
  };
}

// Two overlapping loads: the one issued last keeps its rows even when the
// older one finishes after it.
TEST(PcTableDataSource, NewestIssuedLoadWins) {
  PcTableDataSource ds;
  Pending pending;
  ds.setPageQuery(pendingQuery(pending));
  int notified = 0;
  ds.listen([&] { ++notified; });
  auto older = startTask(ds.loadPage(1, 500, "", "asc", std::nullopt));
  auto newer = startTask(ds.loadPage(1, 500, "", "asc", std::nullopt));
  ASSERT_EQ(pending.size(), 2u);
  pending[1].complete(std::vector<MachineLogModel>{record(2, "127.0.0.2")});
  iterateMainLoopUntil([&] { return newer.isDone(); });
  pending[0].complete(std::vector<MachineLogModel>{record(1, "127.0.0.1")});
  iterateMainLoopUntil([&] { return older.isDone(); });
  ASSERT_EQ(ds.rows().size(), 1u);
  EXPECT_EQ(ds.rows()[0]["id"], 2);
  // The older result is dropped without a notification as well, so listeners hear of one change.
  EXPECT_EQ(notified, 1);
}

TEST(PcTableDataSource, FailedLoadKeepsRowsAndAGoneSourceIsNotTouched) {
  Pending pending;
  {
    PcTableDataSource ds;
    ds.setPageQuery(pendingQuery(pending));
    auto ok = startTask(ds.loadPage(1, 500, "", "asc", std::nullopt));
    pending[0].complete(std::vector<MachineLogModel>{record(1, "127.0.0.1")});
    iterateMainLoopUntil([&] { return ok.isDone(); });
    auto bad = startTask(ds.loadPage(1, 500, "", "asc", std::nullopt));
    // A failed query still ends the load task; the wait below would not return otherwise.
    pending[1].fail(std::make_exception_ptr(std::runtime_error("db down")));
    iterateMainLoopUntil([&] { return bad.isDone(); });
    EXPECT_EQ(ds.rows().size(), 1u);
  }
  Completion<void> late;
  {
    auto ds = std::make_unique<PcTableDataSource>();
    ds->setPageQuery(pendingQuery(pending));
    late = startTask(ds->loadPage(1, 500, "", "asc", std::nullopt));
  }
  // Index 2 because the first source issued two queries. The source is destroyed by now, and the
  // load still has to run to its end.
  pending[2].complete(std::vector<MachineLogModel>{record(3, "127.0.0.3")});
  iterateMainLoopUntil([&] { return late.isDone(); });
}

}  // namespace
}  // namespace quelt
