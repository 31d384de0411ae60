/*
 * Plays a miner's command port: an accept loop starts one coroutine per connection, which reads a
 * command, records it, works out an answer and sends it in the way the answer mode asks. Answers
 * come from test overrides first and otherwise from builders that mix constant readings with the
 * miner's state, which set commands change. The io thread and the test's thread share options,
 * state and recorded commands under one mutex, with a condition variable for waiting. Changes of
 * the listening socket are posted to the io thread. A search for free loopback addresses gives
 * each fake its own.
 */
#include "support/fake_miner.h"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <nlohmann/json.hpp>

#include "support/fake_miner_impl.h"

namespace quelt::test {

using asio::ip::tcp;

// There is no default label, so a compiler that checks enum switches can point out a mode added
// without a name; "?" is left for values outside the enumerators.
std::string_view answerModeName(AnswerMode mode) {
  switch (mode) {
    case AnswerMode::nulThenClose: return "nulThenClose";
    case AnswerMode::nulStayOpen: return "nulStayOpen";
    case AnswerMode::closeAfter: return "closeAfter";
    case AnswerMode::noNulStayOpen: return "noNulStayOpen";
    case AnswerMode::chunked: return "chunked";
    case AnswerMode::trickle: return "trickle";
    case AnswerMode::silent: return "silent";
    case AnswerMode::closeWithoutData: return "closeWithoutData";
    case AnswerMode::invalidUtf8: return "invalidUtf8";
    case AnswerMode::loneNul: return "loneNul";
    case AnswerMode::refuse: return "refuse";
    case AnswerMode::acceptQueueFull: return "acceptQueueFull";
    case AnswerMode::neverReads: return "neverReads";
  }
  return "?";
}

namespace {

// True for the modes served by an accept loop. setMode uses it to tell whether a change of mode
// needs the socket bound anew.
bool listens(AnswerMode m) { return m != AnswerMode::refuse && m != AnswerMode::acceptQueueFull; }

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

// A stable per-address number, so each fake has its own serial and MAC.
unsigned addressNumber(const std::string& ip) {
  // A polynomial hash in base 131 that wraps on overflow, which is well defined for unsigned. "12"
  // gives 49 * 131 + 50 = 6469. The same address gives the same number in every answer and every
  // run.
  unsigned n = 0;
  for (char c : ip) n = n * 131u + static_cast<unsigned char>(c);
  return n;
}

std::string gatewayOf(const std::string& ip) {
  auto dot = ip.rfind('.');
  return dot == std::string::npos ? ip : ip.substr(0, dot) + ".1";
}

const char* modelOf(FakeFamily f) { return f == FakeFamily::orvaneZ83 ? "Z83" : "Z81"; }

// The text answers end in '|' and carry no NUL: session appends that, or leaves it out, according
// to the answer mode.
std::string orvaneStatus(const char* code, const char* msg) {
  return fmt::format("STATUS=S,When={},Code={},Msg={},Description=cgminer 4.11.1|", nowSeconds(), code, msg);
}

std::string orvaneInfo(const std::string& info) {
  return fmt::format("STATUS=I,When={},Code=118,Msg=ASC 0 set info: {},Description=cgminer 4.11.1|", nowSeconds(),
                     info);
}

std::string orvaneInvalid() {
  return fmt::format("STATUS=E,When={},Code=14,Msg=Invalid command,Description=cgminer 4.11.1|", nowSeconds());
}

// Only the model, DNA, work level shape, LED and soft-off fields vary; the other readings are
// constants a test can compare with. The DNA is the address number in eight hex digits followed by
// its low 16 bits again, so 1a2b3c4d becomes 02011a2b3c4d3c4d. orvaneVersion builds its DNA by the
// same rule, and the two must stay equal for one machine to look like one machine.
std::string orvaneMmBlock(FakeFamily family, const std::string& ip, bool ledOn, bool softOff) {
  const char* model = modelOf(family);
  unsigned n = addressNumber(ip);
  bool z83 = family == FakeFamily::orvaneZ83;
  // The work level appears in two shapes in the field: as a --power-level
  // option inside the ATA options (Z83 here) or as its own token (Z81 here).
  std::string ataopts0 = z83 ? "--avalon10-freq 500:525:550:575 --power-level 2" : "--avalon10-freq 500:525:550:575";
  std::string workLevelToken = z83 ? "" : " WORKLEVEL[3]";
  return fmt::format(
      "Ver[{model}-22121301_4ec6bb0_61407fa] DNA[0201{n:08x}{n2:04x}] MEMFREE[1405212] NETFAIL[0 0 0 0 0 0 0 0] "
      "SYSTEMSTATU[Work: {work}, Hash Board: 3 ] Elapsed[86213] BOOTBY[0x01.00000000] LW[3412889] MH[0 0 0] "
      "DHW[0] HW[12] DH[1.623%] Temp[24] TMax[79] TAvg[71] Fan1[3420] Fan2[3480] Fan3[3450] Fan4[3390] FanR[62%] "
      "Vo[318] PS[0 1209 1256 102 1283 1256 1320] PLL0[1922 2031 3460 2139] PLL1[1790 2145 3401 2216] "
      "PLL2[1880 2077 3488 2107] GHSspd[110234.56] DHspd[1.623%] GHSmm[110508.21] GHSavg[109876.54] WU[1534567.89] "
      "Freq[535.12] Led[{led}] MGHS[36612.19 36702.33 36562.02] MTmax[79 78 77] MTavg[71 70 70] TA[342] "
      "Core[A3201] PING[28] POWS[0] EEPROM[160 160 160] HASHS[0 0 0] POOLS[0] SoftOFF[{soft}] ECHU[0 0 0] "
      "ECMM[0] SF0[500 525 550 575] SF1[500 525 550 575] SF2[500 525 550 575] PVT_T0[ 68  70  71  69] "
      "PVT_T1[ 67  69  70  68] PVT_V0[ 291 290 292 291] PVT_V1[ 290 291 290 292] MW[ 3412889 3411021 3413500] "
      "MW0[3 2 1 0] MW1[2 1 0 3] MW2[0 1 2 3] CRC[0 0 0] FACOPTS0[--factory-opt 1] FACOPTS1[] FACOPTS2[] "
      "ATAOPTS0[{ata0}] ATAOPTS1[] ATAOPTS2[] ADJ[1] BAR[0] COP[0 0 0] MPO[3400] MVL[87] "
      "ATABD0[535 535 535 535] ATABD1[535 535 535 535] ATABD2[535 535 535 535] WORKMODE[1]{wl} CPU[{model}] "
      "LED[{ledv}]",
      fmt::arg("model", model), fmt::arg("n", n), fmt::arg("n2", n & 0xFFFFu),
      fmt::arg("work", softOff ? "In Idle" : "In Work"), fmt::arg("led", ledOn ? 1 : 0),
      fmt::arg("soft", softOff ? 1 : 0), fmt::arg("ata0", ataopts0), fmt::arg("wl", workLevelToken),
      fmt::arg("ledv", ledOn ? (z83 ? 170 : 1) : 0));
}

// The MM block sits inside a comma-separated list yet holds a comma itself, in SYSTEMSTATU[Work:
// In Work, Hash Board: 3 ], so a reader that splits this answer on commas alone cuts the block in
// two.
std::string orvaneEstats(FakeFamily family, const std::string& ip, bool ledOn, bool softOff) {
  return fmt::format(
      "STATUS=S,When={},Code=70,Msg=CGMiner stats,Description=cgminer 4.11.1|STATS=0,ID=AVA100,Elapsed=86213,"
      "Calls=0,Wait=0.000000,Max=0.000000,Min=99999999.000000,MM ID0={},MM Count=1,Smart Speed=1,"
      "Connecter=AUC,AUC VER=AUC-20151208,AUC I2C Speed=400000,AUC I2C XDelay=19200,AUC Sensor=15483,"
      "AUC Temperature=25.76,Connection Overloaded=false,Voltage Level Offset=0,Nonce Mask=29|",
      nowSeconds(), orvaneMmBlock(family, ip, ledOn, softOff));
}

// Gives an array holding one object, the shape of STATUS in the JSON answers of the Orvane
// families. The explicit array() keeps the outer braces from being read as anything else.
nlohmann::ordered_json cgStatus(int code, const char* msg) {
  return nlohmann::ordered_json::array(
      {{{"STATUS", "S"}, {"When", nowSeconds()}, {"Code", code}, {"Msg", msg}, {"Description", "cgminer 4.11.1"}}});
}

std::string orvaneVersion(FakeFamily family, const std::string& ip) {
  unsigned n = addressNumber(ip);
  const char* model = modelOf(family);
  nlohmann::ordered_json v = {
      {"CGMiner", "4.11.1"},
      {"API", "3.7"},
      {"STM8", "20.08.01"},
      {"PROD", fmt::format("Orvane{}", model)},
      {"MODEL", model},
      {"HWTYPE", "MM4v2_X3"},
      {"SWTYPE", "MM314"},
      {"VERSION", "22121301_4ec6bb0_61407fa"},
      {"LOADER", "d0d779de.00"},
      {"DNA", fmt::format("0201{:08x}{:04x}", n, n & 0xFFFFu)},
      {"MAC", fmt::format("b4a2eb{:06x}", n & 0xFFFFFFu)},
      {"UPAPI", "2"},
      {"LVERSION", fmt::format("{}-22121301", model)},
  };
  // The braces around v make VERSION an array of one object; without them it would be a plain
  // object. The STATS entries below use the same form.
  nlohmann::ordered_json a = {{"STATUS", cgStatus(22, "CGMiner versions")}, {"VERSION", {v}}, {"id", 1}};
  return a.dump();
}

// The active pool carries all the shares: a standby pool reports zero accepted, zero rejected and
// no last share time, while the counters that don't depend on shares are alike for both.
nlohmann::ordered_json orvanePool(int index, const std::string& user, bool active) {
  return {
      {"POOL", index},
      {"URL", fmt::format("stratum+tcp://pool{}.example.com:3333", index)},
      {"Status", "Alive"},
      {"Priority", index},
      {"Quota", 1},
      {"Long Poll", "N"},
      {"Getworks", 2011 + index},
      {"Accepted", active ? 4512 : 0},
      {"Rejected", active ? 3 : 0},
      {"Works", 1200345},
      {"Discarded", 8123},
      {"Stale", 0},
      {"Get Failures", 0},
      {"Remote Failures", 0},
      {"User", user},
      {"Last Share Time", active ? nowSeconds() - 4 : 0},
      {"Diff1 Shares", 0},
      {"Proxy Type", ""},
      {"Proxy", ""},
      {"Difficulty Accepted", active ? 295436288.0 : 0.0},
      {"Difficulty Rejected", active ? 196608.0 : 0.0},
      {"Difficulty Stale", 0.0},
      {"Last Share Difficulty", active ? 65536.0 : 0.0},
      {"Work Difficulty", 65536.0},
      {"Has Stratum", true},
      {"Stratum Active", active},
      {"Stratum URL", fmt::format("pool{}.example.com", index)},
      {"Stratum Difficulty", 65536.0},
      {"Has Vmask", true},
      {"Has GBT", false},
      {"Best Share", 1843207712},
      {"Pool Rejected%", active ? 0.0665 : 0.0},
      {"Pool Stale%", 0.0},
      {"Bad Work", 12},
      {"Current Block Height", 871234},
      {"Current Block Version", 536870912},
  };
}

std::string orvanePools(const std::string& ip) {
  auto last = ip.substr(ip.rfind('.') + 1);
  nlohmann::ordered_json pools = nlohmann::ordered_json::array(
      {orvanePool(0, "site." + last, true), orvanePool(1, "site." + last + "b", false),
       orvanePool(2, "site." + last + "c", false)});
  nlohmann::ordered_json a = {{"STATUS", cgStatus(7, "3 Pool(s)")}, {"POOLS", pools}, {"id", 1}};
  return a.dump();
}

// Uses the same MM block as the text form, so both ways of asking report the same LED and soft-off
// state.
std::string orvaneJsonStats(FakeFamily family, const std::string& ip, bool ledOn, bool softOff) {
  nlohmann::ordered_json s = {{"STATS", 0},
                              {"ID", "AVA100"},
                              {"Elapsed", 86213},
                              {"MM ID0", orvaneMmBlock(family, ip, ledOn, softOff)},
                              {"MM Count", 1}};
  nlohmann::ordered_json a = {{"STATUS", cgStatus(70, "CGMiner stats")}, {"STATS", {s}}, {"id", 1}};
  return a.dump();
}

// Here STATUS is a single object with an upper-case WHEN, unlike the array with "When" from
// cgStatus. antminerInvalid uses the array form, so a reader of Antminer answers meets both.
nlohmann::ordered_json antStatus(const char* msg) {
  return {{"STATUS", "S"}, {"WHEN", nowSeconds()}, {"Msg", msg}, {"api_version", "1.0.0"}};
}
nlohmann::ordered_json antInfo() {
  return {{"miner_version", "49.0.1.3"}, {"CompileTime", "Wed Mar 20 10:11:41 CST 2024"}, {"type", "Antminer S19j Pro"}};
}

// Three boards with fixed but different chip temperatures, the highest being 72 on board 0. The
// serial is the low 28 bits of the address number in seven hex digits plus the board index, so
// boards of one machine differ in the last digit only. Soft-off shows as miner-mode 1.
std::string antminerStats(const std::string& ip, bool softOff) {
  unsigned n = addressNumber(ip);
  auto chain = [&](int index, std::vector<int> temps) {
    return nlohmann::ordered_json{{"index", index},
                                  {"freq_avg", 525},
                                  {"rate_ideal", 33333.33},
                                  {"rate_real", 33401.12},
                                  {"asic_num", 126},
                                  {"temp_pic", {52, 53, 55, 54}},
                                  {"temp_pcb", {48, 49, 53, 52}},
                                  {"temp_chip", temps},
                                  {"hw", 0},
                                  {"eeprom_loaded", true},
                                  {"sn", fmt::format("JYZZF{:07X}{}", n & 0xFFFFFFFu, index)},
                                  {"hwp", 0.0}};
  };
  nlohmann::ordered_json s = {
      {"elapsed", 86213},
      {"rate_5s", 100234.56},
      {"rate_30m", 99988.12},
      {"rate_avg", 99876.54},
      {"rate_ideal", 100000.0},
      {"rate_unit", "GH/s"},
      {"chain_num", 3},
      {"fan_num", 4},
      {"fan", {5400, 5460, 5400, 5430}},
      {"hwp_total", 0.0},
      {"ambient_temp", 24},
      {"miner-mode", softOff ? 1 : 0},
      {"freq-level", 100},
      {"chain", {chain(0, {60, 72, 65, 64}), chain(1, {70, 69, 68, 67}), chain(2, {66, 67, 65, 64})}},
  };
  nlohmann::ordered_json a = {{"STATUS", antStatus("stats")}, {"INFO", antInfo()}, {"STATS", {s}}};
  return a.dump();
}

std::string antminerPools(const std::string& ip) {
  auto last = ip.substr(ip.rfind('.') + 1);
  auto pool = [&](int index, bool active) {
    return nlohmann::ordered_json{
        {"index", index},
        {"url", fmt::format("stratum+tcp://ant{}.example.com:700", index)},
        {"user", fmt::format("ant.{}{}", last, index == 0 ? "" : std::string(1, static_cast<char>('a' + index)))},
        {"status", "Alive"},
        {"priority", index},
        {"getworks", 3101},
        {"accepted", active ? 12345 : 0},
        {"rejected", active ? 7 : 0},
        {"discarded", 40211},
        {"stale", active ? 1 : 0},
        {"diff", "65.5K"},
        {"diff1", 0},
        {"diffa", active ? 809500672.0 : 0.0},
        {"diffr", active ? 458752.0 : 0.0},
        {"diffs", 0.0},
        {"lsdiff", 65536.0},
        {"lstime", active ? "0:00:04" : "0"}};
  };
  nlohmann::ordered_json a = {
      {"STATUS", antStatus("pools")}, {"INFO", antInfo()}, {"POOLS", {pool(0, true), pool(1, false), pool(2, false)}}};
  return a.dump();
}

std::string antminerInvalid() {
  nlohmann::ordered_json a = {{"STATUS",
                               {{{"STATUS", "E"},
                                 {"When", nowSeconds()},
                                 {"Code", 14},
                                 {"Msg", "Invalid command"},
                                 {"Description", "cgminer 1.0.0"}}}},
                              {"id", 1}};
  return a.dump();
}

// Keeps empty fields: "a,,b" gives three parts, and an empty text gives one empty part. The result
// is therefore never empty, which answerFor relies on when it takes parts[0] unchecked.
std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Builds the answer without a running miner, with soft-off taken as false. For an Antminer it is
// the "Invalid command" answer, as a plain-text estats would get there.
std::string FakeMiner::estatsAnswer(FakeFamily family, const std::string& ip, bool ledOn) {
  if (family == FakeFamily::antminer) return antminerInvalid();
  return orvaneEstats(family, ip, ledOn, false);
}

// ---------------------------------------------------------------------------
// Answers

bool FakeMiner::Impl::isSilenced(const std::string& command) const {
  // A prefix test over the list, so an empty prefix would silence every command. It takes no lock
  // itself: the caller must hold m, as session does.
  for (const auto& p : silenced)
    if (command.rfind(p, 0) == 0) return true;
  return false;
}

std::string FakeMiner::Impl::answerFor(const std::string& command) {
  // The order decides who wins: rejected prefixes, then fixed answers for the exact command, then
  // the responder, then the built-in answers. The lock is kept to the end because the set commands
  // below write to st.
  std::unique_lock lock(m);
  for (const auto& p : rejected)
    if (command.rfind(p, 0) == 0) return opt.family == FakeFamily::antminer ? antminerInvalid() : orvaneInvalid();
  if (auto it = fixed.find(command); it != fixed.end()) return it->second;
  if (responder) {
    // The responder is copied and called without the lock, so that it can use the miner's own
    // methods, which take m too. If it gives nothing the built-in answers follow, and the family
    // is read only after the lock is back because it may have changed meanwhile.
    auto r = responder;
    lock.unlock();
    if (auto a = r(command)) return *a;
    lock.lock();
  }
  const FakeFamily family = opt.family;
  const bool orvane = family != FakeFamily::antminer;
  // Filled in on first use and then kept, so a gateway set by a test or by an "ip,s" command is
  // not overwritten.
  if (st.gateway.empty()) st.gateway = gatewayOf(ip);

  // JSON commands.
  if (!command.empty() && command.front() == '{') {
    // With exceptions off, malformed JSON yields a discarded value, which is not an object. cmd
    // then stays empty and the command ends as invalid. The is_string test is needed because get
    // would throw on another type.
    auto j = nlohmann::json::parse(command, nullptr, false);
    std::string cmd = j.is_object() && j.contains("command") && j["command"].is_string()
                          ? j["command"].get<std::string>()
                          : std::string();
    bool newApi = j.is_object() && j.value("new_api", false);
    if (orvane) {
      if (cmd == "version") return orvaneVersion(family, ip);
      if (cmd == "pools") return orvanePools(ip);
      if (cmd == "stats" || cmd == "estats") return orvaneJsonStats(family, ip, st.ledOn, st.softOff);
      return orvaneInvalid();
    }
    if (cmd == "stats") return antminerStats(ip, st.softOff);
    if (cmd == "pools") return antminerPools(ip);
    (void)newApi;
    return antminerInvalid();
  }

  if (!orvane) return antminerInvalid();
  if (command == "estats") return orvaneEstats(family, ip, st.ledOn, st.softOff);
  const bool z83 = family == FakeFamily::orvaneZ83;
  // A pool setting: "<user>,<password>,<slot>,<url>,<worker>,<worker password>".
  auto setPool = [&](const std::string& fields) {
    // All six fields must be there, and the slot must be one digit from 0 to 2. Its length is
    // tested before its first character is read, as the field may be empty. "u,p,1,url,w,x" stores
    // url, w and x in slot 1; the first two fields are counted but not kept.
    auto f = splitCommas(fields);
    if (f.size() != 6 || f[2].size() != 1 || f[2][0] < '0' || f[2][0] > '2') return orvaneInvalid();
    st.pools[static_cast<std::size_t>(f[2][0] - '0')] = FakePool{f[3], f[4], f[5]};
    return orvaneStatus("119", "ASC 0 set OK");
  };
  // The Z83 controller takes only its own pool form.
  if (command.rfind("setpool|", 0) == 0) return z83 ? setPool(command.substr(8)) : orvaneInvalid();
  // Must come before the general "ascset|0," branch, whose last line would acknowledge a pool
  // setting without storing it. 17 is the length of the prefix.
  if (command.rfind("ascset|0,setpool,", 0) == 0) return z83 ? orvaneInvalid() : setPool(command.substr(17));
  if (command.rfind("ascset|0,", 0) == 0) {
    auto parts = splitCommas(command.substr(9));
    const std::string& what = parts[0];
    if (what == "reboot") {
      ++st.rebootCount;
      return orvaneStatus("119", "ASC 0 set OK");
    }
    if (what == "dns" && parts.size() >= 3) {
      st.dns = parts[1] + "," + parts[2];
      return orvaneStatus("119", "ASC 0 set OK");
    }
    // Work mode and level: "workmode,<n>" and "power-level-set,<code>" on a
    // Z81, "workmode,set,<n>" and "worklevel,set,<n>" on a Z83.
    if (what == "workmode" && parts.size() >= 2) {
      // Passes only when the form fits the family. On a Z81, "workmode,1" has no "set" and passes,
      // while "workmode,set,1" is refused; on a Z83 it is the other way round, and a value must
      // follow "set".
      if (z83 != (parts[1] == "set") || (z83 && parts.size() < 3)) return orvaneInvalid();
      st.workMode = z83 ? parts[2] : parts[1];
      return orvaneStatus("119", "ASC 0 set OK");
    }
    if (what == "worklevel" && parts.size() >= 3 && parts[1] == "set") {
      if (!z83) return orvaneInvalid();
      st.workLevel = parts[2];
      return orvaneStatus("119", "ASC 0 set OK");
    }
    if (what == "power-level-set" && parts.size() >= 2) {
      if (z83) return orvaneInvalid();
      st.workLevel = parts[1];
      return orvaneStatus("119", "ASC 0 set OK");
    }
    if (what == "led" && parts.size() >= 2) {
      if (parts[1] == "0-1") {
        st.ledOn = true;
        return orvaneStatus("119", "ASC 0 set OK");
      }
      if (parts[1] == "0-0") {
        st.ledOn = false;
        return orvaneStatus("119", "ASC 0 set OK");
      }
      // Any other value is the LED query.
      int lit = family == FakeFamily::orvaneZ83 ? 170 : 1;
      return orvaneInfo(fmt::format("LED[{}]", st.ledOn ? lit : 0));
    }
    if (what == "ip") {
      // A bare "ip" is the query. It reports the address the fake is bound to, not staticAddress:
      // a static setting is only recorded for the test to read, and the miner goes on listening
      // where it was.
      if (parts.size() == 1) return orvaneInfo(fmt::format("IP[{} {} {} {}]", st.ipProtocol, ip, st.mask, st.gateway));
      if (parts[1] == "d") {
        st.ipProtocol = "DHCP";
        return orvaneStatus("119", "ASC 0 set OK");
      }
      if (parts[1] == "s" && parts.size() >= 5) {
        st.ipProtocol = "Static";
        st.staticAddress = parts[2];
        st.mask = parts[3];
        st.gateway = parts[4];
        return orvaneStatus("119", "ASC 0 set OK");
      }
      return orvaneInvalid();
    }
    if (what == "softoff") {
      st.softOff = true;
      return orvaneStatus("119", "ASC 0 set OK");
    }
    if (what == "softon") {
      st.softOff = false;
      return orvaneStatus("119", "ASC 0 set OK");
    }
    // The rest under "ascset|0," is acknowledged with no change of state. That includes known
    // names with too few fields, such as "dns" with one server.
    return orvaneStatus("119", "ASC 0 set OK");
  }
  return orvaneInvalid();
}

// ---------------------------------------------------------------------------
// Binding

void FakeMiner::Impl::unbind() {
  // Run on the miner's io thread. Closing the acceptor aborts the pending accept, which ends
  // acceptLoop; sessions already accepted own their sockets and carry on. Closing the fillers
  // frees the place they held in a full queue.
  std::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  acceptor.reset();
  if (holder) holder->close(ignored);
  holder.reset();
  for (auto& f : fillers) f->close(ignored);
  fillers.clear();
}

namespace {
asio::awaitable<void> session(std::shared_ptr<FakeMiner::Impl> self, tcp::socket sock);

asio::awaitable<void> acceptLoop(std::shared_ptr<FakeMiner::Impl> self, tcp::acceptor* acceptor) {
  for (;;) {
    std::error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The abort is tested first because unbind destroys the acceptor right after closing it. By
      // the time the loop resumes, the pointer may no longer be valid, so it is not followed in
      // that case.
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      continue;  // e.g. out of descriptors for a moment
    }
    // Detached, so the loop can accept the next connection while this one is served. The session
    // holds its own reference to the miner.
    asio::co_spawn(self->io, session(self, std::move(sock)), asio::detached);
  }
}
}  // namespace

void FakeMiner::Impl::bindFor(AnswerMode mode) {
  // The old sockets must go first, or the address would still be taken by this same miner. The
  // calls below throw on failure, and the posted callers hand the exception over through a
  // promise.
  unbind();
  tcp::endpoint ep(asio::ip::make_address(ip), static_cast<unsigned short>(port));
  if (mode == AnswerMode::refuse) {
    // Bound but not listening: the kernel answers a connect with a reset, and
    // the address stays ours so no other fake can take it.
    holder.emplace(io);
    holder->open(ep.protocol());
    holder->bind(ep);
    return;
  }
  acceptor.emplace(io);
  acceptor->open(ep.protocol());
  // Lets the port be bound again while connections of an earlier listener are still winding down,
  // as after a change from refuse back to an answering mode.
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(ep);
  if (mode == AnswerMode::acceptQueueFull) {
    // A queue of length 0 holds one finished handshake; once that is taken
    // by a filler, the kernel drops further SYNs and a connect times out.
    acceptor->listen(0);
    for (int i = 0; i < 3; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      s->open(ep.protocol());
      // Without this the connects that find the queue full would block the io thread. In progress
      // is the expected result here, so what connect returns is dropped. The sockets are kept in
      // fillers because closing them would give the place up.
      s->native_non_blocking(true);
      // Started and left in progress (asio's connect would wait for it).
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<unsigned short>(port));
      sa.sin_addr.s_addr = htonl(ep.address().to_v4().to_uint());
      (void)::connect(s->native_handle(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(std::move(s));
    }
    // Let the fillers' handshakes land before anyone else connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // No accept loop is started, since accepting would empty the queue.
    return;
  }
  acceptor->listen(asio::socket_base::max_listen_connections);
  // shared_from_this keeps the miner alive as long as the loop runs; unbind ends the loop and so
  // releases it.
  asio::co_spawn(io, acceptLoop(shared_from_this(), &*acceptor), asio::detached);
}

namespace {

// Counts a connection down however its session ends: by return, by exception or when the suspended
// coroutine is destroyed with its context. The matching count up is made in session. The notify
// wakes waiters on cv, who test their condition again.
struct OpenGuard {
  std::atomic<std::size_t>& n;
  const FakeMiner::Impl& impl;
  ~OpenGuard() {
    --n;
    std::lock_guard lock(impl.m);
    impl.cv.notify_all();
  }
};

// Zero or negative returns without suspending. A cancelled wait ends early and quietly, since the
// error goes into ec instead of being thrown.
asio::awaitable<void> waitFor(asio::steady_timer& t, std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  t.expires_after(d);
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Keeps reading (and dropping) until the peer closes.
asio::awaitable<void> drainUntilClosed(tcp::socket& sock) {
  char buf[1024];
  std::error_code ec;
  for (;;) {
    // The pending read is what notices the peer leaving. Without it an idle session would not see
    // the close, and its connection would go on counting as open.
    co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// The bytes are not copied, so they must live until the write has finished; a temporary passed
// within the awaited expression does. False means the write failed, as when the peer has gone, and
// callers then stop sending.
asio::awaitable<bool> writeAll(tcp::socket& sock, const std::string& bytes) {
  std::error_code ec;
  co_await asio::async_write(sock, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Serves one command per connection. self is taken by value so that the miner outlives the
// coroutine, and guard is declared after it so that it is destroyed while the miner still exists.
asio::awaitable<void> session(std::shared_ptr<FakeMiner::Impl> self, tcp::socket sock) {
  ++self->accepted;
  ++self->open;
  OpenGuard guard{self->open, *self};
  asio::steady_timer timer(self->io);

  // The command: what the first read brings, plus whatever is already queued.
  std::string command;
  char buf[64 * 1024];
  std::error_code ec;
  bool readsNothing;
  {
    std::lock_guard lock(self->m);
    readsNothing = self->opt.mode == AnswerMode::neverReads;
  }
  if (readsNothing) {
    // Held until the fleet ends; what the peer sends stays in the buffers.
    co_await waitFor(timer, std::chrono::minutes(10));
    co_return;
  }
  std::size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
  // A peer that leaves without sending anything counts as accepted but leaves no entry in the
  // commands.
  if (ec) co_return;
  command.append(buf, n);
  while (sock.available(ec) > 0 && !ec) {
    n = sock.read_some(asio::buffer(buf), ec);
    if (ec) break;
    command.append(buf, n);
  }
  // A firmware chunk is a few kilobytes and may come in several reads: its
  // header tells how long it is.
  if (FakeZ81Receiver::isChunkCommand(command)) {
    // No length yet means the header is still incomplete, so reading goes on. If the peer closes
    // early, the short command is still recorded and passed to the receiver.
    for (;;) {
      auto want = FakeZ81Receiver::chunkCommandLength(command);
      if (want && command.size() >= *want) break;
      n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      command.append(buf, n);
    }
  }

  FakeMinerOptions opt;
  {
    std::lock_guard lock(self->m);
    // Recorded before the delay and the answer, so waitForCommands can return while the peer is
    // still waiting. opt is a copy: later setter calls leave this connection's mode and timing
    // alone, and silencing changes only this one answer.
    self->cmds.push_back(command);
    opt = self->opt;
    if (self->isSilenced(command)) opt.mode = AnswerMode::silent;
  }
  self->cv.notify_all();

  co_await waitFor(timer, opt.delay);
  std::string answer;
  // The answer is worked out in the silent modes too, so a command that gets no reply still takes
  // effect on the state. It happens after the delay and thus reflects changes made during it.
  if (FakeZ81Receiver::isChunkCommand(command)) {
    std::optional<std::string> reply;
    {
      std::lock_guard lock(self->m);
      // The receiver does no locking of its own, hence the call under m.
      reply = self->z81.accept(command, self->upgrade);
    }
    if (!reply) {
      co_await drainUntilClosed(sock);
      co_return;
    }
    answer = std::move(*reply);
  } else {
    answer = self->answerFor(command);
  }

  switch (opt.mode) {
    case AnswerMode::nulThenClose:
      co_await writeAll(sock, answer + '\0');
      break;
    case AnswerMode::nulStayOpen:
      if (co_await writeAll(sock, answer + '\0')) co_await drainUntilClosed(sock);
      break;
    case AnswerMode::closeAfter:
      co_await writeAll(sock, answer);
      break;
    case AnswerMode::noNulStayOpen:
      if (co_await writeAll(sock, answer)) co_await drainUntilClosed(sock);
      break;
    case AnswerMode::chunked: {
      std::string all = answer + '\0';
      // At least one piece, which avoids dividing by zero, and the size is rounded up. 10 bytes in
      // 4 chunks go out as 3, 3, 3 and 1; in 6 chunks the size is 2 and only 5 pieces are sent.
      // The NUL makes all at least one byte long, so size is never 0 and the loop advances.
      std::size_t pieces = static_cast<std::size_t>(std::max(1, opt.chunks));
      std::size_t size = (all.size() + pieces - 1) / pieces;
      for (std::size_t off = 0; off < all.size(); off += size) {
        if (off > 0) co_await waitFor(timer, opt.chunkGap);
        if (!co_await writeAll(sock, all.substr(off, size))) co_return;
      }
      co_await drainUntilClosed(sock);
      break;
    }
    case AnswerMode::trickle: {
      // An empty answer would make the modulo below divide by zero. The answer repeats without a
      // NUL between rounds: "abc" at 2 bytes a time goes out as "ab", "ca", "bc". It ends after 60
      // seconds or when a write fails.
      if (answer.empty()) answer = "x";
      std::size_t off = 0;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < end) {
        std::string piece;
        for (std::size_t i = 0; i < std::max<std::size_t>(1, opt.trickleBytes); ++i)
          piece.push_back(answer[(off++) % answer.size()]);
        if (!co_await writeAll(sock, piece)) co_return;
        co_await waitFor(timer, opt.trickleEvery);
      }
      break;
    }
    case AnswerMode::silent:
      co_await drainUntilClosed(sock);
      break;
    case AnswerMode::closeWithoutData:
      break;
    case AnswerMode::invalidUtf8:
      // C3 opens a two-byte sequence that 28 cannot continue, and FF and FE never occur in UTF-8.
      // The spaces after the escapes matter: a hex escape takes every hex digit that follows, so
      // "\x28bad" would be read as one character.
      co_await writeAll(sock, std::string("STATUS=S,Msg=\xC3\x28 bad \xFF\xFE bytes|") + '\0');
      break;
    case AnswerMode::loneNul:
      if (co_await writeAll(sock, std::string(1, '\0'))) co_await drainUntilClosed(sock);
      break;
    // Reached only if the mode was changed after this connection was accepted; it is then closed
    // without an answer.
    case AnswerMode::refuse:
    case AnswerMode::acceptQueueFull:
    case AnswerMode::neverReads:
      break;
  }
  std::error_code ignored;
  sock.close(ignored);
}

}  // namespace

// ---------------------------------------------------------------------------
// FakeMiner

FakeMiner::FakeMiner(std::shared_ptr<Impl> impl) : _impl(std::move(impl)), _ip(_impl->ip), _port(_impl->port) {}

FakeMiner::~FakeMiner() = default;

// The getters and setters lock because tests call them while the io thread is serving connections.
FakeFamily FakeMiner::family() const {
  std::lock_guard lock(_impl->m);
  return _impl->opt.family;
}
AnswerMode FakeMiner::mode() const {
  std::lock_guard lock(_impl->m);
  return _impl->opt.mode;
}

// Returns a copy, so the caller can walk it while further commands arrive.
std::vector<std::string> FakeMiner::commands() const {
  std::lock_guard lock(_impl->m);
  return _impl->cmds;
}
std::size_t FakeMiner::commandCount() const {
  std::lock_guard lock(_impl->m);
  return _impl->cmds.size();
}
void FakeMiner::clearCommands() {
  std::lock_guard lock(_impl->m);
  _impl->cmds.clear();
}
// Counts what was recorded since the last clearCommands, and returns at once if that is enough
// already. False means the limit passed first.
bool FakeMiner::waitForCommands(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(_impl->m);
  return _impl->cv.wait_for(lock, limit, [&] { return _impl->cmds.size() >= n; });
}

// The two counters are atomic and read without the lock, so they can run ahead of the recorded
// commands: a connection counts before its command has been read.
std::size_t FakeMiner::connectionsAccepted() const { return _impl->accepted.load(); }
std::size_t FakeMiner::openConnections() const { return _impl->open.load(); }

void FakeMiner::setMode(AnswerMode mode) {
  AnswerMode old;
  {
    std::lock_guard lock(_impl->m);
    old = _impl->opt.mode;
    _impl->opt.mode = mode;
  }
  // A change between two answering modes needs no rebind, since each session reads the mode for
  // itself. Going to or from refuse or acceptQueueFull does, and only the command port is bound
  // anew.
  bool rebind = old != mode && (!listens(old) || !listens(mode));
  if (!rebind) return;
  std::promise<void> done;
  auto impl = _impl;
  // Posted because the acceptor belongs to the io thread. When a rebind is needed, setMode must
  // not be called from that thread, for instance by a responder, as it would wait for work that
  // only it can run.
  asio::post(impl->io, [impl, mode, &done] {
    try {
      impl->bindFor(mode);
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // Waits for the rebind and rethrows its failure; the new mode stays stored in that case.
  done.get_future().get();
}
void FakeMiner::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(_impl->m);
  _impl->opt.delay = delay;
}
void FakeMiner::setFamily(FakeFamily family) {
  std::lock_guard lock(_impl->m);
  _impl->opt.family = family;
}
// Fewer than one chunk is treated as one when the answer is sent.
void FakeMiner::setChunking(int chunks, std::chrono::milliseconds gap) {
  std::lock_guard lock(_impl->m);
  _impl->opt.chunks = chunks;
  _impl->opt.chunkGap = gap;
}
void FakeMiner::setTrickle(std::size_t bytes, std::chrono::milliseconds every) {
  std::lock_guard lock(_impl->m);
  _impl->opt.trickleBytes = bytes;
  _impl->opt.trickleEvery = every;
}
// Matches the whole command, not a prefix, and replaces an earlier answer for it. The text needs
// no NUL of its own, since the mode adds it.
void FakeMiner::setAnswer(const std::string& command, std::string answer) {
  std::lock_guard lock(_impl->m);
  _impl->fixed[command] = std::move(answer);
}
// Runs on the io thread for commands from the network, so a slow one holds up the other miners
// served there. An empty responder brings the built-in answers back.
void FakeMiner::setResponder(Responder responder) {
  std::lock_guard lock(_impl->m);
  _impl->responder = std::move(responder);
}
FakeMinerState FakeMiner::state() const {
  std::lock_guard lock(_impl->m);
  return _impl->st;
}
// Replaces the whole state, counters included. To change one field, start from a copy given by
// state().
void FakeMiner::setState(const FakeMinerState& state) {
  std::lock_guard lock(_impl->m);
  _impl->st = state;
}
// Takes the same path as a command from the network and can change the state, but records nothing
// and ignores the answer mode.
std::string FakeMiner::answerFor(const std::string& command) { return _impl->answerFor(command); }
// Read anew for each chunk, so it can be changed in the middle of an upgrade.
void FakeMiner::setUpgradeBehaviour(const FakeUpgradeOptions& options) {
  std::lock_guard lock(_impl->m);
  _impl->upgrade = options;
}
FakeUpgradeImage FakeMiner::upgradeImage() const {
  std::lock_guard lock(_impl->m);
  return _impl->z81.image();
}
// Prefixes add up. A rejected command is still recorded but does not change the state, whereas one
// matched by silenceCommand is carried out and merely not answered.
void FakeMiner::rejectCommand(const std::string& prefix) {
  std::lock_guard lock(_impl->m);
  _impl->rejected.push_back(prefix);
}
void FakeMiner::silenceCommand(const std::string& prefix) {
  std::lock_guard lock(_impl->m);
  _impl->silenced.push_back(prefix);
}

// ---------------------------------------------------------------------------
// Addresses

std::string FakeAddressAllocator::next(int port) {
  // Shared by all fleets of the process, so an address is not handed out again while the cursor
  // moves on.
  static std::mutex m;
  static unsigned cursor = 0;
  std::lock_guard lock(m);
  // Blocks run from 16 to 215 and are picked by process id, which keeps test processes running
  // side by side mostly apart: id 12345 gives 16 + 145 = 161.
  const unsigned block = 16u + static_cast<unsigned>(::getpid()) % 200u;
  asio::io_context io;
  // Walk the other blocks too, should this process's block be full.
  for (unsigned tries = 0; tries < 200u * 254u * 254u; ++tries) {
    unsigned i = cursor++;
    // One block holds 254 * 254 = 64516 addresses before the next is tried, wrapping from 215 to
    // 16. x and y stay within 1 to 254: i = 253 ends in .1.254 and i = 254 in .2.1.
    unsigned b = (block - 16u + i / (254u * 254u)) % 200u + 16u;
    unsigned x = (i / 254u) % 254u + 1u;
    unsigned y = i % 254u + 1u;
    std::string ip = fmt::format("127.{}.{}.{}", b, x, y);
    tcp::socket probe(io);
    std::error_code ec;
    probe.open(tcp::v4(), ec);
    if (ec) continue;
    // The address is free if this port can be bound on it. The probe closes on return so that the
    // miner can bind, which leaves the short gap that FakeFleet::add covers by retrying.
    probe.bind(tcp::endpoint(asio::ip::make_address(ip), static_cast<unsigned short>(port)), ec);
    if (!ec) return ip;
  }
  throw std::runtime_error("no free loopback address left for a fake machine");
}

}  // namespace quelt::test
