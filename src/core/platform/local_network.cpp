/*
 * Turns the kernel's routing table and the resolver's configuration into plain text values. The
 * parsing functions work on text alone: a shared line walker hands each line to a lambda, which
 * splits it into words and skips a line it cannot use. The reading functions fetch that text and
 * pass it on, answering with empty values or an error string when a file cannot be opened. No
 * state is kept between calls.
 */
#include "core/platform/local_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace quelt {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// The words are views into line, so they are valid only as long as the text behind it. A run of
// separators yields no empty words.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Text that ends in a newline yields one more, empty line: "a\n" gives "a" and then "". Empty text
// gives one empty line, so fn must cope with that.
template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(pos, end - pos));
    if (end == text.size()) break;
    pos = end + 1;
  }
}

// The whole word has to be the number: "12x", an empty word or a value too large for T gives none.
template <class T>
std::optional<T> parseNumber(std::string_view word, int base) {
  T value{};
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (ec != std::errc() || p != word.data() + word.size()) return std::nullopt;
  return value;
}

// The number's bytes are taken as they lie in memory. On a little-endian host the table's
// "0101A8C0" is read as 0x0101A8C0, stored as C0 A8 01 01, and so becomes 192.168.1.1.
std::string dottedQuad(std::uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

std::optional<DefaultRoute> parseDefaultRoute(std::string_view procNetRoute) {
  std::optional<DefaultRoute> best;
  bool header = true;
  forEachLine(procNetRoute, [&](std::string_view line) {
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      return;
    }
    auto w = splitWords(line);
    // The mask at index 7 is the last column used; this check keeps the indexing below in range.
    if (w.size() < 8) return;
    auto destination = parseNumber<std::uint32_t>(w[1], 16);
    auto gateway = parseNumber<std::uint32_t>(w[2], 16);
    auto flags = parseNumber<unsigned>(w[3], 16);
    auto metric = parseNumber<long>(w[6], 10);
    auto mask = parseNumber<std::uint32_t>(w[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) return;
    // A zero destination with a zero mask matches every address, which is what makes a route the
    // default one.
    if (*destination != 0 || *mask != 0) return;
    // Both bits must be set: flags 0003 pass, while 0001 is a route without a gateway.
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) || *gateway == 0) return;
    // On equal metrics the earlier line stays.
    if (best && best->metric <= *metric) return;
    // The kernel writes the address as the number it holds in memory, so
    // the value read back is already in network byte order on this host.
    best = DefaultRoute{std::string(w[0]), dottedQuad(*gateway), *metric};
  });
  return best;
}

std::string interfaceMask(const std::string& interfaceName) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Frees the list on every return path below.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name || interfaceName != i->ifa_name) continue;
    // An interface has one entry per address, so an IPv6 or maskless entry is passed over and the
    // search goes on under the same name.
    if (!i->ifa_netmask || i->ifa_netmask->sa_family != AF_INET) continue;
    const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
    return dottedQuad(m->sin_addr.s_addr);
  }
  return {};
}

LocalNetworkSettings readLocalNetworkSettings(const std::string& procNetRoutePath) {
  LocalNetworkSettings out;
  std::ifstream in(procNetRoutePath);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  auto route = parseDefaultRoute(text.str());
  if (!route) return out;
  out.gateway = route->gateway;
  out.mask = interfaceMask(route->interfaceName);
  return out;
}

// An empty part fails at once, which rules out "", "1..2.3" and a trailing dot. Leading zeros
// pass, and the part is read as decimal.
bool isIpv4Address(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('.', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    // One to three digits always parse as an int, so the optional holds a value here.
    if (*parseNumber<int>(part, 10) > 255) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return parts == 4;
}

std::vector<std::string> parseResolvConfNameservers(std::string_view text) {
  static constexpr std::string_view kKeyword = "nameserver";
  std::vector<std::string> out;
  forEachLine(text, [&](std::string_view line) {
    if (line.substr(0, kKeyword.size()) != kKeyword) return;
    std::string_view rest = line.substr(kKeyword.size());
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) return;  // "nameservers", a longer word
    auto w = splitWords(rest);
    if (w.empty() || !isIpv4Address(w[0])) return;  // an IPv6 server, or no address
    if (w[0].substr(0, 4) == "127.") return;
    out.emplace_back(w[0]);
  });
  return out;
}

ResolvConfRead readResolvConf(const std::string& path) {
  ResolvConfRead out;
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it counts as a missing file.
  if (!std::filesystem::exists(path, ec)) return out;
  out.exists = true;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    out.error = std::system_category().message(errno);
    return out;
  }
  std::string text;
  char buf[4096];
  // The file is a few lines; a larger one is not a resolver configuration.
  while (text.size() < (1u << 20)) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    // A short read means the end of the file or an error; ferror below tells the two apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) {
    out.error = std::system_category().message(errno);
    return out;
  }
  out.servers = parseResolvConfNameservers(text);
  return out;
}

}  // namespace quelt
