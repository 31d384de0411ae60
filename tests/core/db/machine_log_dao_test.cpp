/*
 * Exercises the machine log DAO against a real SQLite file, from the schema and saving to search,
 * sorting, filter counts, random picks and time limits. The fixture supplies the DAO and the
 * current place; a test saves a few records, calls the DAO and compares addresses or counts. Where
 * the DAO's own answer is not enough, onDb() runs SQL directly on the same database, past the
 * DAO's place condition.
 */
#include "core/db/machine_log_dao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "core/db/db_test_support.h"
#include "support/log_capture.h"

using namespace quelt;
using quelt::test::DbFixture;

namespace {

class MachineLogDaoTest : public DbFixture {
 protected:
  std::vector<std::string> search(std::optional<std::string> text, std::optional<MachineGridFilterModel> filter = {},
                                  std::optional<std::string> sortField = {}, std::string dir = "asc") {
    auto rows = blockOn(dao->getMachineLogList(1, text, filter, 100, dir, sortField));
    auto count = blockOn(dao->selectCount(filter, text));
    EXPECT_EQ(count, static_cast<std::int64_t>(rows.size())) << "count and page disagree";
    auto out = ips(rows);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the order the DAO returned, unlike search().
  std::vector<std::string> sorted(std::optional<std::string> field, std::string dir = "asc") {
    return ips(blockOn(dao->getMachineLogList(1, std::nullopt, std::nullopt, 100, dir, field)));
  }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(MachineLogDaoTest, FreshTableHasEveryRecordColumnAndItsIndexes) {
  auto cols = onDb([](SqliteConnection& db) { return db.query("PRAGMA table_info(tb_machine_log)"); });
  // With equal counts and every record column found below, the table can have no extra column
  // either.
  ASSERT_EQ(cols.size(), MachineLogModel::kColumnCount);
  std::set<std::string> names;
  for (auto& c : cols) names.insert(c["name"].get<std::string>());
  for (const auto& c : MachineLogModel::columns()) EXPECT_TRUE(names.count(std::string(c.name))) << c.name;
  // Each column is declared of the kind its record field holds.
  for (auto& c : cols) {
    const auto name = c["name"].get<std::string>();
    auto index = MachineLogModel::columnIndex(name);
    ASSERT_TRUE(index) << name;
    const bool integer = MachineLogModel::columns()[*index].kind == MachineLogModel::ColumnKind::Integer;
    std::string type = c["type"].get<std::string>();
    // SQLite reports the type as it was declared, so its case is levelled first. The cast matters
    // because tolower is undefined for negative char values.
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(type, integer ? "integer" : "text") << name;
  }
  auto idx = onDb([](SqliteConnection& db) {
    return db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tb_machine_log'");
  });
  std::set<std::string> idxNames;
  for (auto& i : idx) idxNames.insert(i["name"].get<std::string>());
  EXPECT_TRUE(idxNames.count("tb_machine_log_dna_idx"));
  EXPECT_TRUE(idxNames.count("tb_machine_log_ip_idx"));
  EXPECT_TRUE(idxNames.count("tb_machine_log_placeId_grid_idx"));
}

TEST_F(MachineLogDaoTest, RecordsRoundTripAndDnaKeepsOneRowPerMachine) {
  auto a = machine("10.0.0.1", "D1");
  a.updateAt = 1700000000123;
  a.pool2StratumActive = 1;
  // A long text ending in quotes and LIKE wildcards has to come back unchanged.
  a.rawLog = std::string(3000, 'x') + "'\"%_";
  auto id1 = blockOn(dao->saveMachineLog(a));
  auto back = blockOn(dao->selectById(id1));
  // The id is given by the database, so it is copied into the record before the two are compared.
  a.id = id1;
  EXPECT_EQ(back, a);
  EXPECT_FALSE(back.pool1StratumActive.has_value());  // null stays none, not 0

  auto b = machine("10.0.0.2", "D1");  // same DNA: replaces, new id
  auto id2 = blockOn(dao->saveMachineLog(b));
  EXPECT_NE(id1, id2);
  // The replaced row is gone, and looking up an absent id throws instead of returning an empty
  // record.
  EXPECT_THROW(blockOn(dao->selectById(id1)), DbError);
  EXPECT_EQ(blockOn(dao->selectById(id2)).ip, "10.0.0.2");

  // Machines without a DNA, or with an empty one, stay apart.
  auto n1 = machine("10.0.0.3");
  n1.dna.reset();
  auto n2 = machine("10.0.0.4");
  n2.dna.reset();
  auto e1 = machine("10.0.0.5");
  // Set directly, because machine() would turn an empty argument into a derived DNA.
  e1.dna = "";
  auto e2 = machine("10.0.0.6");
  e2.dna = " ";
  save({n1, n2, e1, e2});
  EXPECT_EQ(search(std::nullopt), (V{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}));
  // A DNA saved as "" is read back as none, which is why blank ones cannot collide with each
  // other.
  EXPECT_FALSE(blockOn(dao->getMachineLogList(1, "10.0.0.5")).front().dna.has_value());
}

TEST_F(MachineLogDaoTest, BatchSavesInSlicesAndStopsOnceItsSessionIsStale) {
  std::vector<MachineLogModel> batch;
  for (int i = 0; i < 250; ++i) batch.push_back(machine("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  EXPECT_EQ(blockOn(dao->saveBatchMachineLog(batch)), 250u);
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 250);

  blockOn(dao->cleanMachineLog());
  // The session is replaced while the first slice is being written.
  SessionGeneration gen;
  // Taken before the generation advances, so it reports stale from that moment on.
  auto stale = gen.staleCheck();
  std::atomic<int> checks{0};
  auto check = [&, stale]() {
    // The first check passes and one slice of 100 is written; the second advances the generation
    // and so stops the batch, leaving 150 of the 250 records unsaved.
    if (++checks == 2) gen.advance();
    return stale();
  };
  EXPECT_EQ(blockOn(dao->saveBatchMachineLog(batch, check)), 100u);
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 100);
  // An empty batch is no error and saves nothing.
  EXPECT_EQ(blockOn(dao->saveBatchMachineLog({}, gen.staleCheck())), 0u);
}

TEST_F(MachineLogDaoTest, ABatchSavedAgainStoresNoMachineTwice) {
  // As when the first try timed out after committing its slices: the same
  // batch again, machines without a DNA among them.
  std::vector<MachineLogModel> batch;
  for (int i = 0; i < 150; ++i) {
    // The three kinds alternate, 50 records of each: no DNA, a blank one, and a derived one. The
    // first two can be recognised on the second try only by place and address.
    auto m = machine("10.2.0." + std::to_string(i));
    if (i % 3 == 0) m.dna.reset();
    if (i % 3 == 1) m.dna = " ";
    batch.push_back(m);
  }
  auto other = machine("10.2.0.0");  // the same address in another place
  other.placeId = "place-2";
  other.dna.reset();
  auto compact = machine("10.2.0.0");  // and without a place (the compact scan's rows)
  compact.placeId.reset();
  compact.dna.reset();
  // Both share the address of batch[0], which has no DNA, so a match on the address alone would
  // overwrite them.
  save({other, compact});
  save(batch);
  // A changed field shows that the second try replaces the row and does not merely skip it.
  batch[0].rawLog = "second try";
  save(batch);
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 150);
  EXPECT_EQ(blockOn(dao->getMachineLogList(1, "10.2.0.0,")).front().rawLog, "second try");
  // Counts the whole table, whatever the place: 150 from the batch plus the two rows saved before
  // it.
  EXPECT_EQ(onDb([](SqliteConnection& db) { return db.query("SELECT COUNT(1) AS n FROM tb_machine_log")[0]["n"].get<int>(); }),
            152);
}

TEST_F(MachineLogDaoTest, AStoppedBatchLogsTheRowsItSaved) {
  std::vector<MachineLogModel> batch;
  for (int i = 0; i < 250; ++i) batch.push_back(machine("10.3." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  int checks = 0;
  test::LogCapture log;
  // The check is false at first and true the second time, so one slice is saved; the log has to
  // name those 100 rows and not the 250 handed in.
  EXPECT_EQ(blockOn(dao->saveBatchMachineLog(batch, [&] { return ++checks > 1; })), 100u);
  auto done = log.startingWith("保存数据完毕");
  ASSERT_EQ(done.size(), 1u);
  // rfind with position 0 tests for a prefix, since what follows it differs between runs.
  EXPECT_EQ(done[0].rfind("保存数据完毕, 数量: [100], ", 0), 0u) << done[0];
}

TEST_F(MachineLogDaoTest, SearchMatchesAddressPartsOrExactListsAsPlainText) {
  save({machine("10.0.1.5"), machine("110.0.1.7"), machine("10.0.1.6"), machine("10.0.2.1"), machine("10.0.10.1")});
  struct Case {
    std::optional<std::string> text;
    V expected;
  };
  const V all = {"10.0.1.5", "10.0.1.6", "10.0.10.1", "10.0.2.1", "110.0.1.7"};
  // Blank text and bare commas set no condition. A single part matches anywhere in the address, a
  // list matches whole addresses, and the full-width comma separates like the plain one. Wildcards
  // and quotes count as ordinary characters, and as no address contains them they find nothing.
  const std::vector<Case> cases = {
      {std::nullopt, all},
      {"  ", all},
      {" , ", all},
      {"10.0.1", {"10.0.1.5", "10.0.1.6", "10.0.10.1", "110.0.1.7"}},
      {"10.0.1.5，10.0.1.6", {"10.0.1.5", "10.0.1.6"}},
      {" 10.0.2.1 , ,", {"10.0.2.1"}},
      {"%", {}},
      {"10_0", {}},
      {"10.0.1.%", {}},
      {"' OR '1'='1", {}},
      {"10.0.1.5' --", {}},
      {"1'); DROP TABLE tb_machine_log; --", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text), c.expected) << c.text.value_or("<none>");
  EXPECT_EQ(search(std::nullopt).size(), 5u);  // the table survived
}

TEST_F(MachineLogDaoTest, FilterListsMakeExactConditions) {
  // Builds a record for the current place and lets the setter fill in the fields that matter to
  // the case.
  auto m = [&](std::string ip, auto set) {
    auto r = machine(std::move(ip));
    set(r);
    return r;
  };
  save({
      m("10.0.0.1", [](auto& r) { r.ipProtocol = "D"; r.workmode = "0"; r.cpu = "Z81"; r.worker = "farm"; }),
      m("10.0.0.2", [](auto& r) { r.ipProtocol = "S"; r.workmode = "0"; r.cpu = "Z83"; r.worker = "farm.12"; }),
      m("10.0.0.3", [](auto& r) { r.workmode = "1"; r.worker = "farm2"; }),
      m("10.0.0.4", [](auto& r) { r.workmode = "2"; r.worker = "farmA.1"; }),
      m("10.0.0.5", [](auto& r) { r.workmode = "0"; r.worker = "FARM.1"; }),
      m("10.0.0.6", [](auto& r) { r.worker = "f%rm.1"; r.ver = "v'1"; }),
  });
  auto f = [](auto set) {
    MachineGridFilterModel x;
    set(x);
    return x;
  };
  struct Case {
    const char* name;
    MachineGridFilterModel filter;
    V expected;
  };
  const V all = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
  const std::vector<Case> cases = {
      {"protocol Yes", f([](auto& x) { x.protocols = {"Yes"}; }), {"10.0.0.1"}},
      {"protocol other", f([](auto& x) { x.protocols = {"Maybe"}; }), all},
      {"statuses only", f([](auto& x) { x.statuses = {"anything"}; }), all},
      {"normal", f([](auto& x) { x.workModes = {"NormalMode"}; }), {"10.0.0.1", "10.0.0.5"}},
      {"power", f([](auto& x) { x.workModes = {"PowerMode"}; }), {"10.0.0.2", "10.0.0.4"}},
      {"high", f([](auto& x) { x.workModes = {"HighPerformanceMode"}; }), {"10.0.0.3"}},
      {"worker base", f([](auto& x) { x.workers = {"farm"}; }), {"10.0.0.1", "10.0.0.2"}},
      {"worker wildcard chars", f([](auto& x) { x.workers = {"f_rm", "%"}; }), {}},
      {"worker with percent", f([](auto& x) { x.workers = {"f%rm"}; }), {"10.0.0.6"}},
      {"ver with quote", f([](auto& x) { x.vers = {"v'1"}; }), {"10.0.0.6"}},
      {"cpu and mode", f([](auto& x) { x.cpus = {"Z83"}; x.workModes = {"NormalMode"}; }), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(std::nullopt, c.filter), c.expected) << c.name;
}

TEST_F(MachineLogDaoTest, SortsByNumbersInTextAndFallsBackToAlertsFirst) {
  auto a = machine("10.0.0.10");
  a.ghsspd = "9.5";
  auto b = machine("10.0.0.9");
  b.ghsspd = "10.25";
  b.execType = "E1";
  auto c = machine("9.255.255.255");
  c.ghsspd = "100";
  save({a, b, c});
  EXPECT_EQ(sorted("ip"), (V{"9.255.255.255", "10.0.0.9", "10.0.0.10"}));
  EXPECT_EQ(sorted("ip", "desc"), (V{"10.0.0.10", "10.0.0.9", "9.255.255.255"}));
  EXPECT_EQ(sorted("ghsspd"), (V{"10.0.0.10", "10.0.0.9", "9.255.255.255"}));
  // Unknown fields, and anything that is not a plain field name, give the
  // default order: machines with alert codes first, then in saving order.
  for (std::optional<std::string> f : {std::optional<std::string>{}, std::optional<std::string>{"nope"},
                                       std::optional<std::string>{"ip; DROP TABLE tb_machine_log"},
                                       std::optional<std::string>{"ip DESC"}}) {
    EXPECT_EQ(sorted(f, "sideways"), (V{"10.0.0.9", "10.0.0.10", "9.255.255.255"}));
  }
  // Paging: page 2 of size 2 holds the third row.
  EXPECT_EQ(ips(blockOn(dao->getMachineLogList(2, std::nullopt, std::nullopt, 2, "asc", "ip"))), (V{"10.0.0.10"}));
  // Page 3 would start at the fifth row of three: a page past the end is empty, not an error.
  EXPECT_TRUE(blockOn(dao->getMachineLogList(3, std::nullopt, std::nullopt, 2, "asc", "ip")).empty());
}

TEST_F(MachineLogDaoTest, QueriesSeeOnlyTheCurrentPlaceEvenWithAQuoteInItsId) {
  // The quote would break any statement that pasted the place into its SQL.
  place = "it's";
  auto here = machine("10.0.0.1");
  auto orphan = machine("10.0.0.2");
  orphan.placeId.reset();
  auto other = machine("10.0.0.3");
  other.placeId = "other";
  save({here, orphan, other});
  EXPECT_EQ(search(std::nullopt), (V{"10.0.0.1"}));
  place = "";
  // An empty place finds nothing, not even the row saved without a place.
  EXPECT_EQ(search(std::nullopt), V{});
  place = "other";
  // Deletes by the place it is given, although another one is current, and returns the number of
  // rows removed.
  EXPECT_EQ(blockOn(dao->delMachineLogByPlaceId("it's")), 1);
  EXPECT_EQ(blockOn(dao->delMachineLogByPlaceId("nowhere")), 0);
  EXPECT_EQ(search(std::nullopt), (V{"10.0.0.3"}));
}

TEST_F(MachineLogDaoTest, FilterOptionsAddUpCountsOfTheSameOption) {
  auto m = [&](std::string ip, auto set) {
    auto r = machine(std::move(ip));
    set(r);
    return r;
  };
  save({
      m("10.0.0.1", [](auto& r) { r.worker = "farm.1"; r.type = "S19"; r.ipProtocol = "D"; r.workmode = "0"; r.cpu = "Z83"; }),
      m("10.0.0.2", [](auto& r) { r.worker = "farm.2"; r.type = " S19 "; r.ipProtocol = " D"; r.workmode = "0"; }),
      m("10.0.0.3", [](auto& r) { r.worker = "farm"; r.type = "   "; r.ipProtocol = "X"; r.workmode = "2"; }),
      m("10.0.0.4", [](auto& r) { r.worker = ".hidden"; r.workmode = "1"; r.workState = "In Work"; }),
  });
  // Returned as a list of pairs, so the order of the nine groups can be checked as well as their
  // contents.
  auto counts = blockOn(dao->getGridFilterOptionCounts(std::nullopt));
  ASSERT_EQ(counts.size(), 9u);
  V keys;
  for (auto& [k, v] : counts) keys.push_back(k);
  EXPECT_EQ(keys, (V{"machineTypes", "types", "cpus", "workStates", "softoffs", "protocols", "workModes", "workers", "vers"}));
  auto group = [&](const std::string& k) {
    for (auto& [key, m] : counts)
      if (key == k) return m;
    return std::map<std::string, std::int64_t>{};
  };
  // The part before the dot is the option, so farm.1, farm.2 and farm add up to 3, while .hidden
  // has nothing before its dot and is left out.
  EXPECT_EQ(group("workers"), (std::map<std::string, std::int64_t>{{"farm", 3}}));
  // " S19 " is trimmed and joins S19; the type made of blanks is not an option.
  EXPECT_EQ(group("types"), (std::map<std::string, std::int64_t>{{"S19", 2}}));
  // "D" and " D" both count as Yes, and "X" gives no option.
  EXPECT_EQ(group("protocols"), (std::map<std::string, std::int64_t>{{"Yes", 2}}));
  // The Z83 in mode "0" counts as power and joins the machine in mode "2", which makes 2; the one
  // in mode "0" without a CPU is the single normal one.
  EXPECT_EQ(group("workModes"),
            (std::map<std::string, std::int64_t>{{"NormalMode", 1}, {"PowerMode", 2}, {"HighPerformanceMode", 1}}));

  auto distinct = blockOn(dao->getDistinctGridFilterOptions("10.0.0"));
  for (auto& [k, list] : distinct) {
    if (k == "workModes") {
      // This is a fixed order, neither alphabetical nor the order in which the rows were saved.
      EXPECT_EQ(list, (V{"NormalMode", "HighPerformanceMode", "PowerMode"}));
    }
    if (k == "types") {
      EXPECT_EQ(list, (V{"S19"}));
    }
    if (k == "workStates") {
      EXPECT_EQ(list, (V{"In Work"}));
    }
  }
}

TEST_F(MachineLogDaoTest, RandomScheduleTargetsPickRightStatesOnceEach) {
  std::vector<MachineLogModel> rows;
  for (int i = 0; i < 8; ++i) {
    auto r = machine("10.0.0." + std::to_string(i + 1));
    r.softoff = "5";
    r.cpu = "Z81";
    rows.push_back(r);
  }
  auto z83 = machine("10.0.1.1");
  z83.softoff = "4";
  z83.workState = "In_Idle";
  z83.cpu = "Z83";
  auto ant = machine("10.0.1.2");
  ant.softoff = "1";
  ant.workState = "In_Idle";
  ant.machineType = "蚂蚁矿机";
  // Has a matching softoff but no CPU, so it must not be picked.
  auto noCpu = machine("10.0.1.3");
  noCpu.softoff = "5";
  auto working = machine("10.0.1.4");
  working.workState = "In Work";
  rows.insert(rows.end(), {z83, ant, noCpu, working});
  save(rows);

  // Which machines are drawn is left to chance, so the test checks the number and that no address
  // repeats.
  auto five = blockOn(dao->getRandomMachineLogList("2", 5, std::nullopt));
  EXPECT_EQ(five.size(), 5u);
  auto fiveIps = ips(five);
  EXPECT_EQ(std::set<std::string>(fiveIps.begin(), fiveIps.end()).size(), 5u);
  auto wake = ips(blockOn(dao->getRandomMachineLogList("2", 100, std::nullopt)));
  // The eight Z81 rows, the Z83 and the one with a machine type make 10. Asking for 100 returns
  // what there is.
  EXPECT_EQ(wake.size(), 10u);
  EXPECT_EQ(std::count(wake.begin(), wake.end(), "10.0.1.3"), 0);
  EXPECT_EQ(ips(blockOn(dao->getRandomMachineLogList("1", 100, std::nullopt))), (V{"10.0.1.4"}));
  // An unknown kind of task has no targets.
  EXPECT_TRUE(blockOn(dao->getRandomMachineLogList("9", 100, std::nullopt)).empty());

  // Restricted to a segment whose targets list one address twice.
  onDb([&](SqliteConnection& db) {
    db.exec("create table if not exists tb_ip_parse (id integer primary key autoincrement, placeId text, ipSegment text, ip text, port integer)");
    for (const char* ip : {"10.0.0.1", "10.0.0.1", "10.0.1.1"})
      db.run("INSERT INTO tb_ip_parse (placeId, ipSegment, ip, port) VALUES (?, ?, ?, 4028)", {place, std::string("10.0.0.1-10.0.1.1"), std::string(ip)});
    db.run("INSERT INTO tb_ip_parse (placeId, ipSegment, ip, port) VALUES (?, ?, ?, 4028)", {std::string("other"), std::string("10.0.0.1-10.0.1.1"), std::string("10.0.0.2")});
  });
  auto seg = ips(blockOn(dao->getRandomMachineLogList("2", 10, std::string("10.0.0.1-10.0.1.1"))));
  std::sort(seg.begin(), seg.end());
  // Sorted because the draw is random; the address listed twice appears once.
  EXPECT_EQ(seg, (V{"10.0.0.1", "10.0.1.1"}));

  // A place named by the caller wins over the current one.
  const std::string home = place;
  place = "elsewhere";
  EXPECT_TRUE(blockOn(dao->getRandomMachineLogList("1", 100, std::nullopt)).empty());
  EXPECT_EQ(ips(blockOn(dao->getRandomMachineLogList("1", 100, std::nullopt, home))), (V{"10.0.1.4"}));
}

TEST_F(MachineLogDaoTest, HashRatesDivideAsRealsAcrossPlacesAndOldestReadingComesFirst) {
  auto a = machine("10.0.0.1");
  a.ghsspd = "110";
  a.updateAt = 5;
  auto b = machine("10.0.0.2");
  b.ghsspd = "2350.5";
  b.placeId = "other";
  auto c = machine("10.0.0.3");
  c.updateAt = 3;
  auto d = machine("10.0.0.4");
  d.ghsspd = "";
  save({a, b, c, d});
  // Rates are divided by 1000 and rounded to one decimal: 110 gives 0.11 and so 0.1, and 2350.5
  // gives 2.3505 and so 2.4. Whole-number division would give 0 and 2. A missing or empty rate
  // counts as 0.0, and the machine in the other place is included.
  EXPECT_EQ(blockOn(dao->getAllPowerAsc()), (std::vector<double>{0.0, 0.0, 0.1, 2.4}));
  // A row without a reading time counts as the oldest.
  EXPECT_EQ(blockOn(dao->selectOneByTime())->ip, "10.0.0.4");
  place = "none here";
  EXPECT_FALSE(blockOn(dao->selectOneByTime()).has_value());
}

TEST_F(MachineLogDaoTest, TimeLimitsEndOnlyTheWaitWithTheirOwnMessages) {
  save({machine("10.0.0.1")});
  // Short only for the waits on a busy thread below: the save above must not
  // race it on a loaded machine.
  dao->timeLimit = std::chrono::milliseconds(20);
  struct Case {
    const char* message;
    std::function<Task<void>()> op;
  };
  // The messages are fixed texts: they name 15s although the limit is 20 ms here. The order of the
  // cases matters too, since the clean has to be queued after the batch for the final count to be
  // zero.
  const std::vector<Case> cases = {
      {"saveBatchMachineLog timed out after 15s",
       [&]() -> Task<void> {
         std::vector<MachineLogModel> batch{machine("10.0.0.2"), machine("10.0.0.3")};
         co_await dao->saveBatchMachineLog(std::move(batch));
       }},
      {"delMachineLogByPlaceId timed out after 15s", [&]() -> Task<void> { co_await dao->delMachineLogByPlaceId("gone"); }},
      {"cleanMachineLog timed out after 15s", [&]() -> Task<void> { co_await dao->cleanMachineLog(); }},
  };
  for (const auto& c : cases) {
    // The database thread is busy with something slow.
    std::promise<void> release;
    // A shared future can be copied into the posted job, which then holds the thread until the
    // promise is fulfilled.
    auto busy = release.get_future().share();
    DbThread::shared().post([busy] { busy.wait(); });
    try {
      blockOn(c.op());
      ADD_FAILURE() << "no time-out: " << c.message;
    } catch (const TimeoutError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Released only after the time-out was caught; draining then lets the abandoned operation
    // finish before the next case blocks the thread again.
    release.set_value();
    DbThread::shared().drain();
  }
  // The batch saved after all, and the clean that timed out still ran, in order.
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 0);
}

TEST_F(MachineLogDaoTest, PagesFollowSqliteOrderForEverySortField) {
  std::vector<MachineLogModel> rows;
  const char* values[] = {"10", "9.5", "", "abc", "10", "-1"};
  for (int i = 0; i < 17; ++i) {
    auto r = machine("10.0." + std::to_string(i % 3) + "." + std::to_string(20 - i));
    auto v = [&](int k) -> std::optional<std::string> {
      int j = (i * 7 + k) % 7;
      if (j == 6) return std::nullopt;
      return std::string(values[j]);
    };
    r.elapsed = v(0), r.ghsspd = v(1), r.ghsavg = v(2), r.temp = v(3), r.tmax = v(4), r.tavg = v(5);
    r.softoff = v(6), r.worker = v(1), r.type = v(2), r.workState = v(3), r.ver = v(4), r.bootby = v(5);
    r.machineType = v(6), r.mac = v(0), r.pool1Url = v(1), r.ipProtocol = v(2), r.execType = v(3);
    r.workmode = i % 4 == 3 ? std::nullopt : std::optional<std::string>(std::to_string(i % 3));
    r.cpu = i % 2 ? "Z83" : "Z81";
    r.worklevel = v(4);
    if (i % 5 == 0) r.updateAt = 1000 - i;
    // Cleared after machine() has derived the DNA from the address, so the row has no address but
    // keeps a DNA of its own.
    if (i == 16) r.ip.reset();
    rows.push_back(r);
  }
  save(rows);
  for (const char* field : {"ip", "elapsed", "ghsspd", "ghsavg", "temp", "tmax", "tavg", "softoff", "worker", "type",
                            "updateAt", "workState", "ver", "bootby", "machineType", "mac", "pool", "protocol",
                            "workmode", "unknown"}) {
    for (std::string dir : {"asc", "desc"}) {
      auto expected = onDb([&](SqliteConnection& db) {
        std::vector<std::int64_t> ids;
        // Uses the DAO's own ORDER BY text without a limit, so the ids show the order that the
        // pages have to reproduce. All rows are in the current place, so no condition is needed.
        auto st = db.prepare("SELECT id FROM tb_machine_log ORDER BY " + MachineLogDao::orderClause(field, dir));
        while (st.step()) ids.push_back(st.getInt(0));
        return ids;
      });
      std::vector<std::int64_t> paged;
      // Seventeen rows fill five pages of 3 and leave 2 for the sixth; the seventh is empty and
      // must add nothing.
      for (int page = 1; page <= 7; ++page)
        for (auto& r : blockOn(dao->getMachineLogList(page, std::nullopt, std::nullopt, 3, dir, std::string(field))))
          paged.push_back(*r.id);
      // Comparing the whole sequence catches a row repeated or skipped at a page boundary.
      EXPECT_EQ(paged, expected) << field << " " << dir;
    }
  }
}

TEST_F(MachineLogDaoTest, CountAfterAPageSeesWritesMadeInBetween) {
  save({machine("10.0.0.1"), machine("10.0.0.2")});
  EXPECT_EQ(blockOn(dao->getMachineLogList(1, std::nullopt)).size(), 2u);
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 2);
  blockOn(dao->getMachineLogList(1, std::nullopt));
  MachineLogDao other(manager);  // another reader and writer of the same table
  blockOn(other.saveMachineLog(machine("10.0.0.3")));
  // The last page query ran before the other DAO's save, so a total remembered from it would still
  // be 2.
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 3);
  blockOn(dao->getMachineLogList(1, "10.0.0.1"));
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, std::nullopt)), 3);  // other conditions: counted afresh
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, "10.0.0.1")), 1);
  blockOn(other.cleanMachineLog());
  // Asked with the same text as the count before it, which was 1, so a remembered result would
  // show here as well.
  EXPECT_EQ(blockOn(dao->selectCount(std::nullopt, "10.0.0.1")), 0);
}
