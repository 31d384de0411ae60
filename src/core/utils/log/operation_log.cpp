/*
 * Appends one line per operator action to a text file that is opened and closed for that line, and
 * turns button codes into action words. The line is built whole in memory first, so an ordinary
 * append hands it to the kernel in a single write at the end of the file.
 */
#include "core/utils/log/operation_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "core/platform/clock.h"

namespace quelt {
namespace {

std::string localTimeText(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void OperationLog::record(std::string_view action, const std::vector<std::string>& ips,
                          std::optional<std::string> detail) {
  // A detail that is present but empty still counts: with no addresses it gives a line ending in "
  // | ".
  if (ips.empty() && !detail) return;
  std::string line = "[" + localTimeText(Clock::current().now()) + "] ";
  line.append(action);
  if (!ips.empty()) {
    line.push_back(' ');
    for (std::size_t i = 0; i < ips.size(); ++i) {
      if (i) line.push_back(',');
      line += ips[i];
    }
  }
  if (detail) line += " | " + *detail;
  line.push_back('\n');

  int fd = ::open(kFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  // A short write goes on from where it stopped and an interrupted one is repeated; another
  // failure gives up the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string OperationLog::actionFromCode(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWords{{
      {"1", "LED_ON"},
      {"2", "LED_OFF"},
      {"3", "REBOOT"},
      {"4", "CHANGE_IP"},
      {"5", "SWITCH_MODE"},
      {"6", "SEND_COMMAND"},
      {"7", "CHANGE_POOL"},
      {"8", "CHANGE_IP_DHCP"},
      {"9", "UPGRADE"},
      {"10", "CHANGE_IP_STATIC"},
      {"11", "SLEEP"},
      {"13", "WAKEUP"},
  }};
  // Codes are compared as text, so "01" gives "UNKNOWN(01)" and not LED_ON.
  for (const auto& [c, w] : kWords)
    if (c == code) return std::string(w);
  return "UNKNOWN(" + std::string(code) + ")";
}

}  // namespace quelt
