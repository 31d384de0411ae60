/*
 * Polls the machines of several slices for their LED state, one coroutine loop per slice, on the
 * worker's executor. A machine whose answer counts as lit leaves its slice, is told to switch the
 * LED off and is then reported. The entry owns the pollers, announces their names, routes stop
 * messages to them through a shared flag and waits until the last loop has ended. That order
 * matters, because both the loops and the inbox handler refer to objects in the entry's frame.
 */
#include "core/utils/isolate/change_ip_led_isolate.h"

#include <memory>

#include "core/platform/errors.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "core/utils/parse/parse_machine_log_utils.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

namespace {

constexpr const char* kLedOff = "ascset|0,led,0-0";

bool isZ83(const std::optional<std::string>& cpuType) {
  return cpuType && cpuType->find("Z83") != std::string::npos;
}

struct Poller {
  std::string name;
  std::vector<ScanIpModel> slice;
  bool stopped = false;
};

asio::awaitable<void> pollLoop(WorkerContext& ctx, Poller& p, const ChangeIpLedOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  std::size_t index = 0;
  while (!p.stopped && !p.slice.empty()) {
    if (index >= p.slice.size()) index = 0;
    // This is a copy because the erase below would leave a reference into the slice pointing at
    // another machine.
    const ScanIpModel machine = p.slice[index];
    const std::string ip = machine.ip.value_or("");
    bool taken = false;
    try {
      if (HiConstant::shouldSkipOrvaneOnlyUiCommand(machine.machineType)) {
        logger().info("[change-ip-listen] skip poll ip=" + ip + " machineType=" + machine.machineType.value_or(""));
      } else {
        const int port = static_cast<int>(machine.port.value_or(4028));
        auto answer = co_await TcpUtils::sendTcpRequest(ip, port, ledPollCommand(machine.cpuType),
                                                        options.responseTimeoutMs, options.connectTimeoutMs);
        if (answer && !answer->empty() && ledValueIsLit(machine.cpuType, ParseMachineLogUtils::parseLedStatus(*answer))) {
          logger().info(p.name + " 找到了开灯的机器ip: " + ip);
          // With three machines and index 1 lit, two remain and index 1 is now the former third.
          // Had index 2 been lit, the check at the loop's top would wrap it to 0.
          p.slice.erase(p.slice.begin() + static_cast<std::ptrdiff_t>(index));
          taken = true;  // the machine after it moved into its place and is polled next
          (void)co_await TcpUtils::sendTcpRequest(ip, port, kLedOff, options.responseTimeoutMs,
                                                  options.connectTimeoutMs);
          ctx.send(Message::array({kLedFoundLit, ip}));
        }
      }
    } catch (...) {
      logger().info("循环获取灯光信息出现异常: " + exceptionText(std::current_exception()));
    }
    if (!taken) ++index;
    // The wait also follows skipped and failed machines. Without it a slice of skipped machines
    // would spin without giving the other loops a turn.
    pause.expires_after(options.pause);
    std::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  logger().info("线程结束 " + p.name);
  ctx.send(Message::array({kLedPollerEnded, p.name}));
}

}  // namespace

std::string ledPollerName(std::size_t slice) { return "Isolate-" + std::to_string(slice + 1); }

std::string ledPollCommand(const std::optional<std::string>& cpuType) {
  return isZ83(cpuType) ? "ascset|0,led,0-255" : "ascset|0,led,0-5";
}

bool ledValueIsLit(const std::optional<std::string>& cpuType, const std::string& value) {
  return isZ83(cpuType) ? value == "170" : value == "1";
}

asio::awaitable<void> changeIpLedIsolateEntry(WorkerContext& ctx, std::vector<std::vector<ScanIpModel>> slices,
                                              ChangeIpLedOptions options) {
  // Every poller lives in this frame until the last one has ended.
  std::vector<std::unique_ptr<Poller>> pollers;
  // Separate allocations keep each poller's address fixed, which the references held by the loops
  // depend on.
  for (std::size_t i = 0; i < slices.size(); ++i)
    pollers.push_back(std::make_unique<Poller>(Poller{ledPollerName(i), std::move(slices[i]), false}));
  // The names go out before the loops start, so the receiver knows where to send a stop before a
  // result arrives.
  for (auto& p : pollers) ctx.send(Message::array({kLedPollerPort, p->name}));

  ctx.setInboxHandler([&pollers](Message m) {
    if (!m.is_array() || m.size() != 2 || m[0] != kLedPollerStop || !m[1].is_string()) return;
    for (auto& p : pollers) {
      if (p->name != m[1].get<std::string>()) continue;
      p->stopped = true;
      logger().info(p->name + " 收到停止指令 isOver = [true]");
    }
  });

  auto executor = co_await asio::this_coro::executor;
  // This timer does not expire by itself; the last loop to end cancels it, which wakes the wait
  // below. With no slices, the count is 0 and the wait is skipped.
  asio::steady_timer allEnded(executor, asio::steady_timer::time_point::max());
  std::size_t remaining = pollers.size();
  for (auto& p : pollers)
    asio::co_spawn(executor, pollLoop(ctx, *p, options), [&](std::exception_ptr) {
      if (--remaining == 0) allEnded.cancel();
    });
  std::error_code ec;
  while (remaining > 0) co_await allEnded.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The handler refers to the local pollers, so it has to be removed before this frame goes away.
  ctx.setInboxHandler(nullptr);
}

}  // namespace quelt
