// Round trips, strictness and text forms of the small records.
#include <gtest/gtest.h>

#include <functional>

#include "core/model/app_setting_model.h"
#include "core/model/change_ip_model.h"
#include "core/model/column_properties_model.h"
#include "core/model/custom_columns_model.h"
#include "core/model/key_value_model.h"
#include "core/model/login_credentials_model.h"
#include "core/model/machine_grid_filter_model.h"
#include "core/model/machine_pool_model.h"
#include "core/model/machine_version_model.h"
#include "core/model/monitor_log_model.h"
#include "core/model/pc_setting_category_model.h"
#include "core/model/pool_model.h"
#include "core/model/schedule_model.h"
#include "core/model/trigger_model.h"
#include "core/model/upgrade_header_model.h"

using namespace quelt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Sets all twelve members that the map carries, the two credentials included, so a lost one shows
// up in the comparison. The quote in placeId and the distinct addresses help to reveal bad
// escaping or swapped fields.
ScanIpModel sampleTarget() {
  ScanIpModel t;
  t.id = 4;
  t.placeId = "p'1";
  t.ipSegment = "127.0.0.1-9";
  t.ip = "127.0.0.3";
  t.port = 4028;
  t.targetIp = "127.0.0.30";
  t.mask = "255.255.255.0";
  t.gateway = "127.0.0.254";
  t.cpuType = "Z83";
  t.machineType = "orvane";
  t.httpUsername = "root";
  t.httpPassword = "hunter2";
  return t;
}

Place place(const std::string& id, const std::string& name) {
  Place p;
  p.id = id;
  p.placeName = name;
  return p;
}

AppSettingModel sampleSetting() {
  AppSettingModel s;
  s.usageModel = 0;
  s.placeList = std::vector<Place>{place("a1", "Default Farm"), place("b2", "North")};
  // Set before currentPlace is assigned from this entry, so both carry the description. The line
  // break has to be escaped in JSON, yet it appears as it is in the text form.
  s.placeList->at(1).placeDesc = "two\nlines";
  s.currentPlace = s.placeList->at(1);
  Segment seg;
  seg.enable = false;
  seg.segment = "127.0.0.1-20";
  NetworkSegment ns;
  ns.placeId = "b2";
  ns.placeName = "North";
  ns.segmentList = std::vector<Segment>{seg};
  // The map key repeats the placeId of its entry. The lenient reader test uses this key to build
  // paths such as networkSegment.b2.segmentList[1].
  s.networkSegmentMap = std::map<std::string, NetworkSegment>{{"b2", ns}};
  CustomField cf;
  cf.order = 1;
  cf.fieldName = "rack";
  s.fieldList = std::vector<CustomField>{cf};
  return s;
}

// pool2 and pool3 stay unset, so the text form has nulls to show. The password is a distinctive
// word that a search can find if it leaks.
PoolModel samplePool() {
  PoolModel p;
  p.id = "0123456789abcdef0123456789abcdef";
  p.name = "main";
  p.worker = "site1";
  p.pool1 = "stratum+tcp://127.0.0.1:3333";
  p.password = "x-secret";
  return p;
}

TriggerModel sampleTrigger() {
  TriggerModel t;
  t.id = "t1";
  t.placeId = "b2";
  t.attribute = "2";
  t.triggerValue = "45.5";
  t.triggerCondition = "1";
  t.enable = true;
  return t;
}

ScheduleModel sampleSchedule() {
  ScheduleModel s;
  s.id = "s1";
  s.placeId = "b2";
  s.action = "1";
  s.time = "07:05";
  s.repeat = std::vector<std::string>{"1", "3"};
  s.count = 20;
  s.enable = true;
  // Matches the time and the repeat days above: minute 5, hour 7, days 1 and 3. ipSegment stays
  // unset and is written as null.
  s.scheduleCode = "5 7 * * 1,3";
  return s;
}

// Encodes to JSON text, decodes and reads back; the result must equal the input.
template <class R>
void expectRoundTrip(const R& r) {
  // Encoding to text, rather than passing the JSON object straight on, also covers escaping and
  // the way numbers are written and parsed again.
  const std::string text = r.toJson().dump();
  EXPECT_EQ(R::fromJson(json::parse(text)), r) << text;
  // The plain json type has sorted the members by name, while this one keeps the written order.
  // Both must read the same, so no reader may rely on the order.
  EXPECT_EQ(R::fromJson(ordered_json::parse(text)), r) << text;
}

}  // namespace

TEST(Records, RoundTripThroughJsonText) {
  expectRoundTrip(ScanIpModel{});
  expectRoundTrip(LoginCredentialsModel{});
  // The values go in declaration order: id, placeId, machineType, username, password. The text
  // form shows username before machineType, so it is no guide to the order here.
  expectRoundTrip(LoginCredentialsModel{7, "p", "2", "admin", "pw"});
  expectRoundTrip(AppSettingModel{});
  expectRoundTrip(sampleSetting());
  expectRoundTrip(PoolModel{});
  expectRoundTrip(samplePool());
  expectRoundTrip(sampleTrigger());
  expectRoundTrip(sampleSchedule());
  expectRoundTrip(ChangeIpModel{});
  expectRoundTrip(CustomColumnsModel{});
  expectRoundTrip(ColumnPropertiesModel{false, 72.5});
  // A name outside ASCII must come back unchanged from the JSON text.
  expectRoundTrip(PcSettingCategoryModel{2, "通用"});
  MachineGridFilterModel f;
  f.cpus = {"Z83"};
  f.workers = {"a.b", "c"};
  expectRoundTrip(f);
  MachineVersionModel v;
  v.model = "Z15";
  // An empty text has to come back as an empty text and not as none, since the comparison tells
  // the two apart.
  v.lversion = "";
  expectRoundTrip(v);

  // The credentials do not travel in the text form, but they do in the map.
  auto target = sampleTarget();
  auto back = ScanIpModel::fromJson(json::parse(target.toJson().dump()));
  EXPECT_EQ(back.httpPassword, "hunter2");
  EXPECT_EQ(back.dna, std::nullopt);  // dna and type are not part of the map
  // Both are cleared before comparing because the map drops them; a value left in either would
  // make the records differ.
  target.dna = target.type = std::nullopt;
  EXPECT_EQ(back, target);
}

// Compares whole key lists, so a missing, added or moved member fails. This works because toJson
// returns ordered_json, which keeps members in the order they were inserted. Most of these records
// write unset members as null, so a default record is enough to list all their keys.
TEST(Records, MemberOrderOfTheMaps) {
  auto keys = [](const ordered_json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(sampleTarget().toJson()), (V{"id", "placeId", "ipSegment", "ip", "port", "targetIp", "mask",
                                              "gateway", "cpuType", "machineType", "httpUsername", "httpPassword"}));
  EXPECT_EQ(keys(LoginCredentialsModel{}.toJson()), (V{"id", "placeId", "machineType", "username", "password"}));
  EXPECT_EQ(keys(PoolModel{}.toJson()), (V{"id", "name", "worker", "pool1", "pool2", "pool3", "password"}));
  EXPECT_EQ(keys(sampleSchedule().toJson()), (V{"id", "placeId", "action", "time", "repeat", "count", "ipSegment",
                                                "enable", "scheduleCode"}));
  EXPECT_EQ(keys(ChangeIpModel{}.toJson()),
            (V{"ip", "order", "led", "targetIp", "cpuType", "mask", "gateway", "machineType"}));
  // The settings record writes usageModel always and the others only when set.
  EXPECT_EQ(keys(AppSettingModel{}.toJson()), (V{"usageModel"}));
  // The map has its own order, with fieldList straight after usageModel, and names the segment map
  // networkSegment. The text form puts the field list last and calls the map networkSegmentMap.
  EXPECT_EQ(keys(sampleSetting().toJson()),
            (V{"usageModel", "fieldList", "placeList", "currentPlace", "networkSegment"}));
  EXPECT_EQ(keys(MachineGridFilterModel{}.toJson()), (V{"cpus", "statuses", "workStates", "softoffs",
                                                        "machineTypes", "types", "workModes", "protocols",
                                                        "workers", "vers"}));
  // A segment list that is none is left out; a disabled segment without a
  // description writes its desc as null.
  EXPECT_EQ(NetworkSegment{}.toJson().dump(), R"({"placeId":null,"placeName":null})");
  Segment s;
  s.enable = false;
  s.segment = "127.0.0.1";
  EXPECT_EQ(s.toJson().dump(), R"({"enable":false,"segment":"127.0.0.1","desc":null})");
}

// Each reader must refuse a value of another type and not convert it, so the text "4028" is no
// port and the number 1 is no boolean. A bad value inside a list or a nested record fails the
// whole read as well.
TEST(Records, ValueOfTheWrongTypeFailsTheRead) {
  struct Case {
    const char* what;
    // Held as a function so that the read runs inside the throw check below and not while the
    // table is being built.
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"scan target port as text", [] { ScanIpModel::fromJson(json{{"port", "4028"}}); }},
      {"scan target ip as number", [] { ScanIpModel::fromJson(json{{"ip", 1}}); }},
      {"credential id as text", [] { LoginCredentialsModel::fromJson(json{{"id", "1"}}); }},
      {"pool name as number", [] { PoolModel::fromJson(json{{"name", 3}}); }},
      {"trigger enable as text", [] { TriggerModel::fromJson(json{{"enable", "true"}}); }},
      {"schedule count as text", [] { ScheduleModel::fromJson(json{{"count", "20"}}); }},
      {"schedule repeat with a number", [] { ScheduleModel::fromJson(json{{"repeat", {"1", 2}}}); }},
      {"schedule repeat as text", [] { ScheduleModel::fromJson(json{{"repeat", "1"}}); }},
      {"segment enable as number", [] { Segment::fromJson(json{{"enable", 1}}); }},
      {"place list of texts", [] { AppSettingModel::fromJson(json{{"placeList", {"a"}}}); }},
      {"current place as text", [] { AppSettingModel::fromJson(json{{"currentPlace", "a"}}); }},
      {"segment map entry bad", [] {
         // The wrong value sits in a segment, inside a list, inside a map entry, so the failure
         // has to travel up through every level.
         AppSettingModel::fromJson(json{{"networkSegment", {{"p", {{"segmentList", {{{"enable", "x"}}}}}}}}});
       }},
      {"custom column as text", [] { CustomColumnsModel::fromJson(json{{"columnMac", "yes"}}); }},
      {"version member as number", [] { MachineVersionModel::fromJson(json{{"MODEL", 15}}); }},
      {"pool boolean as text", [] { MachinePoolModel::fromJson(json{{"Stratum Active", "true"}}); }},
      {"change-ip order as real", [] { ChangeIpModel::fromJson(json{{"order", 1.5}}); }},
      {"key value key as number", [] { KeyValueModel<std::string>::fromJson(json{{"key", 1}, {"value", "x"}}); }},
      {"record from a list", [] { PoolModel::fromJson(json::array()); }},
  };
  for (const auto& c : cases) {
    // Any standard exception counts here, and the name in the output tells which case did not
    // throw. The exact type is pinned after the loop for the scan target.
    EXPECT_THROW(c.read(), std::exception) << c.what;
  }
  // Our own record readers report the kind mismatch as RecordTypeError.
  EXPECT_THROW(ScanIpModel::fromJson(json{{"port", "4028"}}), RecordTypeError);
  // Extra members are ignored.
  EXPECT_EQ(PoolModel::fromJson(json{{"name", "a"}, {"other", 1}}).name, "a");
}

TEST(Records, TextForms) {
  auto target = sampleTarget();
  EXPECT_EQ(target.toString(),
            "ScanIpModel{id: 4, placeId: p'1, ipSegment: 127.0.0.1-9, ip: 127.0.0.3, port: 4028, "
            "targetIp: 127.0.0.30, mask: 255.255.255.0, gateway: 127.0.0.254}");
  EXPECT_EQ((LoginCredentialsModel{7, "p", "2", "admin", "pw"}).toString(),
            "LoginCredentialsModel{id: 7, placeId: p, username: admin, machineType: 2}");
  EXPECT_EQ(samplePool().toString(),
            "PoolModel{id: 0123456789abcdef0123456789abcdef, name: main, worker: site1, "
            "pool1: stratum+tcp://127.0.0.1:3333, pool2: null, pool3: null}");
  EXPECT_EQ(sampleTrigger().toString(),
            "TriggerModel{id: t1, placeId: b2, attribute: 2, triggerValue: 45.5, triggerCondition: 1, "
            "enable: true}");
  EXPECT_EQ(sampleSchedule().toString(),
            "ScheduleModel{id: s1, placeId: b2, action: 1, time: 07:05, repeat: [1, 3], count: 20, "
            "ipSegment: null, enable: true, scheduleCode: 5 7 * * 1,3}");
  ChangeIpModel c;
  c.ip = "127.0.0.5";
  // Shows the defaults: ip, order and targetIp can be none and print as null, while led starts as
  // "off" and cpuType, mask and gateway start as empty text. machineType is in the map but not in
  // this form.
  EXPECT_EQ(c.toString(),
            "ChangeIpModel{ip: 127.0.0.5, order: null, led: off, targetIp: null, cpuType: , mask: , gateway: }");
  // Nested records print through their own text forms, lists in square brackets and the segment
  // map in braces as key and value. Line breaks are not escaped here.
  EXPECT_EQ(sampleSetting().toString(),
            "AppSettingModel{usageModel: 0, placeList: [Place{id: a1, placeName: Default Farm, placeDesc: null}, "
            "Place{id: b2, placeName: North, placeDesc: two\nlines}], currentPlace: Place{id: b2, placeName: "
            "North, placeDesc: two\nlines}, networkSegmentMap: {b2: NetworkSegment{placeId: b2, placeName: North, "
            "segmentList: [Segment{enable: false, segment: 127.0.0.1-20, desc: null}]}}, fieldList: "
            "[CustomField{order: 1, fieldName: rack}]}");
  // A width given as the whole number 100 prints as 100.0, so the text still shows that the field
  // is a real number.
  EXPECT_EQ((ColumnPropertiesModel{true, 100}).toString(), "ColumnPropertiesModel{allowSorting: true, minWidth: 100.0}");
  auto cols = CustomColumnsModel{}.toString();
  EXPECT_EQ(cols.rfind("CustomColumnsModel{columnDna: true, columnStatus: true, columnElapsed: true, ", 0), 0u);
  // The work state and soft-off columns are fields of the record and can be read from the map, but
  // the text form leaves them out.
  EXPECT_EQ(cols.find("columnWorkState"), std::string::npos);
  EXPECT_EQ(cols.find("columnSoftoff"), std::string::npos);
  EXPECT_NE(cols.find("columnAdj: false, columnBar: false}"), std::string::npos);

  // Passwords never reach a text form.
  for (const auto& text : {target.toString(), samplePool().toString(),
                           LoginCredentialsModel{1, "p", "1", "u", "pw-xyz"}.toString()}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("x-secret"), std::string::npos);
    EXPECT_EQ(text.find("pw-xyz"), std::string::npos);
    // Without its first letter the word matches both "password" and "httpPassword", so this also
    // rules out the key names, whatever the values are.
    EXPECT_EQ(text.find("assword"), std::string::npos);
  }
}

TEST(MachineGridFilterModel, ReaderIsLenientAndHonoursTheLegacyKeyword) {
  auto empty = MachineGridFilterModel::fromJson(json::object());
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.activeCount(), 0);

  // cpuKeyword is the older single-value key. It is trimmed and used when cpus is empty; a list
  // with entries wins over it, and a keyword of blanks gives no filter.
  EXPECT_EQ(MachineGridFilterModel::fromJson(json{{"cpus", json::array()}, {"cpuKeyword", "  Z83 "}}).cpus,
            std::vector<std::string>{"Z83"});
  EXPECT_EQ(MachineGridFilterModel::fromJson(json{{"cpus", {"Z81"}}, {"cpuKeyword", "Z83"}}).cpus,
            std::vector<std::string>{"Z81"});
  EXPECT_TRUE(MachineGridFilterModel::fromJson(json{{"cpuKeyword", "   "}}).cpus.empty());

  // In contrast to the strict records, members that are not text are dropped one by one, and a
  // value that is no list counts as an empty one.
  auto mixed = MachineGridFilterModel::fromJson(json{{"types", {"Z15", 3, nullptr, "Z11"}}, {"vers", "x"}});
  EXPECT_EQ(mixed.types, (std::vector<std::string>{"Z15", "Z11"}));
  EXPECT_TRUE(mixed.vers.empty());

  MachineGridFilterModel onlyStatus;
  onlyStatus.statuses = {"S"};
  EXPECT_FALSE(onlyStatus.isEmpty());
  EXPECT_EQ(onlyStatus.activeCount(), 1);

  auto copy = onlyStatus.copy();
  // Changing the copy must leave the source alone, so the two may not share their lists.
  copy.statuses.push_back("T");
  EXPECT_EQ(onlyStatus.statuses.size(), 1u);
}

TEST(CustomColumnsModel, DefaultsAndTheWorkStateFallback) {
  CustomColumnsModel d;
  EXPECT_TRUE(d.columnMac);
  EXPECT_FALSE(d.columnAdj);
  EXPECT_FALSE(d.columnBar);
  EXPECT_FALSE(d.columnSoftoff);
  EXPECT_EQ(d.toJson().size(), 26u);

  // columnWorkState has no key here and takes the value of columnStatus, so hiding the status
  // column in such a map hides the work state column too.
  auto m = CustomColumnsModel::fromJson(json{{"columnStatus", false}});
  CustomColumnsModel expected;
  expected.columnStatus = false;
  expected.columnWorkState = false;
  EXPECT_EQ(m, expected);
  // Its own key wins over the fallback; nulls give the default.
  EXPECT_TRUE(CustomColumnsModel::fromJson(json{{"columnStatus", false}, {"columnWorkState", true}}).columnWorkState);
  // A null columnStatus is not passed on as false: both keys count as not given, and the default
  // of true applies.
  EXPECT_TRUE(CustomColumnsModel::fromJson(json{{"columnStatus", nullptr}, {"columnWorkState", nullptr}}).columnWorkState);
  EXPECT_FALSE(CustomColumnsModel::fromJson(json{{"columnSoftoff", nullptr}}).columnSoftoff);
}

// Numbers become text as JSON writes them: 0 gives "0", and 65536.0 keeps its fraction. A null or
// missing scalar becomes the text "null", while a missing boolean stays none.
TEST(MachinePoolModel, ConvertsScalarsToTextAndIsStrictOnBooleans) {
  auto p = MachinePoolModel::fromJson(json{{"POOL", 0},
                                           {"URL", "stratum+tcp://127.0.0.1:3333"},
                                           {"Accepted", 12},
                                           {"Difficulty Accepted", 65536.0},
                                           {"Pool Rejected%", 0.25},
                                           {"User", nullptr},
                                           {"Has Stratum", true}});
  EXPECT_EQ(p.pool, "0");
  EXPECT_EQ(p.accepted, "12");
  EXPECT_EQ(p.difficultyAccepted, "65536.0");
  EXPECT_EQ(p.poolRejected, "0.25");
  EXPECT_EQ(p.user, "null");
  EXPECT_EQ(p.stale, "null");  // missing
  EXPECT_EQ(p.hasStratum, true);
  EXPECT_EQ(p.stratumActive, std::nullopt);

  auto j = p.toJson();
  ASSERT_EQ(j.size(), 36u);
  EXPECT_EQ(j.begin().key(), "POOL");
  // This is the four-letter text and not a JSON null. Reading it back gives the same text, which
  // is why the round trip below holds.
  EXPECT_EQ(j["Long Poll"], "null");
  EXPECT_EQ(MachinePoolModel::fromJson(json::parse(j.dump())), p);
  EXPECT_EQ(p.toString().rfind("MachinePoolModel{pool: 0, url: stratum+tcp://127.0.0.1:3333, status: null, ", 0), 0u);
}

TEST(MachineVersionModel, ResolvesTheFirmwareVersion) {
  auto v = MachineVersionModel::fromJson(json{{"VERSION", "2024-01"}, {"LVERSION", ""}});
  // The empty LVERSION counts as not given, so VERSION is used. Once lversion has content it wins,
  // and with neither set the result is none.
  EXPECT_EQ(v.resolveFirmwareVer(), "2024-01");
  v.lversion = "L1";
  EXPECT_EQ(v.resolveFirmwareVer(), "L1");
  EXPECT_EQ(MachineVersionModel{}.resolveFirmwareVer(), std::nullopt);
  EXPECT_EQ(MachineVersionModel::fromJson(json{{"MODEL", "Z15"}}).toString(),
            "MachineVersionModel{cgMiner: null, api: null, stm8: null, prod: null, model: Z15, hwtype: null, "
            "swtype: null, version: null, loader: null, dna: null, mac: null, upapi: null, lversion: null}");
}

// Multi-byte numbers are stored with the low byte first. The file size 2600 is 0x0a28 and appears
// as 28 0a 00 00, and the uid 258 is 0x0102 and appears as 02 01 00 00. Each setter may change no
// bytes but those of its own field.
TEST(UpgradeHeaderModel, WorkedExampleAndFieldUpdates) {
  UpgradeHeaderModel h(2600, 258);
  auto before = h.bytes();
  h.setPayloadLen(1300);
  auto after = h.bytes();
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Bytes 28 and 29 hold the payload length, which is checked on its own below: 1300 is 0x0514,
    // so 0x14 comes first and then 0x05.
    if (i == 28 || i == 29) continue;
    EXPECT_EQ(before[i], after[i]) << i;
  }
  EXPECT_EQ(after[28], 0x14);
  EXPECT_EQ(after[29], 0x05);
  h.setOffset(0);
  h.setCmdId(2);
  EXPECT_EQ(h.toHex(),
            "021e020000000000020100005959"
            "4d4d44446e6e280a0000000000001405"
            "0000");
  EXPECT_EQ(h.toString(),
            "UpgradeHeaderModel(apiVersion: 0x02, headerLen: 0x1e, cmdId: 0x0002, cmd: 0x00, reserved1: 0x000000, "
            "uid: 0x00000102, mmVersion: YYMMDDnn, fileSize: 0x00000a28, offset: 0x00000000, payloadLen: 0x0514, "
            "reserved2: 0x0000)");
}

// A chunk number past 16 bits must not wrap onto an earlier chunk's number.
TEST(UpgradeHeaderModel, RefusesValuesThatDoNotFitTheirField) {
  UpgradeHeaderModel h(85'194'200, 7);
  // The largest number must still be accepted. It also gives the field a value that a refused call
  // could visibly spoil.
  h.setCmdId(UpgradeHeaderModel::kMaxCmdId);
  auto before = h.bytes();
  // 65536 is one past the 16-bit range and would be stored as 0 if its upper bits were cut off.
  // The offset of 2^32 below would do the same in its 32-bit field.
  EXPECT_THROW(h.setCmdId(65536), std::out_of_range);
  EXPECT_THROW(h.setCmdId(-1), std::out_of_range);
  EXPECT_THROW(h.setPayloadLen(65536), std::out_of_range);
  EXPECT_THROW(h.setOffset(std::int64_t{1} << 32), std::out_of_range);
  // A refused value must leave every byte as it was, so the range has to be checked before
  // anything is written.
  EXPECT_EQ(h.bytes(), before);
  EXPECT_EQ(h.cmdId(), 0xFFFF);
}

TEST(KeyValueModel, EncodesKeyFirstAndReadsBack) {
  KeyValueModel<std::string> kv{"10.0.0.5", "OK"};
  EXPECT_EQ(kv.toJson().dump(), R"({"key":"10.0.0.5","value":"OK"})");
  EXPECT_EQ(KeyValueModel<std::string>::fromJson(json::parse(kv.toJson().dump())), kv);
  EXPECT_EQ(kv.toString(), "KeyValueModel {key: 10.0.0.5, value: OK}");
  KeyValueModel<std::vector<std::string>> list{"127.0.0.1", {"a", "b"}};
  EXPECT_EQ(list.toJson().dump(), R"({"key":"127.0.0.1","value":["a","b"]})");
  // A text value prints bare, as in the string case above, whereas a list prints in its JSON form
  // with quotes.
  EXPECT_EQ(list.toString(), R"(KeyValueModel {key: 127.0.0.1, value: ["a","b"]})");
}

TEST(ScheduleModel, BuildsTheCronFields) {
  // The arguments are hour, then minute, but cron puts the minute first, so 7 and 5 give "5 7".
  // The days are sorted, and a list of all seven becomes "*".
  EXPECT_EQ(ScheduleModel::buildScheduleCode(7, 5, {"3", "1"}), "5 7 * * 1,3");
  EXPECT_EQ(ScheduleModel::buildScheduleCode(0, 0, {"1", "2", "3", "4", "5", "6", "7"}), "0 0 * * *");
  EXPECT_EQ(ScheduleModel::buildScheduleCode(23, 59, {"7"}), "59 23 * * 7");
}

TEST(AppSettingModel, LenientReaderKeepsWhatCanBeRead) {
  json stored = json::parse(sampleSetting().toJson().dump());
  // The sample has two places, so this one is reported as placeList[2]. In the same way the added
  // segment below gets index 1.
  stored["placeList"].push_back({{"id", 5}});  // a bad place
  stored["networkSegment"]["b2"]["segmentList"].push_back({{"enable", "yes"}});
  stored["networkSegment"]["zz"] = "not a map";
  stored["fieldList"] = "not a list";
  std::vector<std::string> bad;
  auto m = AppSettingModel::fromJsonLenient(stored, [&](const std::string& path, const std::string&) {
    bad.push_back(path);
  });
  // The problems come in the order the reader visits the members, not the order in which they were
  // damaged above: fieldList was spoiled last but is reported second.
  EXPECT_EQ(bad, (std::vector<std::string>{"placeList[2]", "fieldList", "networkSegment.b2.segmentList[1]",
                                           "networkSegment.zz"}));
  auto expected = sampleSetting();
  // A member that is no list at all is lost as a whole and reads as none. For the others just the
  // bad entry goes, and its valid neighbours stay.
  expected.fieldList = std::nullopt;
  EXPECT_EQ(m, expected);
  // The strict reader refuses the same text.
  EXPECT_THROW(AppSettingModel::fromJson(stored), RecordTypeError);
}

TEST(Records, LenientListReaderSkipsBadMembers) {
  json list = json::array({samplePool().toJson(), {{"name", 7}}, "junk", samplePool().toJson()});
  std::vector<std::size_t> bad;
  auto pools = record::readListLenient<PoolModel>(list, [&](std::size_t i, const std::string&) { bad.push_back(i); });
  EXPECT_EQ(pools.size(), 2u);
  // The positions count from 0 in the stored list, bad members included: the record with a numeric
  // name is 1 and the bare text is 2. The two good pools around them are kept.
  EXPECT_EQ(bad, (std::vector<std::size_t>{1, 2}));
}

TEST(MonitorLogModel, TextFormShowsTheTargetsWithoutCredentials) {
  MonitorLogModel m;
  m.monitoringCycle = 50;
  m.executionFrequency = 30;
  m.selectedMachineIPs = {sampleTarget()};
  auto text = m.toString();
  // The targets print through their own text form, which has no credentials, so the password set
  // in the sample cannot show up in the monitor's text.
  EXPECT_NE(text.find("monitoringCycle: 50, executionFrequency: 30, selectedMachineIPs: [ScanIpModel{id: 4"),
            std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}
