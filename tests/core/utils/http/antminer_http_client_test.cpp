/*
 * Drives the Antminer web client against fake miners: digest login, the calls behind each
 * operation, how success is judged, and the readers that turn command texts into HTTP arguments. A
 * request goes out bare first, and a digest challenge is answered once with credentials, so an
 * operation on a protected miner shows up as pairs of requests. The client keeps a nonce count
 * across operations, while the fake miner records what arrived and what it changed; the tests
 * compare both sides.
 */
#include "core/utils/http/antminer_http_client.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/fake_fleet.h"
#include "support/io_run.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kWebPort = 8080;

// The miner belongs to the fleet, so the fleet must outlive the reference. Tests hold on to
// earlier miners while adding more.
FakeMiner& antminer(FakeFleet& fleet, FakeChallenge challenge = FakeChallenge::digestQopAuth) {
  FakeMinerOptions o;
  o.family = FakeFamily::antminer;
  o.httpPort = kWebPort;
  auto& m = fleet.add(o);
  m.setChallenge(challenge);
  return m;
}

// The login defaults to root/root. A nullopt user or password stands for "not configured", which
// is different from an empty string; the fallback account is empty unless a test supplies one.
AntminerHttpClient clientOf(const FakeMiner& m, std::optional<std::string> user = "root",
                            std::optional<std::string> password = "root", DeviceAccount fallback = {}) {
  return AntminerHttpClient(m.ip(), std::move(user), std::move(password), std::move(fallback), m.httpPort());
}

// Keeps requests that carried credentials, accepted or not, in order of arrival. This leaves out
// the bare first sends, which would otherwise sit between the ones being compared.
std::vector<FakeHttpRequest> authorizedOnes(const FakeMiner& m) {
  std::vector<FakeHttpRequest> out;
  for (auto& r : m.httpRequests())
    if (r.hasAuthorization) out.push_back(r);
  return out;
}

}  // namespace

// The example exchange of RFC 2617, section 3.5.
TEST(AntminerDigest, HeaderAndResponseFollowTheRfc) {
  // The cnonce is passed in so that the hash is repeatable. The server offers "auth,auth-int" and
  // the header picks auth.
  AntminerHttpClient::Challenge challenge{{"realm", "testrealm@host.com"},
                                          {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
                                          {"qop", "auth,auth-int"},
                                          {"opaque", "5ccc069c403ebaf9f0171e9517f40e41"},
                                          {"algorithm", "MD5"}};
  EXPECT_EQ(AntminerHttpClient::_buildDigestAuthorization(challenge, "GET", "/dir/index.html", "Mufasa",
                                                          "Circle Of Life", 1, "0a4f113b"),
            R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
            R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", qop=auth, nc=00000001, )"
            R"(cnonce="0a4f113b")");
  // Without qop the header has no qop, nc or cnonce part, and the hash leaves them out too, so the
  // count 7 given here does not show anywhere.
  challenge.erase("qop");
  EXPECT_EQ(AntminerHttpClient::_buildDigestAuthorization(challenge, "GET", "/dir/index.html", "Mufasa",
                                                          "Circle Of Life", 7, "0a4f113b"),
            R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
            R"(uri="/dir/index.html", response="670fd8c2df070c60b045671b8b24ff02")");
}

TEST(AntminerDigest, ChallengeParsing) {
  using C = AntminerHttpClient::Challenge;
  struct Case {
    std::optional<std::string> header;
    C expected;
  };
  // The scheme is matched without regard to case but must be followed by a space. Commas inside
  // quotes don't split a value, a repeated name keeps its last value, blanks around a value are
  // trimmed even inside quotes, and an empty value is kept. Other schemes give an empty map, the
  // same as a missing header.
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {R"(Basic realm="antMiner")", {}},
      {"Digest", {}},
      {"Digestrealm=x", {}},
      {R"(  DIGEST realm="r", nonce="n")", {{"realm", "r"}, {"nonce", "n"}}},
      {"Digest realm= r , nonce=abc , qop=auth", {{"realm", "r"}, {"nonce", "abc"}, {"qop", "auth"}}},
      {R"(Digest qop="auth,auth-int", nonce="a", nonce="b", opaque=)",
       {{"qop", "auth,auth-int"}, {"nonce", "b"}, {"opaque", ""}}},
      {R"(Digest realm=" spaced ")", {{"realm", "spaced"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AntminerHttpClient::_parseWwwAuthenticate(c.header), c.expected) << c.header.value_or("(none)");
}

// The text is 32 hex digits, that is 16 bytes, and two calls must not agree.
TEST(AntminerDigest, CnonceIsFreshSecureHex) {
  auto a = AntminerHttpClient::_randomCnonce();
  auto b = AntminerHttpClient::_randomCnonce();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

TEST(AntminerHttpClient, EveryChallengeTheMachinesSend) {
  struct Case {
    FakeChallenge challenge;
    bool rebooted;
    std::size_t sends;
    bool qop;
  };
  // Basic and missing challenges end after one send, because there is no digest challenge to
  // answer. With no login required, the first bare send already succeeds.
  const Case cases[] = {
      {FakeChallenge::digestQopAuth, true, 2, true},       {FakeChallenge::digestQopAuthAuthInt, true, 2, true},
      {FakeChallenge::digestNoQop, true, 2, false},        {FakeChallenge::digestCapitalScheme, true, 2, true},
      {FakeChallenge::digestUnquoted, true, 2, true},      {FakeChallenge::basic, false, 1, false},
      {FakeChallenge::noHeader, false, 1, false},          {FakeChallenge::none, true, 1, false},
  };
  FakeFleet fleet;
  // The optional group holds the qop, nc and cnonce parts together, so match[1] tells whether the
  // client used qop; a header with just some of them fails the whole match.
  const std::regex header(
      R"re(Digest username="root", realm="[^"]+", nonce="[0-9a-f]{32}", uri="/cgi-bin/reboot.cgi", )re"
      R"re(response="[0-9a-f]{32}"(, qop=auth, nc=00000001, cnonce="[0-9a-f]{32}")?)re");
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.challenge));
    // A new miner for each case starts with an empty request list and a reboot count of zero.
    auto& m = antminer(fleet, c.challenge);
    auto client = clientOf(m);
    EXPECT_EQ(runOnIo(client.reboot()), c.rebooted);
    auto seen = m.httpRequests();
    ASSERT_EQ(seen.size(), c.sends);
    EXPECT_FALSE(seen[0].hasAuthorization) << "every request starts without credentials";
    EXPECT_EQ(m.state().rebootCount, c.rebooted ? 1 : 0);
    // Cases with one send have no second request to look at.
    if (c.sends < 2) continue;
    EXPECT_TRUE(seen[1].authorized);
    auto sent = seen[1].header("Authorization").value_or("");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(sent, match, header)) << sent;
    EXPECT_EQ(match[1].matched, c.qop) << sent;
  }
}

TEST(AntminerHttpClient, NonceCountRunsOverTheWholeCommandList) {
  FakeFleet fleet;
  auto& m = antminer(fleet);
  Json conf = m.minerConf();
  conf["bitmain-freq"] = "700";
  // Members the client has no knowledge of, nested ones included, are planted to show that a pool
  // change writes them back.
  conf["site-note"] = Json{{"rack", 12}, {"tags", {"a", "b"}}, {"ratio", 0.25}};
  m.setMinerConf(conf);

  auto client = clientOf(m);
  // Setting pools is a read followed by a write, and the reboot adds a third operation. With a
  // bare and an authorized send for each, six requests arrive, three of them with credentials.
  EXPECT_TRUE(runOnIo(client.setPools({{1, "stratum+tcp://127.0.0.1:3333", "site.1x2", "x"}})));
  EXPECT_TRUE(runOnIo(client.reboot()));

  auto sent = authorizedOnes(m);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(m.httpRequests().size(), 6u) << "each operation answers one challenge";
  std::vector<std::string> counts, cnonces;
  for (auto& r : sent) {
    EXPECT_TRUE(r.authorized) << r.path;
    counts.push_back(r.digest["nc"]);
    cnonces.push_back(r.digest["cnonce"]);
  }
  // The count belongs to the client, not to one operation: using one client for the whole list
  // gives 1, 2, 3, whereas a new client for the reboot would start again at 1.
  EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000003"}));
  EXPECT_NE(cnonces[0], cnonces[1]);
  EXPECT_NE(cnonces[1], cnonces[2]);
  EXPECT_EQ(sent[0].path, "/cgi-bin/get_miner_conf.cgi");
  EXPECT_EQ(sent[1].path, "/cgi-bin/set_miner_conf.cgi");
  EXPECT_EQ(sent[2].path, "/cgi-bin/reboot.cgi");

  // Three slots in order, the unnamed ones empty, everything else as it was.
  Json written = Json::parse(sent[1].body);
  EXPECT_EQ(written["pools"].dump(),
            R"([{"url":"","user":"","pass":""},{"url":"stratum+tcp://127.0.0.1:3333","user":"site.1x2","pass":"x"},)"
            R"({"url":"","user":"","pass":""}])");
  // Comparing dumps checks the order of members as well as their values, since ordered_json keeps
  // them as inserted. Pools are taken out of both sides because they are meant to differ.
  Json rest = written;
  rest.erase("pools");
  Json before = conf;
  before.erase("pools");
  EXPECT_EQ(rest.dump(), before.dump()) << "members and their order come back unchanged";
  EXPECT_EQ(m.state().pools[1], (FakePool{"stratum+tcp://127.0.0.1:3333", "site.1x2", "x"}));
  EXPECT_EQ(m.state().rebootCount, 1);
}

TEST(AntminerHttpClient, ASecondRefusalIsTheAnswer) {
  FakeFleet fleet;
  auto& m = antminer(fleet);
  // The miner still sends a proper challenge, but the root password is wrong, so the answer to it
  // is refused. The client then returns false instead of trying again, and its count stays at 1.
  m.setWebLogin("root", "not-this-one");
  auto client = clientOf(m);
  EXPECT_FALSE(runOnIo(client.reboot()));
  auto seen = m.httpRequests();
  ASSERT_EQ(seen.size(), 2u) << "no third send";
  EXPECT_TRUE(seen[1].hasAuthorization);
  EXPECT_FALSE(seen[1].authorized);
  EXPECT_EQ(client.nonceCount(), 1);
  EXPECT_EQ(m.state().rebootCount, 0);
}

TEST(AntminerHttpClient, OnlyAnAbsentLoginTakesTheDefaultAccount) {
  FakeFleet fleet;
  auto& m = antminer(fleet);
  m.setWebLogin("admin", "factory");
  auto absent = clientOf(m, std::nullopt, std::nullopt, {"admin", "factory"});
  EXPECT_TRUE(runOnIo(absent.reboot()));
  // An empty user name counts as given and is sent as it is; the fallback is not used even though
  // it would have been accepted. This client runs last, so back() is its request.
  auto empty = clientOf(m, "", std::nullopt, {"admin", "factory"});
  EXPECT_FALSE(runOnIo(empty.reboot()));
  EXPECT_EQ(authorizedOnes(m).back().digest["username"], "");
}

TEST(AntminerHttpClient, WhatEachOperationSends) {
  FakeFleet fleet;
  // Without a login there is no bare first send to skip, and the request list shows just the
  // operations' own calls.
  auto& m = antminer(fleet, FakeChallenge::none);
  auto client = clientOf(m);
  EXPECT_TRUE(runOnIo(client.setLed(true)));
  EXPECT_TRUE(runOnIo(client.setNetworkStatic("127.0.0.5", "255.255.255.0", "127.0.0.1", "127.0.0.53")));
  EXPECT_TRUE(runOnIo(client.setNetworkDhcp()));
  EXPECT_TRUE(runOnIo(client.setPowerMode("1")));
  auto seen = m.httpRequests();
  // Four operations make five requests: setPowerMode reads the configuration at index 3 and writes
  // it back at index 4.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, R"({"blink":true})");
  EXPECT_EQ(seen[1].body,
            R"({"ipHost":"Antminer","ipPro":2,"ipAddress":"127.0.0.5","ipSub":"255.255.255.0",)"
            R"("ipGateway":"127.0.0.1","ipDns":"127.0.0.53"})");
  // DHCP differs by ipPro 1 and still sends the address members, blank, along with the host name.
  EXPECT_EQ(seen[2].body, R"({"ipHost":"Antminer","ipPro":1,"ipAddress":"","ipSub":"","ipGateway":"","ipDns":""})");
  for (int i : {0, 1, 2, 4}) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
  }
  EXPECT_EQ(seen[3].method, "GET");
  EXPECT_FALSE(seen[3].header("Content-Type"));
  EXPECT_EQ(Json::parse(seen[4].body)["miner-mode"], "1");
  EXPECT_TRUE(m.state().ledOn);
  EXPECT_EQ(m.state().minerMode, "1");

  try {
    // An unknown method is turned down with an exception, not passed on. Lower case is accepted:
    // "get" reaches the miner as GET.
    runOnIo(client._request("PUT", "/cgi-bin/reboot.cgi"));
    ADD_FAILURE() << "PUT was sent";
  } catch (const AntminerHttpException& e) {
    EXPECT_STREQ(e.what(), "AntminerHttpException: unsupported method: PUT");
  }
  EXPECT_EQ(runOnIo(client._request("get", "/cgi-bin/get_network_info.cgi")).status, 200);
  EXPECT_EQ(m.httpRequests().back().method, "GET");
}

TEST(AntminerHttpClient, SuccessIsTheStatusAndForTwoOperationsTheBodyCode) {
  enum class Op { led, network, conf, reboot };
  struct Case {
    Op op;
    int status;
    std::string body;
    bool expected;
  };
  // LED needs "B000" and network needs "N000" or "success", found as plain text anywhere in the
  // body, so HTML and arrays pass as well. Both also need a good status: a 500 with the right code
  // is a failure. Configuration and reboot go by status alone, where 204 and 299 pass and 302 does
  // not.
  const Case cases[] = {
      {Op::led, 200, R"({"code":"B000"})", true},
      {Op::led, 200, "blink B000 done", true},
      {Op::led, 200, R"({"code":"B001"})", false},
      {Op::led, 500, R"({"code":"B000"})", false},
      {Op::network, 200, R"({"code":"N000"})", true},
      {Op::network, 200, "<p>success</p>", true},
      {Op::network, 200, "[\"N000\"]", true},
      {Op::network, 200, R"({"code":"N001","msg":"bad"})", false},
      {Op::network, 500, R"({"code":"N000"})", false},
      {Op::conf, 204, "", true},
      {Op::conf, 500, R"({"stats":"success"})", false},
      {Op::reboot, 299, "", true},
      {Op::reboot, 302, "", false},
  };
  FakeFleet fleet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    // A new miner for each case keeps a scripted reply from carrying over into the next.
    auto& m = antminer(fleet);
    const char* path = c.op == Op::led       ? "/cgi-bin/blink.cgi"
                       : c.op == Op::network ? "/cgi-bin/set_network_conf.cgi"
                       : c.op == Op::conf    ? "/cgi-bin/set_miner_conf.cgi"
                                             : "/cgi-bin/reboot.cgi";
    m.setHttpReply(path, {c.status, c.body, "text/plain"});
    auto client = clientOf(m);
    bool got = false;
    switch (c.op) {
      case Op::led: got = runOnIo(client.setLed(false)); break;
      case Op::network: got = runOnIo(client.setNetworkDhcp()); break;
      case Op::conf: got = runOnIo(client.setMinerConf(Json::object())); break;
      case Op::reboot: got = runOnIo(client.reboot()); break;
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(AntminerHttpClient, AConfigurationThatCannotBeReadIsAnError) {
  FakeFleet fleet;
  auto& array = antminer(fleet);
  // "[1,2]" is valid JSON but not an object, so the client raises its own exception. The HTML page
  // further down fails earlier, in the parser, and that parse_error comes through unchanged.
  // Callers have to expect both types.
  array.setHttpReply("/cgi-bin/get_miner_conf.cgi", {200, "[1,2]"});
  auto a = clientOf(array);
  try {
    runOnIo(a.setPools({{0, "u", "w", "p"}}));
    ADD_FAILURE() << "no error";
  } catch (const AntminerHttpException& e) {
    EXPECT_EQ(e.message(), "invalid get_miner_conf response");
  }
  auto& text = antminer(fleet);
  text.setHttpReply("/cgi-bin/get_miner_conf.cgi", {200, "<html>busy</html>", "text/html"});
  auto t = clientOf(text);
  EXPECT_THROW(runOnIo(t.setPowerMode("0")), nlohmann::json::parse_error);
  // Both operations write a changed copy of what they read, so a failed read must stop them before
  // the write, or the miner's settings would be overwritten.
  for (auto* m : {&array, &text})
    for (auto& r : m->httpRequests()) EXPECT_NE(r.path, "/cgi-bin/set_miner_conf.cgi") << "nothing is written";

  auto& net = antminer(fleet);
  net.setHttpReply("/cgi-bin/get_network_info.cgi", {200, "[]"});
  auto n = clientOf(net);
  EXPECT_THROW(runOnIo(n.getNetworkInfo()), AntminerHttpException);
}

TEST(AntminerHttpClient, ASendThatOutlastsItsLimitFails) {
  FakeFleet fleet;
  auto& m = antminer(fleet);
  m.setHttpSilent(true);
  auto client = clientOf(m);
  // The short limit keeps the test quick. A time-out comes out as an HttpError, so callers can
  // tell a silent miner from one that answered with a refusal, which returns false.
  client.setTimeout(200ms);
  try {
    runOnIo(client.setLed(true));
    ADD_FAILURE() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpFailure::timeout);
  }
}

TEST(AntminerNetworkInfo, MembersAndTheirFallBacks) {
  struct Case {
    const char* json;
    AntminerNetworkInfo expected;
  };
  // The expected values are address, netmask, gateway and DNS. The conf_ member wins when it has a
  // value, and null counts as absent: in the first case the null conf_gateway gives way to
  // gateway, in the second "a" beats "b". Numbers and booleans become text, so 24 reads as "24",
  // and missing members become empty.
  const Case cases[] = {
      {R"({"conf_gateway":null,"gateway":"127.0.0.1","netmask":24})", {"", "24", "127.0.0.1", ""}},
      {R"({"ipaddress":"127.0.0.9","conf_dnsservers":"127.0.0.53","dnsservers":"x","conf_gateway":"a","gateway":"b"})",
       {"127.0.0.9", "", "a", "127.0.0.53"}},
      {R"({"dnsservers":"127.0.0.53,127.0.0.54","conf_dnsservers":null,"nettype":"DHCP"})",
       {"", "", "", "127.0.0.53,127.0.0.54"}},
      {R"({"ipaddress":true,"netmask":null})", {"true", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAntminerNetworkInfoJson(Json::parse(c.json)), c.expected) << c.json;

  FakeFleet fleet;
  auto& m = antminer(fleet);
  auto client = clientOf(m);
  auto info = runOnIo(client.getNetworkInfo());
  EXPECT_EQ(info.ipaddress, m.ip());
  EXPECT_EQ(info.netmask, "255.255.255.0");
}

TEST(AntminerCommandTexts, Readers) {
  using P = std::optional<std::pair<std::string, std::string>>;
  // Fields are trimmed, so " x " gives "x". A slot that is not a number falls back to 0, but a
  // missing password field rejects the command, and so does the setpool| form.
  EXPECT_EQ(parseAntminerSetpoolCommand("ascset|0,setpool,root,pw,1,stratum+tcp://127.0.0.1:3333,w.1, x "),
            (AntminerPoolEntry{1, "stratum+tcp://127.0.0.1:3333", "w.1", "x"}));
  EXPECT_EQ(parseAntminerSetpoolCommand("ascset|0,setpool,root,pw,two,u,w,p"), (AntminerPoolEntry{0, "u", "w", "p"}));
  EXPECT_EQ(parseAntminerSetpoolCommand("ascset|0,setpool,root,pw,1,u,w"), std::nullopt);
  EXPECT_EQ(parseAntminerSetpoolCommand("setpool|root,pw,1,u,w,p"), std::nullopt);

  // The pair is netmask and gateway; the address in the command is not returned.
  EXPECT_EQ(parseAntminerStaticIpCommand("ascset|0,ip,s,127.0.0.5,255.255.255.0,127.0.0.1"),
            (P{{"255.255.255.0", "127.0.0.1"}}));
  EXPECT_EQ(parseAntminerStaticIpCommand("ascset|0,ip,s,127.0.0.5,255.255.255.0"), std::nullopt);
  // Both DNS fields must be present, though the second may be empty: the trailing comma makes the
  // difference between a pair and nullopt.
  EXPECT_EQ(parseAntminerDnsCommand("ascset|0,dns, 127.0.0.53 ,"), (P{{"127.0.0.53", ""}}));
  EXPECT_EQ(parseAntminerDnsCommand("ascset|0,dns,127.0.0.53"), std::nullopt);

  // Empty text counts as a placeholder, but a single space does not.
  for (const char* p : {"", "[%ip%]", "[%mask%]", "[%gateway%]"}) EXPECT_TRUE(isAntminerNetworkPlaceholder(p)) << p;
  for (const char* p : {"[%work_ip%]", " ", "127.0.0.1"}) EXPECT_FALSE(isAntminerNetworkPlaceholder(p)) << p;

  EXPECT_FALSE(antminerCmdListNeedsHttp({}));
  EXPECT_FALSE(antminerCmdListNeedsHttp({"estats"}));
  // The reboot,2 and led commands here do not call for HTTP. One command that does is enough for
  // the whole list, and it is found even behind other text, as in "x ascset|0,dns,a,b".
  EXPECT_FALSE(antminerCmdListNeedsHttp({"ascset|0,reboot,2", "ascset|0,led,0-1 "}));
  EXPECT_TRUE(antminerCmdListNeedsHttp({"estats", "x ascset|0,dns,a,b"}));
  EXPECT_TRUE(antminerCmdListNeedsHttp({"ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]"}));
  EXPECT_TRUE(antminerCmdListNeedsHttp({"estats", "ascset|0,softon,1"}));
}
