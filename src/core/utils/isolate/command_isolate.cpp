/*
 * Runs one list of commands over many machines inside a worker and reports back through messages.
 * The payload map is read into machines, commands and options, and a number of loops then take
 * machines from a shared index until none are left. For a machine, the execution mode picks the
 * switch-mode path or the standard path, and the latter hands over to the HTTP path when an
 * Antminer's list needs it. Results are sent machine by machine, and a closing "done" or "error"
 * ends the batch. The loops refer to one shared batch object, which must live until the last of
 * them has ended.
 */
#include "core/utils/isolate/command_isolate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "core/model/key_value_model.h"
#include "core/platform/errors.h"
#include "core/utils/command/command_text.h"
#include "core/utils/hi_constant.h"
#include "core/utils/hi_utils.h"
#include "core/utils/log/logger.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

namespace {

// The spelling of these texts matters, since the paths below recognise commands by it: some are
// compared whole, such as the reboot, while the prefixes are searched for inside the command.
const std::string kReboot = "ascset|0,reboot,1";
const std::string kSoftOff = "ascset|0,softoff";
const std::string kSoftOn = "ascset|0,softon,1";
const std::string kLedOn = "ascset|0,led,0-1";
const std::string kLedOff = "ascset|0,led,0-0";
const std::string kDhcp = "ascset|0,ip,d";
const std::string kStaticPrefix = "ascset|0,ip,s,";
const std::string kStaticPlaceholders = "ascset|0,ip,s,[%ip%],[%mask%],[%gateway%]";
const std::string kDnsPrefix = "ascset|0,dns,";
const std::string kSetpoolPrefix = "ascset|0,setpool,";
const std::string kPowerLevelPrefix = "ascset|0,power-level-set,";
const std::string kWorkLevelPrefix = "ascset|0,worklevel,set,";

// These texts stand in a result entry where no machine reply is passed on. The standard and
// switch-mode paths report the reply itself on success, so the success text comes from the HTTP
// path.
constexpr const char* kSuccess = "成功";
constexpr const char* kFailed = "失败";
constexpr const char* kNoAnswer = "未响应";

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Whole seconds since the epoch, the form appended to the soft-off and soft-on commands of a Z83.
std::int64_t nowSeconds() { return nowMs() / 1000; }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Writes a rewritten command back into the list. The paths recognise the last command by comparing
// its text with the list's last element, so a rewrite that stayed local would no longer match.
void replaceFirst(std::vector<std::string>& list, const std::string& from, const std::string& to) {
  auto it = std::find(list.begin(), list.end(), from);
  if (it != list.end()) *it = to;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not advance through
// the string.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string trim(const std::string& s) { return HiUtils::trim(s); }

// The comma-separated fields after the prefix.
std::vector<std::string> fieldsAfter(const std::string& command, const std::string& prefix) {
  std::vector<std::string> out;
  auto at = command.find(prefix);
  // A command without the prefix gives an empty list, while a prefix with nothing behind it gives
  // one empty field. The static command with its three placeholders gives three fields.
  if (at == std::string::npos) return out;
  std::string rest = command.substr(at + prefix.size());
  std::size_t start = 0;
  for (;;) {
    auto comma = rest.find(',', start);
    out.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool isZ83(const ScanIpModel& m) { return m.cpuType && contains(*m.cpuType, "Z83"); }

std::string orNull(const std::optional<std::string>& v) { return v ? *v : std::string("null"); }

using Entry = KeyValueModel<std::string>;

// What the loops of one batch share. The worker's context runs on one
// thread, so the loops interleave only at their waits and the index needs
// no lock; it is atomic all the same, so that taking it is one step.
struct Batch {
  Batch(WorkerContext& c, CommandIsolatePayload p, CommandIsolateHooks h)
      : ctx(c), payload(std::move(p)), hooks(std::move(h)) {}
  // The context is held by reference and must outlive the batch; payload and hooks are moved in
  // and belong to it.
  WorkerContext& ctx;
  CommandIsolatePayload payload;
  CommandIsolateHooks hooks;
  std::atomic<std::size_t> next{0};
};

// When a sleep hook is set it replaces the timer entirely and receives the duration unchanged. On
// the timer path a negative duration counts as zero.
asio::awaitable<void> pause(const CommandIsolateHooks& hooks, std::chrono::milliseconds d) {
  if (hooks.sleep) {
    co_await hooks.sleep(d);
    co_return;
  }
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::max(std::chrono::milliseconds(0), d));
  co_await t.async_wait(asio::use_awaitable);
}

// Both bounds are included, so the result lies between 10 and 30. The generator is seeded once per
// thread and keeps its state between calls.
int drawStaggerSeconds() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(10, 30)(rng);
}

// ---------------------------------------------------------------------------
// Standard path

asio::awaitable<std::vector<Entry>> _executeAntminerHttpCommands(Batch& b, const std::vector<std::string>& cmdList,
                                                                 const ScanIpModel& machine);

// Sends the commands in order and stops at the first one that is refused or unanswered. Replies to
// earlier commands are just logged; the entry holds the last command's reply, or the failure that
// ended the run. Several commands are rewritten on the way to suit the machine's controller.
asio::awaitable<std::vector<Entry>> _executeStandardCommands(Batch& b, const std::vector<std::string>& cmdList,
                                                             const ScanIpModel& machine) {
  if (HiConstant::isAntminer(machine.machineType) && antminerCmdListNeedsHttp(cmdList))
    co_return co_await _executeAntminerHttpCommands(b, cmdList, machine);

  const std::string ip = machine.ip.value_or("");
  const int port = static_cast<int>(machine.port.value_or(4028));
  const bool useDefault = b.payload.useDefaultMachineGateway;
  const bool z83 = isZ83(machine);
  std::vector<Entry> entries;
  // The rewrites go into a copy, because the payload's list is shared with the loops working on
  // other machines.
  std::vector<std::string> copy = cmdList;

  // The removal comes before the loop so that the last element is right from the start. For a Z83,
  // a list of DHCP and reboot shrinks to DHCP alone, whose reply then becomes the result.
  if (z83) {
    bool network = std::find(copy.begin(), copy.end(), kDhcp) != copy.end() ||
                   std::any_of(copy.begin(), copy.end(), [](const std::string& c) { return contains(c, kStaticPrefix); });
    // A Z83 restarts its network by itself; a reboot on top would cut it off.
    if (network) copy.erase(std::remove(copy.begin(), copy.end(), kReboot), copy.end());
  }

  for (std::size_t i = 0; i < copy.size(); ++i) {
    std::string cmd = copy[i];
    // A Z83 takes the pool command in another form: "ascset|0,setpool,X" becomes "setpool|X".
    if (z83 && contains(cmd, "ascset|0,") && contains(cmd, "setpool")) {
      const std::string before = cmd;
      replaceAll(cmd, kSetpoolPrefix, "setpool|");
      replaceFirst(copy, before, cmd);
    }
    // The Z83 form carries the current time, for example "ascset|0,softoff,1:1700000000"; other
    // controllers get the command as it stands.
    if (z83 && contains(cmd, kSoftOff)) {
      cmd += ",1:" + std::to_string(nowSeconds());
      replaceFirst(copy, kSoftOff, cmd);
    }
    // A Z83 gets the time appended behind the 1. For other controllers waking up is done by a
    // reboot, so the command turns into one and is treated as such by the checks further down.
    if (contains(cmd, kSoftOn)) {
      if (z83)
        cmd += ":" + std::to_string(nowSeconds());
      else
        cmd = kReboot;
      replaceFirst(copy, kSoftOn, cmd);
    }
    if (contains(cmd, kStaticPrefix)) {
      logger().info("pingData.mask: " + orNull(machine.mask) + ", pingData.gateway: " + orNull(machine.gateway));
      // Without the default-gateway option, mask and gateway come from the machine's own record
      // and just the address field of the command is kept. "ascset|0,ip,s,A,B,C" thus becomes
      // "ascset|0,ip,s,A,M,G", with M and G from the record. With the option set, the command's
      // own values stay.
      if (!useDefault) {
        if (!machine.mask || !machine.gateway) {
          // Without the machine's mask and gateway the address cannot be
          // set; the reboot that would follow must not run either.
          logger().info("[指令] - 静态IP指令缺少掩码或网关, 未发送: " + maskCommandSecrets(cmd));
          entries.emplace_back(ip, kFailed);
          break;
        }
        auto fields = fieldsAfter(cmd, kStaticPrefix);
        if (fields.size() >= 2) {
          const std::string before = cmd;
          cmd = kStaticPrefix + fields[0] + "," + *machine.mask + "," + *machine.gateway;
          replaceFirst(copy, before, cmd);
        }
      }
    }
    // A DNS command is sent just when the default-gateway option is set; otherwise it is passed
    // over without a request or an entry.
    if (contains(cmd, kDnsPrefix) && !useDefault) continue;

    // This has to follow the rewrites above, since both sides of the comparison must be in their
    // final form.
    const bool isLast = cmd == copy.back();
    if (isLast && cmd == kReboot) {
      logger().info("[指令] - 最后一条指令是重启, 延时100毫秒: " + cmd);
      co_await pause(b.hooks, std::chrono::milliseconds(100));
    }

    ScanIpModel fillFrom = machine;
    // The address of a switch to a static address is the machine's own
    // when the batch names no new one.
    if (contains(cmd, kStaticPrefix) && (!machine.targetIp || machine.targetIp->empty())) fillFrom.targetIp = ip;
    std::string send = HiUtils::buildSendMessage(cmd, fillFrom);
    auto reply = co_await TcpUtils::retryTcpRequest(ip, port, send, b.hooks.responseTimeoutMs,
                                                    b.hooks.connectTimeoutMs);
    // The masked text is for the log lines; the machine was sent the filled-in command.
    const std::string shown = maskCommandSecrets(cmd);
    // A non-empty reply counts as success unless it contains "STATUS=E", so a reply without a
    // known status also passes.
    if (reply && !reply->empty() && !contains(*reply, "STATUS=E")) {
      if (isLast) entries.emplace_back(ip, *reply);
      logger().info("[指令] - 指令: " + shown + " 返回值: " + *reply);
      continue;
    }
    // The machine answered but refused, which is reported as a failure, whereas a missing or empty
    // reply below is reported as no answer. Both end the run, so later commands do not act on a
    // half-configured machine.
    if (reply && !reply->empty()) {
      logger().info("[指令] - 指令执行失败: " + shown + " , 返回值是: " + *reply);
      entries.emplace_back(ip, kFailed);
      break;
    }
    logger().info("[指令] - 最后一条指令失败: " + shown + " 返回值: " + orNull(reply));
    entries.emplace_back(ip, kNoAnswer);
    break;
  }

  // The wait holds this loop back from its next machine, which spaces out reboots across the
  // batch. It also applies to a soft-on that was turned into a reboot above, as the list was
  // updated then.
  if (copy.size() == 1 && copy.front() == kReboot) {
    logger().info(fmt::format("[指令] - 该线程执行重启或者唤醒操作, 延时{}毫秒: {}", b.payload.threadDelayMs, copy.front()));
    co_await pause(b.hooks, std::chrono::milliseconds(b.payload.threadDelayMs));
  }
  co_return entries;
}

// ---------------------------------------------------------------------------
// Antminer path

asio::awaitable<std::vector<Entry>> _executeAntminerHttpCommands(Batch& b, const std::vector<std::string>& cmdList,
                                                                 const ScanIpModel& machine) {
  // Power mode, LED and DHCP commands are carried out as they are met, while static network, pools
  // and reboot are collected and applied after the list has been read. A reboot therefore comes
  // last wherever it stood in the list. A machine without an address yields no entry.
  if (!machine.ip || machine.ip->empty()) co_return std::vector<Entry>{};
  const std::string ip = *machine.ip;
  const bool useDefault = b.payload.useDefaultMachineGateway;
  AntminerHttpClient client(ip, machine.httpUsername, machine.httpPassword, b.hooks.defaultAccount, b.hooks.httpPort);

  // Starting values from the machine's record; commands in the list may override them, and gaps
  // are filled later from the machine itself.
  std::string address = machine.targetIp.value_or("");
  std::string mask = machine.mask.value_or("");
  std::string gateway = machine.gateway.value_or("");
  std::string dns;
  std::vector<AntminerPoolEntry> pools;
  bool staticWanted = false;
  bool rebootWanted = false;
  // Holds the text of the first failed step. Once it is set, the remaining steps are skipped,
  // including the reboot.
  std::optional<std::string> failure;

  try {
    for (const auto& cmd : cmdList) {
      if (cmd == kReboot) {
        rebootWanted = true;
        continue;
      }
      if (contains(cmd, kSetpoolPrefix)) {
        if (auto entry = parseAntminerSetpoolCommand(HiUtils::buildSendMessage(cmd, machine))) {
          // A later command for the same pool index replaces the earlier one, so the list holds
          // one entry per index. A command that cannot be parsed is not added and goes on to the
          // tests below.
          std::erase_if(pools, [&](const AntminerPoolEntry& e) { return e.index == entry->index; });
          pools.push_back(*entry);
          continue;
        }
      }
      // Soft-off maps to power mode "1" and soft-on to "0"; neither asks for a reboot on this
      // path.
      if (cmd == kSoftOff) {
        if (!co_await client.setPowerMode("1")) {
          failure = "setPowerMode sleep failed";
          break;
        }
        continue;
      }
      if (cmd == kSoftOn) {
        if (!co_await client.setPowerMode("0")) {
          failure = "setPowerMode normal failed";
          break;
        }
        continue;
      }
      if (cmd == kLedOn) {
        if (!co_await client.setLed(true)) {
          failure = "setLed on failed";
          break;
        }
        continue;
      }
      if (cmd == kLedOff) {
        if (!co_await client.setLed(false)) {
          failure = "setLed off failed";
          break;
        }
        continue;
      }
      // The switch to DHCP is written at once, and the reboot it asks for waits until the end.
      if (cmd == kDhcp) {
        if (!co_await client.setNetworkDhcp()) {
          failure = "setNetworkDhcp failed";
          break;
        }
        rebootWanted = true;
        continue;
      }
      // DNS has no request of its own here: it is written together with the static settings, hence
      // the flag. Two servers A and B become "A,B", and a lone A stays "A". Without the
      // default-gateway option the command is dropped.
      if (auto servers = parseAntminerDnsCommand(cmd)) {
        if (useDefault) {
          dns = servers->first + (servers->second.empty() ? "" : "," + servers->second);
          staticWanted = true;
        }
        continue;
      }
      if (cmd == kStaticPlaceholders || contains(cmd, kStaticPrefix)) {
        staticWanted = true;
        // With the default-gateway option, non-empty values from the command win over the record.
        // Without it the record's values are taken again, whatever the command says.
        if (useDefault) {
          if (auto given = parseAntminerStaticIpCommand(cmd)) {
            if (!given->first.empty()) mask = given->first;
            if (!given->second.empty()) gateway = given->second;
          }
        } else {
          mask = machine.mask.value_or("");
          gateway = machine.gateway.value_or("");
          // The address choice is skipped here, but the static flag stays set, so the step after
          // the loop still tries to complete the values.
          if (mask.empty() || gateway.empty()) continue;
        }
        const std::string target = machine.targetIp.value_or("");
        auto fields = fieldsAfter(cmd, kStaticPrefix);
        const std::string first = fields.empty() ? std::string() : trim(fields.front());
        // The machine's target address wins when the command holds the address placeholder.
        // Otherwise the first field is taken literally; a placeholder taken this way is left to
        // the check after the loop.
        if (contains(cmd, "[%ip%]") && !target.empty())
          address = target;
        else if (!first.empty())
          address = first;
        continue;
      }
    }

    if (!failure && staticWanted) {
      // The machine keeps its current address when no new one was named.
      if (isAntminerNetworkPlaceholder(address) && !ip.empty()) address = ip;
      // The current settings are read just when mask, gateway or DNS is still open, which saves a
      // request when the values are complete.
      if (isAntminerNetworkPlaceholder(mask) || isAntminerNetworkPlaceholder(gateway) || dns.empty()) {
        std::optional<AntminerNetworkInfo> info;
        std::string readError;
        try {
          info = co_await client.getNetworkInfo();
        } catch (const std::exception& e) {
          // A failed read does not end the run by itself. If DNS was the sole gap, the static
          // settings are still written with an empty DNS; an open mask or gateway is caught by the
          // check below.
          readError = e.what();
        }
        if (info) {
          // The values read fill gaps and do not override what the record or the commands have
          // set.
          if (isAntminerNetworkPlaceholder(address) && !info->ipaddress.empty()) address = info->ipaddress;
          if (isAntminerNetworkPlaceholder(mask) && !info->netmask.empty()) mask = info->netmask;
          if (isAntminerNetworkPlaceholder(gateway) && !info->gateway.empty()) gateway = info->gateway;
          if (dns.empty() && !info->dns.empty()) dns = info->dns;
        } else {
          logger().info("[antminer-http] ip=" + ip + " getNetworkInfo failed: " + readError);
        }
      }
      // A placeholder left standing would be written to the machine as its
      // address, mask or gateway.
      if (isAntminerNetworkPlaceholder(address) || isAntminerNetworkPlaceholder(mask) ||
          isAntminerNetworkPlaceholder(gateway))
        failure = "static network params incomplete";
      else if (!co_await client.setNetworkStatic(address, mask, gateway, dns))
        failure = "setNetworkStatic failed";
      else
        rebootWanted = true;
    }
    // The collected pools go out in one call, after the network settings and before the reboot.
    if (!failure && !pools.empty()) {
      if (!co_await client.setPools(pools))
        failure = "setPools failed";
      else
        rebootWanted = true;
    }
    // One reboot covers the explicit command, the network change and the pools together. The order
    // of the conditions matters, as the request is sent as soon as the last operand is evaluated.
    if (!failure && rebootWanted && !co_await client.reboot()) failure = "reboot failed";
  } catch (const std::exception& e) {
    // An exception from a client call ends up here, except one from reading the network settings,
    // which is handled above. The machine still gets an entry, and the loop goes on to the next
    // one.
    logger().info("[antminer-http] ip=" + ip + " error: " + e.what());
    co_return std::vector<Entry>{Entry(ip, kFailed)};
  }

  if (failure) {
    // _antminerHttpFail
    logger().info("[antminer-http] ip=" + ip + " failed: " + *failure);
    co_return std::vector<Entry>{Entry(ip, kFailed)};
  }
  logger().info("[antminer-http] ip=" + ip + " cmdList=" + maskCommandList(cmdList) + " success");
  // The whole list yields a single entry, since there is no one reply that would stand for it.
  co_return std::vector<Entry>{Entry(ip, kSuccess)};
}

// ---------------------------------------------------------------------------
// Switch-mode path

asio::awaitable<std::vector<Entry>> _executeSwitchModeCommands(Batch& b, const std::vector<std::string>& cmdList,
                                                               const ScanIpModel& machine) {
  // Sends the mode commands in order and yields at most one entry: the last command's reply, or
  // the failure that stopped the run.
  const std::string ip = machine.ip.value_or("");
  if (HiConstant::shouldSkipOrvaneOnlyUiCommand(machine.machineType)) {
    logger().info("[switch-mode] skip ip=" + ip + " machineType=" + orNull(machine.machineType));
    // The empty result means that no message is sent for this machine.
    co_return std::vector<Entry>{};
  }
  const int port = static_cast<int>(machine.port.value_or(4028));
  const bool z83 = isZ83(machine);
  std::vector<std::string> copy = cmdList;
  std::optional<std::string> result;

  for (std::size_t i = 0; i < copy.size(); ++i) {
    std::string cmd = copy[i];
    // A Z83 has its own mode commands. Work modes 1 and 0 are skipped, and "ascset|0,workmode,2"
    // becomes "ascset|0,workmode,set,0".
    if (z83) {
      if (contains(cmd, "ascset|0,workmode,1")) continue;
      if (contains(cmd, "ascset|0,workmode,2")) {
        const std::string before = cmd;
        replaceAll(cmd, "ascset|0,workmode,2", "ascset|0,workmode,set,0");
        replaceFirst(copy, before, cmd);
      } else if (contains(cmd, "ascset|0,workmode,0")) {
        continue;
      }
      if (contains(cmd, kPowerLevelPrefix)) {
        const std::string before = cmd;
        replaceAll(cmd, kPowerLevelPrefix, kWorkLevelPrefix);
        const std::string code = cmd.substr(cmd.find(kWorkLevelPrefix) + kWorkLevelPrefix.size());
        // The code behind the prefix is looked up in the mapping table, with "0" for an unknown
        // code. A code mapped to "3" gives "ascset|0,worklevel,set,3", and one mapped to "16" is
        // not sent at all.
        const std::string value = HiConstant::valueOf(HiConstant::powerLevelMappingListTxt(), code).value_or("0");
        if (value == "16") continue;
        cmd = kWorkLevelPrefix + value;
        replaceFirst(copy, before, cmd);
      }
    }
    const bool isLast = cmd == copy.back();
    if (isLast && cmd == kReboot) {
      logger().info("[更改模式] - 最后一条指令是重启, 延时100毫秒: " + cmd);
      co_await pause(b.hooks, std::chrono::milliseconds(100));
    }
    auto reply = co_await TcpUtils::sendTcpRequest(ip, port, cmd, b.hooks.responseTimeoutMs, b.hooks.connectTimeoutMs);
    // The second's pause comes before the reply is judged, so it also follows a failed or
    // unanswered command.
    co_await pause(b.hooks, std::chrono::seconds(1));
    if (!reply || reply->empty()) {
      result = kNoAnswer;
      break;
    }
    const std::string shown = maskCommandSecrets(cmd);
    // For a closing reboot a non-empty reply is enough; its content is not checked against the
    // marks below.
    if (isLast && cmd == kReboot) {
      logger().info("[更改模式] - 最后一条指令是重启: " + shown + " , 返回值是: " + *reply);
      result = *reply;
      break;
    }
    // This test comes before the success marks, so a reply holding both "failed" and "success"
    // counts as a failure.
    if (contains(*reply, "failed")) {
      logger().info("[更改模式] - 指令执行失败: " + shown + " , 返回值是: " + *reply);
      result = kFailed;
      break;
    }
    // Unlike the standard path, this one demands a positive mark, so an unknown reply is a
    // failure.
    if (!contains(*reply, "success") && !contains(*reply, "STATUS=I") && !contains(*reply, "STATUS=S")) {
      logger().info("[更改模式] - 指令执行失败了: " + shown + " , 返回值是: " + *reply);
      result = kFailed;
      break;
    }
    logger().info("[更改模式] - 指令执行成功: " + shown + " , 返回值是: " + *reply);
    if (isLast) {
      result = *reply;
      break;
    }
  }
  // Without a result, for instance when a Z83 had each command skipped, the machine is left out of
  // the reports.
  if (!result) co_return std::vector<Entry>{};
  co_return std::vector<Entry>{Entry(ip, *result)};
}

// ---------------------------------------------------------------------------

asio::awaitable<void> _processOneMachine(Batch& b, const Message& map) {
  // A malformed map throws here and ends the loop that took it. The other loops carry on, and the
  // entry reports the exception once they have ended.
  ScanIpModel machine = commandMachineFromPayload(map);
  if (!machine.ip || machine.ip->empty()) co_return;
  std::vector<Entry> entries;
  if (b.payload.executionMode == "switchMode")
    entries = co_await _executeSwitchModeCommands(b, b.payload.cmdList, machine);
  else
    entries = co_await _executeStandardCommands(b, b.payload.cmdList, machine);
  if (entries.empty()) co_return;
  Message results = Message::array();
  // Each entry is stored as JSON text, so the receiver gets a list of strings and has to parse
  // them one by one.
  for (const auto& e : entries) results.push_back(e.toJson().dump());
  b.ctx.send(Message{{"type", "result"}, {"results", std::move(results)}});
}

asio::awaitable<void> machineLoop(Batch& b) {
  for (;;) {
    // Taking an index claims that machine for this loop. With 3 loops and 5 machines, indexes 0 to
    // 2 go first, and whichever loop finishes first takes 3. An index past the end finishes the
    // loop.
    const std::size_t index = b.next++;
    if (index >= b.payload.machines.size()) co_return;
    co_await _processOneMachine(b, b.payload.machines[index]);
  }
}

// Readers of the payload's members.
template <class T>
T member(const Message& map, const char* name, T fallback) {
  // A missing or null member gives the fallback, while a member of the wrong type throws instead
  // of being converted. Types other than bool and string are checked as integers.
  auto it = map.find(name);
  if (it == map.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw std::invalid_argument(fmt::format("{} is not a bool", name));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(fmt::format("{} is not a text", name));
  } else {
    if (!it->is_number_integer()) throw std::invalid_argument(fmt::format("{} is not an integer", name));
  }
  return it->template get<T>();
}

// Missing and null both become an empty optional; a value that is not text throws.
std::optional<std::string> textMember(const Message& map, const char* name) {
  auto it = map.find(name);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(fmt::format("machine map: {} is not a text", name));
  return it->get<std::string>();
}

}  // namespace

int CommandIsolatePayload::defaultWorkerCount(std::size_t machineCount) {
  // Counts from 1 to 14 get one loop per machine, so 14 gives 14, while 15, 200 and also 0 give
  // 15. The entry later limits the number to the machines present.
  return machineCount >= 1 && machineCount <= 14 ? static_cast<int>(machineCount) : 15;
}

// The member names must match those read by fromJson, which falls back to defaults for names it
// does not find.
Message CommandIsolatePayload::toJson() const {
  Message list = Message::array();
  for (const auto& m : machines) list.push_back(m);
  Message commands = Message::array();
  for (const auto& c : cmdList) commands.push_back(c);
  return Message{{"machines", std::move(list)},
                 {"cmdList", std::move(commands)},
                 {"workerCount", workerCount},
                 {"executionMode", executionMode},
                 {"useDefaultMachineGateway", useDefaultMachineGateway},
                 {"threadDelayMs", threadDelayMs}};
}

// Missing or null lists become empty, but a wrong type throws. Machines are checked to be maps and
// kept as they are; their members are read when a loop takes them.
CommandIsolatePayload CommandIsolatePayload::fromJson(const Message& map) {
  if (!map.is_object()) throw std::invalid_argument("command payload is not a map");
  CommandIsolatePayload p;
  if (auto it = map.find("machines"); it != map.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("machines is not a list");
    for (const auto& m : *it) {
      if (!m.is_object()) throw std::invalid_argument("a machine is not a map: " + m.dump());
      p.machines.push_back(m);
    }
  }
  if (auto it = map.find("cmdList"); it != map.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("cmdList is not a list");
    for (const auto& c : *it) {
      if (!c.is_string()) throw std::invalid_argument("a command is not a text: " + c.dump());
      p.cmdList.push_back(c.get<std::string>());
    }
  }
  // The default depends on the number of machines, so this must come after the machine list has
  // been read.
  p.workerCount = member<int>(map, "workerCount", defaultWorkerCount(p.machines.size()));
  p.executionMode = member<std::string>(map, "executionMode", "standard");
  p.useDefaultMachineGateway = member<bool>(map, "useDefaultMachineGateway", false);
  p.threadDelayMs = member<int>(map, "threadDelayMs", 200);
  return p;
}

// Absent texts are written as null and read back as absent. An absent port is written as 4028, so
// that difference is lost on the way.
Message commandMachineToPayload(const ScanIpModel& m) {
  auto text = [](const std::optional<std::string>& v) { return v ? Message(*v) : Message(nullptr); };
  return Message{{"ip", text(m.ip)},
                 {"port", m.port.value_or(4028)},
                 {"cpuType", text(m.cpuType)},
                 {"machineType", text(m.machineType)},
                 {"mask", text(m.mask)},
                 {"gateway", text(m.gateway)},
                 {"targetIp", text(m.targetIp)},
                 {"placeId", text(m.placeId)},
                 {"dna", text(m.dna)},
                 {"type", text(m.type)},
                 {"httpUsername", text(m.httpUsername)},
                 {"httpPassword", text(m.httpPassword)}};
}

// The port falls back to 4028 when missing or null, as on the writing side. A member of the wrong
// type throws, and names must match those written above.
ScanIpModel commandMachineFromPayload(const Message& map) {
  if (!map.is_object()) throw std::invalid_argument("machine map is not a map");
  ScanIpModel m;
  m.ip = textMember(map, "ip");
  if (auto it = map.find("port"); it != map.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::invalid_argument("machine map: port is not an integer");
    m.port = it->get<std::int64_t>();
  } else {
    m.port = 4028;
  }
  m.cpuType = textMember(map, "cpuType");
  m.machineType = textMember(map, "machineType");
  m.mask = textMember(map, "mask");
  m.gateway = textMember(map, "gateway");
  m.targetIp = textMember(map, "targetIp");
  m.placeId = textMember(map, "placeId");
  m.dna = textMember(map, "dna");
  m.type = textMember(map, "type");
  m.httpUsername = textMember(map, "httpUsername");
  m.httpPassword = textMember(map, "httpPassword");
  return m;
}

// Delays the whole batch once, before the first machine, when it has more than 10 machines and the
// list holds the plain reboot command: 10 machines start at once, 11 wait. The parameters are
// taken by value so that they stay valid across the wait.
asio::awaitable<void> maybeApplyRebootStagger(std::vector<std::string> cmdList, std::size_t machineCount,
                                              CommandIsolateHooks hooks) {
  if (machineCount <= 10) co_return;
  if (std::find(cmdList.begin(), cmdList.end(), kReboot) == cmdList.end()) co_return;
  const int seconds = hooks.staggerSeconds ? hooks.staggerSeconds() : drawStaggerSeconds();
  logger().info(fmt::format("[指令] - 批量设备超过10台({})且含重启指令, 任务开始前延时{}秒", machineCount, seconds));
  co_await pause(hooks, std::chrono::seconds(seconds));
}

asio::awaitable<void> commandIsolateEntry(WorkerContext& ctx, Message payloadMap, CommandIsolateHooks hooks) {
  // Taken before the stagger, so the reported elapsed time includes that delay.
  const std::int64_t startMs = nowMs();
  // A payload that cannot be read escapes the entry; the worker's host
  // reports it as the batch's error.
  auto payload = CommandIsolatePayload::fromJson(payloadMap);
  const std::size_t total = payload.machines.size();
  if (total == 0) {
    // An empty batch still sends its closing message, so the receiver is not left waiting.
    ctx.send(Message{{"type", "done"}, {"elapsedMs", 0}, {"machines", 0}, {"workers", 0}});
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await maybeApplyRebootStagger(payload.cmdList, total, hooks);
    // At least one loop runs, and no more than there are machines: a count of 0 becomes 1, and 15
    // for 4 machines becomes 4.
    const long long loops = std::clamp<long long>(payload.workerCount, 1, static_cast<long long>(total));
    // Payload and hooks are moved away here, so the stagger has to run before this line, and later
    // code must use the batch's members or the saved total.
    Batch batch(ctx, std::move(payload), std::move(hooks));
    // This timer serves as a signal: it does not expire by itself, and the last loop to end
    // cancels it. The count is checked around the wait, so an early wake-up just leads to another
    // wait.
    asio::steady_timer allEnded(ctx.io(), asio::steady_timer::time_point::max());
    long long remaining = loops;
    std::exception_ptr loopError;
    for (long long i = 0; i < loops; ++i)
      asio::co_spawn(ctx.io(), machineLoop(batch), [&](std::exception_ptr e) {
        // The first exception is kept for the report; later ones are dropped.
        if (e && !loopError) loopError = e;
        if (--remaining == 0) allEnded.cancel();
      });
    while (remaining > 0) {
      std::error_code ec;
      co_await allEnded.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Rethrown after the loops have ended, because leaving this block destroys the batch they
    // refer to.
    if (loopError) std::rethrow_exception(loopError);
    ctx.send(Message{{"type", "done"}, {"elapsedMs", nowMs() - startMs}, {"machines", total}, {"workers", loops}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto text = exceptionText(failure);
    logger().info("CommandIsolate 异常: " + text);
    // C++ exceptions carry no stack trace; the text names the failing step.
    ctx.send(Message{{"type", "error"}, {"error", text}, {"stack", ""}});
  }
}

// Wraps a worker so that the receiver gets a closing message even when the worker ends without
// sending one. Messages are passed through and watched for "done" or "error"; the exit callback
// supplies an error if neither was seen.
std::shared_ptr<WorkerHandle> startBatchWorker(std::string name, WorkerHandle::Entry entry,
                                               WorkerHandle::OnMessage onMessage) {
  // Shared by the message and exit callbacks, so it is held by a shared pointer that lives as long
  // as either of them.
  struct Closing {
    bool closed = false;
    WorkerHandle::OnMessage onMessage;
  };
  auto closing = std::make_shared<Closing>();
  closing->onMessage = std::move(onMessage);
  WorkerHandle::Options options;
  options.onExit = [closing, name](const std::optional<std::string>& error) {
    // After a closing message the exit is expected and stays silent, even if it carries an error.
    // Otherwise the worker's error text, or a generic one, is sent on as the closing message.
    if (closing->closed) return;
    closing->closed = true;
    std::string text = error ? *error : name + " ended without a last message";
    logger().error(name + ": " + text);
    if (closing->onMessage) closing->onMessage(Message{{"type", "error"}, {"error", text}, {"stack", ""}});
  };
  return WorkerHandle::start(
      name, std::move(entry),
      [closing](const Message& m) {
        // The flag is set before the message is passed on. A message that is not a map, or has no
        // text type, does not close the batch but is still delivered.
        if (auto type = m.is_object() ? m.find("type") : m.end();
            type != m.end() && type->is_string() && (*type == "done" || *type == "error"))
          closing->closed = true;
        if (closing->onMessage) closing->onMessage(m);
      },
      std::move(options));
}

std::shared_ptr<WorkerHandle> startCommandIsolate(Message payload, WorkerHandle::OnMessage onMessage,
                                                  CommandIsolateHooks hooks) {
  // The lambda owns payload and hooks, and the coroutine takes both by value, so its frame has its
  // own copies and does not depend on the lambda staying alive.
  WorkerHandle::Entry entry = [payload = std::move(payload), hooks = std::move(hooks)](WorkerContext& ctx) {
    return commandIsolateEntry(ctx, payload, hooks);
  };
  return startBatchWorker("CommandIsolate", std::move(entry), std::move(onMessage));
}

}  // namespace quelt
