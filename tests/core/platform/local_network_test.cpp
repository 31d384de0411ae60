/*
 * Tests how network settings are read from text in the formats of resolv.conf and the Linux route
 * table, along with the interface mask and the IPv4 check. The parsers take plain strings, so odd
 * input can be tried without touching the host's own files, while the readers get temporary or
 * missing paths. Unusable input gives an empty result, and the resolv.conf reader also tells a
 * missing file from one that cannot be read.
 */
#include "core/platform/local_network.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using namespace quelt;

namespace {

struct ResolvCase {
  const char* name;
  const char* text;
  std::vector<std::string> servers;
};

// The expected servers stand in file order, and a rejected line does not stop the lines after it
// from being read.
const ResolvCase kResolvCases[] = {
    {"one server", "nameserver 192.168.1.1\n", {"192.168.1.1"}},
    {"two servers and options", "search lan\nnameserver 10.0.0.1\nnameserver\t8.8.8.8\noptions edns0\n",
     {"10.0.0.1", "8.8.8.8"}},
    // The systemd stub is this computer's own; a machine cannot use it.
    {"local resolver stub", "# This is /run/systemd/resolve/stub-resolv.conf\nnameserver 127.0.0.53\noptions edns0\n",
     {}},
    {"loopback among others", "nameserver 127.0.0.1\nnameserver 1.1.1.1\n", {"1.1.1.1"}},
    {"commented lines", "# nameserver 9.9.9.9\n; nameserver 8.8.4.4\n#nameserver 4.4.4.4\n", {}},
    {"not at the start of a line", "  nameserver 9.9.9.9\noptions nameserver 8.8.8.8\n", {}},
    // An IPv6 server would otherwise leave its first group behind ("2001").
    {"IPv6 servers", "nameserver 2001:4860:4860::8888\nnameserver fe80::1%eth0\nnameserver 9.9.9.9\n",
     {"9.9.9.9"}},
    {"not an address", "nameserver 300.1.1.1\nnameserver 1.2.3\nnameservers 5.5.5.5\n", {}},
    {"no final newline, CRLF", "nameserver 10.1.1.1\r\nnameserver 10.2.2.2", {"10.1.1.1", "10.2.2.2"}},
    {"empty", "", {}},
};

class ResolvConf : public ::testing::TestWithParam<ResolvCase> {};

TEST_P(ResolvConf, Nameservers) {
  EXPECT_EQ(parseResolvConfNameservers(GetParam().text), GetParam().servers);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvConf, ::testing::ValuesIn(kResolvCases),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores here, so "IPv6
                           // servers" becomes IPv6_servers. Case names must still differ after
                           // this replacement, as duplicate test names are refused.
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ResolvConfFile, MissingUnreadableAndPresent) {
  test::TempDir dir;
  auto missing = readResolvConf((dir.path() / "none").string());
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.error);

  auto folder = readResolvConf(dir.path().string());  // a folder cannot be read as a file
  EXPECT_TRUE(folder.exists);
  EXPECT_TRUE(folder.error);
  EXPECT_TRUE(folder.servers.empty());

  const auto file = dir.path() / "resolv.conf";
  std::ofstream(file) << "nameserver 10.9.8.7\n";
  auto read = readResolvConf(file.string());
  EXPECT_TRUE(read.exists);
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.servers, std::vector<std::string>{"10.9.8.7"});
}

TEST(DefaultRouteTable, LowestMetricGatewayRouteWins) {
  // Addresses as the kernel writes them on a little-endian host:
  // 0101A8C0 is 192.168.1.1, 010011AC is 172.17.0.1.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t010011AC\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t000011AC\t00000000\t0001\t0\t0\t100\t0000FFFF\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n";  // no gateway
  auto route = parseDefaultRoute(table);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interfaceName, "eth0");
  EXPECT_EQ(route->gateway, "172.17.0.1");

  EXPECT_FALSE(parseDefaultRoute("Iface\tDestination\tGateway\n"));
  EXPECT_FALSE(parseDefaultRoute(""));
}

TEST(LocalNetwork, LoopbackHasTheEightBitMaskAndAMissingTableGivesNothing) {
  EXPECT_EQ(interfaceMask("lo"), "255.0.0.0");
  EXPECT_EQ(interfaceMask("no-such-interface"), "");
  EXPECT_EQ(readLocalNetworkSettings("/nonexistent/route"), LocalNetworkSettings{});
}

TEST(LocalNetwork, Ipv4Addresses) {
  // Leading zeros pass as long as a group has no more than three digits, so 010 is accepted.
  for (const char* ok : {"0.0.0.0", "192.168.3.1", "255.255.255.255", "010.001.0.9"})
    EXPECT_TRUE(isIpv4Address(ok)) << ok;
  // Exactly four groups from 0 to 255 are required, and the whole text must match: even one
  // trailing space is refused.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "1234.1.1.1"})
    EXPECT_FALSE(isIpv4Address(bad)) << bad;
}

}  // namespace
