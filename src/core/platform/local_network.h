#pragma once
// What this computer knows of its own network: the gateway of its default
// route, the subnet mask of the interface that route leaves by, and the DNS
// servers of the resolver's configuration. They only pre-fill inputs, so
// every reader gives empty values rather than failing when something is
// missing. The readers touch files and the kernel: call them off the main
// loop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct LocalNetworkSettings {
  std::string mask;     // "" when unknown
  std::string gateway;  // "" when unknown
  bool operator==(const LocalNetworkSettings&) const = default;
};

struct DefaultRoute {
  std::string interfaceName;
  std::string gateway;  // dotted quad
  long metric = 0;
  bool operator==(const DefaultRoute&) const = default;
};

// The default route with a gateway and the lowest metric in the text of
// /proc/net/route (addresses in the kernel's byte order, as hexadecimal);
// none when there is no such route.
std::optional<DefaultRoute> parseDefaultRoute(std::string_view procNetRoute);

// The IPv4 subnet mask of the interface, "" when it has none.
std::string interfaceMask(const std::string& interfaceName);

// The default route's gateway and its interface's mask.
LocalNetworkSettings readLocalNetworkSettings(const std::string& procNetRoutePath = "/proc/net/route");

// The resolver configuration's name servers as the fleet pre-fills them: a
// "nameserver" keyword at the very start of a line (commented lines do not
// count) followed by one IPv4 address; loopback servers (127.0.0.0/8, the
// local resolver stub) are left out, since a machine cannot reach this
// computer's loopback. In file order.
std::vector<std::string> parseResolvConfNameservers(std::string_view text);

struct ResolvConfRead {
  bool exists = false;
  std::optional<std::string> error;  // the file exists but could not be read
  std::vector<std::string> servers;
};
ResolvConfRead readResolvConf(const std::string& path = "/etc/resolv.conf");

// True for a dotted quad of four decimal parts from 0 to 255.
bool isIpv4Address(std::string_view text);

}  // namespace quelt
