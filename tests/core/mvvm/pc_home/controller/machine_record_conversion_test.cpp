// Answers of one machine into its record and alert codes.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/machine_record_conversion.h"

namespace quelt {
namespace {

// The attribute selects what is compared: "1" the pool against a preset, "2" the ambient
// temperature, "3" the highest chip temperature. For "1" the value is the name of the preset, for
// the others it is the threshold.
TriggerModel trigger(const std::string& placeId, const std::string& attribute,
                     std::optional<std::string> value, std::optional<std::string> condition,
                     bool enable = true) {
  TriggerModel t;
  t.id = "t-" + attribute;
  t.placeId = placeId;
  t.attribute = attribute;
  t.triggerValue = std::move(value);
  t.triggerCondition = std::move(condition);
  t.enable = enable;
  return t;
}

// Fills up to three pool addresses in order and leaves the rest unset. Triggers refer to a preset
// by its name, not by the id made here.
PoolModel preset(const std::string& name, const std::string& worker, std::vector<std::string> urls) {
  PoolModel p;
  p.id = "p-" + name;
  p.name = name;
  p.worker = worker;
  if (urls.size() > 0) p.pool1 = urls[0];
  if (urls.size() > 1) p.pool2 = urls[1];
  if (urls.size() > 2) p.pool3 = urls[2];
  return p;
}

// Slot 1 is the active one, counted from 0, and the last entry has no "Stratum Active" key at all,
// which has to read as inactive. The adjacent raw strings join into one JSON text.
const char* kPools =
    R"({"POOLS":[{"POOL":0,"URL":"stratum+tcp://a:1","User":"farm1.001","Stratum Active":false,"Accepted":5},)"
    R"({"POOL":1,"URL":"stratum+tcp://b:2","User":"farm1.002","Stratum Active":true,"Accepted":7},)"
    R"({"POOL":2,"URL":"stratum+tcp://c:3","User":"farm1.003"}]})";

class PcHomeConversion : public ::testing::Test {
 protected:
  // Built anew from the two vectors on each call, so a test may assign triggers or pools at any
  // point and the next conversion uses them.
  AlertRules rules() const { return AlertRules{triggers, pools}; }
  // The answers go by position: estats, version, pools, the IP line, and last the family name. An
  // empty string stands for an answer that did not come.
  MachineLogModel orvane(const std::vector<std::string>& values) const {
    return parseOrvaneData(values, "127.0.3.9", placeId, rules());
  }
  // Here the stats answer comes first and the pools answer third; the family name is again last.
  MachineLogModel antminer(const std::vector<std::string>& values) const {
    return parseAntminerData(values, "127.0.3.10", placeId, rules());
  }
  std::vector<TriggerModel> triggers;
  std::vector<PoolModel> pools;
  MachineLogModel withActivePool(const std::string& url, const std::string& user) {
    MachineLogModel r;
    r.placeId = placeId;
    r.ip = "127.0.3.9";
    r.pool1Url = url;
    r.pool1StratumActive = 1;
    (void)user;
    return r;
  }
  std::string placeId = "place-a";
};

TEST_F(PcHomeConversion, OrvaneAnswers) {
  const std::string version =
      R"({"VERSION":[{"MODEL":"Z15","CGMiner":"4.1","LVERSION":"L1","VERSION":"V1","MAC":"aa:bb"}]})";
  auto r = orvane({"", version, kPools, "IP[DHCP 127.0.3.9 255.255.255.0 127.0.3.1]", "orvane"});
  EXPECT_EQ(r.ip, "127.0.3.9");
  EXPECT_EQ(r.placeId, placeId);
  EXPECT_EQ(r.machineType, "orvane");
  EXPECT_EQ(r.cpu, "Z81");  // no CPU in the answer
  EXPECT_EQ(r.type, "Z15");
  EXPECT_EQ(r.cgminer, "4.1");
  EXPECT_EQ(r.mac, "aa:bb");
  EXPECT_EQ(r.ver, "L1");
  EXPECT_EQ(r.pool2Url, "stratum+tcp://b:2");
  EXPECT_EQ(r.pool1StratumActive, 0);
  EXPECT_EQ(r.pool2StratumActive, 1);
  EXPECT_EQ(r.pool3StratumActive, 0);
  EXPECT_EQ(r.pool2Accepted, "7");
  // Slot 2 carries the active flag, so its address is chosen although slot 1 has one too.
  EXPECT_EQ(resolveActivePoolUrl(r), "stratum+tcp://b:2");
  // The text in the brackets is split into protocol, address, mask and gateway.
  EXPECT_EQ(r.ipProtocol, "DHCP");
  EXPECT_EQ(r.mask, "255.255.255.0");
  EXPECT_EQ(r.gateway, "127.0.3.1");
  EXPECT_EQ(r.execType, "");  // no trigger
  // The worker is the user of the first slot, even though the second slot is the active one.
  EXPECT_EQ(r.worker, "farm1.001");

  // VERSION when LVERSION is empty; neither: the estats value stays; no MODEL: no type.
  r = orvane({"", R"({"VERSION":[{"LVERSION":"","VERSION":"V2"}]})", "", "", "orvane"});
  EXPECT_EQ(r.ver, "V2");
  EXPECT_EQ(r.type, std::nullopt);
  // Three parts: protocol and mask only.
  r = orvane({"", "", "", "IP[DHCP 127.0.3.9 255.0.0.0]", "orvane"});
  EXPECT_EQ(r.ipProtocol, "DHCP");
  EXPECT_EQ(r.mask, "255.0.0.0");
  EXPECT_EQ(r.gateway, std::nullopt);
  EXPECT_EQ(r.worker, std::nullopt);  // no pools answer: no users

  // Malformed answers cost only their own fields.
  r = orvane({"", "{broken", "[1,2]", "no brackets", "orvane"});
  EXPECT_EQ(r.ip, "127.0.3.9");
  EXPECT_EQ(r.cgminer, std::nullopt);
  EXPECT_EQ(r.pool1Url, std::nullopt);
  EXPECT_EQ(r.ipProtocol, std::nullopt);
}

// Each entry of the pools answer fills the fields of its own slot, whatever
// the order of the entries.
TEST_F(PcHomeConversion, OrvanePoolSlots) {
  // The entries come in the order 2, 0, 1. In each number the tens digit is the slot and the units
  // digit the field, 1 for accepted up to 4 for the last share time, so a swapped slot or field
  // shows at once: 32 is the rejected count of the third slot.
  const std::string pools =
      R"({"POOLS":[{"POOL":2,"URL":"u3","Accepted":31,"Rejected":32,"Stale":33,"Last Share Time":34,)"
      R"("Stratum Active":true,"User":"w3"},)"
      R"({"POOL":0,"URL":"u1","Accepted":11,"Rejected":12,"Stale":13,"Last Share Time":14,"User":"w1"},)"
      R"({"POOL":1,"URL":"u2","Accepted":21,"Rejected":22,"Stale":23,"Last Share Time":24,)"
      R"("Stratum Active":false}]})";
  auto r = orvane({"", "", pools, "", "orvane"});
  using Texts = std::vector<MachineLogModel::Text>;
  EXPECT_EQ((Texts{r.pool1Url, r.pool1Accepted, r.pool1Rejected, r.pool1Stale, r.pool1LastShareTime}),
            (Texts{"u1", "11", "12", "13", "14"}));
  EXPECT_EQ((Texts{r.pool2Url, r.pool2Accepted, r.pool2Rejected, r.pool2Stale, r.pool2LastShareTime}),
            (Texts{"u2", "21", "22", "23", "24"}));
  EXPECT_EQ((Texts{r.pool3Url, r.pool3Accepted, r.pool3Rejected, r.pool3Stale, r.pool3LastShareTime}),
            (Texts{"u3", "31", "32", "33", "34"}));
  // A missing flag and a false flag both give 0, so the first two slots look alike.
  EXPECT_EQ((std::vector<MachineLogModel::Integer>{r.pool1StratumActive, r.pool2StratumActive,
                                                   r.pool3StratumActive}),
            (std::vector<MachineLogModel::Integer>{0, 0, 1}));
  EXPECT_EQ(r.worker, "w1");  // the first slot's user, not the first entry's
}

TEST_F(PcHomeConversion, AntminerAnswers) {
  const std::string stats =
      R"({"STATUS":{"STATUS":"S","WHEN":1700000000},"INFO":{"miner_version":"uart_trans.1.3","type":"Antminer S19"},)"
      R"("STATS":[{"elapsed":3600,"ambient_temp":31,"rate_ideal":104000,"rate_5s":"101.5","rate_avg":98765.4,)"
      R"("fan":[6000,0],"chain":[{"sn":"SN-1","temp_chip":[60,72,65]},{"sn":"SN-2","temp_chip":[70]}]}]})";
  auto r = antminer({stats, "", "", "", "antminer"});
  EXPECT_EQ(r.machineType, "antminer");
  EXPECT_EQ(r.status, "S");
  EXPECT_EQ(r.when, "1700000000");
  EXPECT_EQ(r.ver, "uart_trans.1.3");
  EXPECT_EQ(r.type, "Antminer S19");
  // The serial number of the first chain stands for the whole machine.
  EXPECT_EQ(r.dna, "SN-1");
  EXPECT_EQ(r.elapsed, "3600");
  EXPECT_EQ(r.temp, "31");
  // The maximum over the chips of all chains: 60, 72, 65 and 70.
  EXPECT_EQ(r.tmax, "72");
  // The average runs over all four chips and drops the fraction: 267 / 4 is 66.75, which gives 66.
  // Averaging chain by chain would give a higher number, since the second chain has a single chip
  // at 70.
  EXPECT_EQ(r.tavg, "66");
  EXPECT_EQ(r.mtmax, "72");
  EXPECT_EQ(r.fan1, "6000");
  EXPECT_EQ(r.fan2, "0");
  // The answer lists two fans. The slots beyond them are set to an empty text rather than left
  // unset, while a listed fan at 0 keeps its "0".
  EXPECT_EQ(r.fan3, "");
  EXPECT_EQ(r.fan4, "");
  // Divided by 1000 and written with two decimals: 104000 gives 104.00, and 98765.4 gives 98.77
  // for the average below. The 5 second rate is passed on as it came.
  EXPECT_EQ(r.ghsspd, "104.00");
  EXPECT_EQ(r.ghsmm, "101.5");
  EXPECT_EQ(r.ghsavg, "98.77");
  EXPECT_EQ(r.ipProtocol, "");
  EXPECT_TRUE(r.updateAt.has_value());
  EXPECT_EQ(r.systemstatu, "Work: " + r.workState.value_or(""));

  // A chip temperature that is no integer leaves the temperatures unset; a
  // rate that is no number leaves the rates unset; the record stays.
  const std::string odd = R"({"STATS":[{"rate_ideal":"n/a","fan":[1],"chain":[{"temp_chip":[60,"hot"]}]}]})";
  r = antminer({odd, "", "", "", "antminer"});
  EXPECT_EQ(r.tmax, std::nullopt);
  EXPECT_EQ(r.ghsspd, std::nullopt);
  EXPECT_EQ(r.ghsavg, std::nullopt);
  // A chain without a serial number gives an empty text, not an unset field.
  EXPECT_EQ(r.dna, "");
  EXPECT_EQ(r.fan1, "1");

  // A stats answer that is no JSON fails the whole conversion, so a caller has to expect an
  // exception here; the malformed orvane answers above cost single fields.
  EXPECT_ANY_THROW(antminer({"not json", "", "", "", "antminer"}));
}

// The conditions are "1" greater, "2" less, "3" equal and "4" not equal. The last argument is the
// code handed back when the condition holds; otherwise the result is empty, as it is for an
// unknown condition such as "9".
TEST_F(PcHomeConversion, EvaluateCondition) {
  struct Case {
    const char *cond, *value, *threshold, *out;
  } cases[] = {{"1", "45", "40", "2"}, {"1", "40", "40", ""},  {"2", "39", "40", "2"},
               {"2", "40", "40", ""},  {"3", "40", "40", "2"}, {"3", "41", "40", ""},
               {"4", "41", "40", "2"}, {"4", "40", "40", ""},  {"9", "41", "40", ""}};
  for (const auto& k : cases)
    EXPECT_EQ(evaluateCondition(k.cond, k.value, k.threshold, "2"), k.out)
        << k.cond << " " << k.value;
  // The measured value has to be a whole number. Anything else throws instead of counting as "does
  // not hold", so that an unreadable value is not taken for a normal one.
  EXPECT_ANY_THROW(evaluateCondition("1", "45.5", "40", "2"));
  EXPECT_ANY_THROW(evaluateCondition("1", "", "40", "2"));
}

// A trigger entered in Fahrenheit is stored in Celsius with two decimals
// (104.5 °F is 40.28 °C): its threshold still compares, and the records of
// the place keep their codes and worker.
TEST_F(PcHomeConversion, DecimalThresholds) {
  // The threshold is compared with its decimals. Were 40.28 cut to 40, then 40 would count as
  // equal to it and no longer as less. 40.00 does equal 40, and the sign counts too: -3 is greater
  // than -3.5.
  struct Case {
    const char *cond, *value, *threshold, *out;
  } cases[] = {{"1", "41", "40.28", "4"}, {"1", "40", "40.28", ""},  {"2", "40", "40.28", "4"},
               {"3", "40", "40.00", "4"}, {"3", "40", "40.28", ""},  {"4", "40", "40.28", "4"},
               {"1", "-3", "-3.5", "4"},  {"2", "0", "0.01", "4"}};
  for (const auto& k : cases)
    EXPECT_EQ(evaluateCondition(k.cond, k.value, k.threshold, "4"), k.out)
        << k.cond << " " << k.value << " " << k.threshold;
  // A threshold is a plain decimal with a point. Exponents, nan, inf, a decimal comma and
  // surrounding blanks are all refused, though common number parsers accept several of them.
  for (const char* bad : {"", "abc", "40,5", "1e3", "nan", "inf", " 40", "40 "})
    EXPECT_ANY_THROW(evaluateCondition("1", "41", bad, "4")) << bad;

  // The chips are at 41 and 39, so the maximum of 41 exceeds 40.28 and gives the chip code "4".
  triggers = {trigger(placeId, "3", "40.28", "1")};
  const std::string stats = R"({"STATS":[{"chain":[{"sn":"S","temp_chip":[41,39]}]}]})";
  // The keys of this family are lower case, url and user, where the orvane answer has URL and
  // User.
  auto r = antminer({stats, "", R"({"POOLS":[{"url":"u","user":"farm.7"}]})", "", "antminer"});
  EXPECT_EQ(r.execType, "4");
  EXPECT_EQ(r.worker, "farm.7");
}

TEST_F(PcHomeConversion, AlertCodes) {
  // The same address with blanks, without them, and an empty one: trimming and dropping repeats
  // leaves one address to match.
  const auto farm = preset("farm", "farm1.x", {" stratum+tcp://a:1 ", "stratum+tcp://a:1", ""});
  const auto noWorker = preset("open", "", {"stratum+tcp://a:1"});
  // One active pool in slot 1 and a chip maximum of 80 in each record, so that a case varies just
  // the address and the ambient temperature.
  auto rec = [&](const std::string& url, const std::optional<std::string>& temp = std::nullopt) {
    MachineLogModel r;
    r.placeId = placeId;
    r.ip = "127.0.3.9";
    r.pool1Url = url;
    r.pool1StratumActive = 1;
    r.temp = temp;
    r.tmax = "80";
    return r;
  };
  // The user is that of the active slot, compared by the part before the dot: farm1.001 fits the
  // preset's farm1.x, farm2.001 does not. A mismatch gives "1"; with the condition "3" it is the
  // match that gives "3". Codes are joined in trigger order and repeats stay, hence "12" and "22".
  // A preset that is not found raises nothing.
  struct Case {
    const char* name;
    std::vector<TriggerModel> triggers;
    MachineLogModel record;
    std::string user;
    std::string codes;
  } cases[] = {
      {"pool matches",
       {trigger(placeId, "1", "farm", std::nullopt)},
       rec("stratum+tcp://a:1"),
       "farm1.001",
       ""},
      {"worker differs",
       {trigger(placeId, "1", "farm", std::nullopt)},
       rec("stratum+tcp://a:1"),
       "farm2.001",
       "1"},
      {"url differs", {trigger(placeId, "1", "farm", "1")}, rec("stratum+tcp://z:9"), "farm1.001", "1"},
      {"equal, matching", {trigger(placeId, "1", "farm", "3")}, rec("stratum+tcp://a:1"), "farm1.001", "3"},
      {"equal, mismatching", {trigger(placeId, "1", "farm", "3")}, rec("stratum+tcp://z:9"), "farm1.001", ""},
      {"preset without worker",
       {trigger(placeId, "1", "open", std::nullopt)},
       rec("stratum+tcp://a:1"),
       "x",
       ""},
      {"unknown preset", {trigger(placeId, "1", "none", std::nullopt)}, rec("stratum+tcp://z:9"), "x", ""},
      {"ambient above", {trigger(placeId, "2", "40", "1")}, rec("u", "45"), "", "2"},
      {"ambient equal", {trigger(placeId, "2", "40", "1")}, rec("u", "40"), "", ""},
      {"no ambient value", {trigger(placeId, "2", "40", "1")}, rec("u"), "", ""},
      {"chip max", {trigger(placeId, "3", "75", "1")}, rec("u"), "", "4"},
      {"pool then ambient",
       {trigger(placeId, "1", "farm", std::nullopt), trigger(placeId, "2", "40", "1")},
       rec("stratum+tcp://z:9", "45"),
       "",
       "12"},
      {"two ambient",
       {trigger(placeId, "2", "40", "1"), trigger(placeId, "2", "30", "4")},
       rec("u", "45"),
       "",
       "22"},
      {"disabled and foreign",
       {trigger(placeId, "2", "40", "1", false), trigger("other", "2", "40", "1"),
        trigger(placeId, "9", "1", "1")},
       rec("u", "45"),
       "",
       ""},
  };
  for (const auto& k : cases) {
    triggers = k.triggers;
    pools = {farm, noWorker};
    // The user goes into the first slot because that is the one each record marks as active.
    EXPECT_EQ(parseException(k.record, PoolUsers{k.user, std::nullopt, std::nullopt}, rules()), k.codes) << k.name;
  }
  // A comparison that cannot read its numbers fails the whole evaluation, and
  // the conversion then sets neither the codes nor the worker.
  triggers = {trigger(placeId, "2", "40", "1")};
  EXPECT_ANY_THROW(parseException(rec("u", "45.5"), PoolUsers{}, rules()));
  // A trigger without a threshold fails like an unreadable number; it is not skipped.
  triggers = {trigger(placeId, "2", std::nullopt, "1")};
  EXPECT_ANY_THROW(parseException(rec("u", "45"), PoolUsers{}, rules()));
  // The temperature 45.5 reaches the evaluation as text and makes it throw, but the conversion
  // itself returns a record.
  const std::string stats = R"({"STATS":[{"ambient_temp":"45.5","chain":[{"sn":"S"}]}]})";
  triggers = {trigger(placeId, "2", "40", "1")};
  auto r = antminer({stats, "", R"({"POOLS":[]})", "", "antminer"});
  EXPECT_EQ(r.execType, std::nullopt);
  EXPECT_EQ(r.worker, std::nullopt);
}

TEST_F(PcHomeConversion, WorkerAndUrlHelpers) {
  EXPECT_EQ(normalizeWorkerPrefix(std::nullopt), "");
  // Trimmed first, then cut at the dot.
  EXPECT_EQ(normalizeWorkerPrefix("  farm1.001 "), "farm1");
  // Nothing stands before this dot, so the whole text is kept instead of an empty prefix.
  EXPECT_EQ(normalizeWorkerPrefix(".hidden"), ".hidden");
  EXPECT_EQ(normalizeWorkerPrefix("plain"), "plain");
  // Values are trimmed before they are compared, so " a " and "a" count as one, and the first
  // occurrence sets the place.
  EXPECT_EQ(normalizeNonEmptyValues({" a ", std::nullopt, "", "a", "b"}),
            (std::vector<std::string>{"a", "b"}));
  MachineLogModel r;
  r.pool3StratumActive = 1;  // active flag without a URL: no URL, but its user counts
  EXPECT_EQ(resolveActivePoolUrl(r), "");
  EXPECT_EQ(resolveActiveWorker(r, PoolUsers{"u1", "u2", " u3 "}), "u3");
}

}  // namespace
}  // namespace quelt
