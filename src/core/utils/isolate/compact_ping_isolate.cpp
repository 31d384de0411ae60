/*
 * Walks the targets one by one in a single coroutine, parses each TCP answer into a record and
 * sends the records' JSON texts slice by slice.
 */
#include "core/utils/isolate/compact_ping_isolate.h"

#include <algorithm>
#include <string>

#include "core/utils/parse/parse_machine_log_utils.h"
#include "core/utils/tcp/tcp_utils.h"

namespace quelt {

WorkerHandle::Entry CompactPing::entry(std::vector<ScanIpModel> targets) {
  // The captured list lives in the closure, not in the coroutine's frame, so the entry must
  // outlive its run.
  return [targets = std::move(targets)](WorkerContext& ctx) -> asio::awaitable<void> {
    for (std::size_t begin = 0; begin < targets.size(); begin += kSliceSize) {
      // 250 targets give the slices 0-99, 100-199 and 200-249.
      const std::size_t end = std::min(targets.size(), begin + kSliceSize);
      Message batch = Message::array();
      for (std::size_t i = begin; i < end; ++i) {
        // A stop drops the unsent batch and skips the end message.
        if (ctx.stopRequested()) co_return;
        const auto& target = targets[i];
        const std::string ip = target.ip.value_or("");
        const int port = static_cast<int>(target.port.value_or(kDefaultPort));
        auto answer = co_await TcpUtils::sendTcpRequest(ip, port, "estats", kResponseTimeoutMs, kConnectTimeoutMs,
                                                        /*logTcp=*/false);
        if (!answer) continue;
        auto record = ParseMachineLogUtils::parse(*answer);
        // Set after parsing, so the target's own values replace any parsed ones.
        record.ip = ip;
        record.placeId = target.placeId;
        batch.push_back(record.toJson().dump());
      }
      ctx.send(Message::array({kBatch, std::move(batch)}));
    }
    ctx.send(Message::array({kEnd, ctx.name()}));
  };
}

}  // namespace quelt
