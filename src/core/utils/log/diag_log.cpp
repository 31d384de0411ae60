/*
 * Turns each diagnostic event into a single text line of key=value parts and passes it to the
 * logger. Scan and monitor lines take a free list of fields through one shared formatter, while
 * the other kinds have their keys fixed in their own methods. The heartbeat is split in two:
 * shouldEmitHeartbeat decides from a remembered snapshot whether a tick deserves a line, and
 * heartbeat only formats, so a caller has to ask first. That snapshot and its counter are the only
 * state kept between calls, under one mutex.
 */
#include "core/utils/log/diag_log.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>

#include "core/utils/log/logger.h"

namespace quelt {
namespace {

// Shared by scan and monitor lines.
std::string phaseLine(std::string_view prefix, std::string_view phase, const DiagFields& fields) {
  std::string line = fmt::format("{} phase={}", prefix, phase);
  std::string joined;
  // Fields are joined apart from the prefix so that a list with nothing to show leaves no trailing
  // space. With phase "end", a none field and count 3, the result is "[diag-scan] phase=end
  // count=3".
  for (const auto& [key, value] : fields) {
    if (value.isNone()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += key;
    joined.push_back('=');
    joined += value.text();
  }
  if (!joined.empty()) {
    line.push_back(' ');
    line += joined;
  }
  return line;
}

std::string_view word(bool b) { return b ? "true" : "false"; }

struct HeartbeatState {
  std::mutex m;
  std::optional<DiagHeartbeatSnapshot> last;
  int suppressed = 0;
};
HeartbeatState& heartbeatState() {
  static HeartbeatState s;
  return s;
}

}  // namespace

DiagValue::DiagValue(double v) {
  // The plain decimal form of a number that may be fractional keeps its
  // point: 3.0 stays "3.0", 1.25 is "1.25".
  std::string s = fmt::format("{}", v);
  // The letters catch forms that must not get a suffix: "1e+20" has an e, "inf" and "nan" have an
  // n. Only bare digits such as "3" gain ".0".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  _text = std::move(s);
}

const std::string& DiagValue::text() const {
  // Static because the method returns a reference, which must stay valid for a none value too.
  static const std::string none;
  return _text ? *_text : none;
}

std::string_view scanDiagSourceName(ScanDiagSource source) {
  return source == ScanDiagSource::auto_ ? "auto" : "manual";
}

void DiagLog::scan(std::string_view phase, const DiagFields& fields) {
  logger().info(phaseLine("[diag-scan]", phase, fields));
}

void DiagLog::monitor(std::string_view phase, const DiagFields& fields) {
  logger().info(phaseLine("[diag-monitor]", phase, fields));
}

void DiagLog::db(std::string_view detail, std::string_view op) {
  logger().info(fmt::format("[diag-db] op={} {}", op, detail));
}

void DiagLog::state(bool from, bool to, std::string_view reason, std::int64_t gen,
                    std::optional<ScanDiagSource> source) {
  std::string line =
      fmt::format("[diag-state] isScanning={}\u2192{} reason={} gen={}", word(from), word(to), reason, gen);
  if (source) line += fmt::format(" source={}", scanDiagSourceName(*source));
  logger().info(line);
}

void DiagLog::heartbeat(const DiagHeartbeatLine& h) {
  const auto& s = h.snapshot;
  std::string line = fmt::format(
      "[diag-heartbeat] emit={} isScanning={} monitorActive={} monitorRunning={} scanGen={} "
      "parseSavePending={} scanIsolateReady={} reScanQueueDepth={}",
      h.emit, word(s.isScanning), word(s.monitorActive), word(s.monitorRunning), s.scanGen, s.parseSavePending,
      word(s.scanIsolateReady), s.reScanQueueDepth);
  if (h.eventLoopLagMs) line += fmt::format(" eventLoopLagMs={}", *h.eventLoopLagMs);
  line += fmt::format(" ingestSinceLastLog={}", h.ingestSinceLastLog);
  if (h.scanCounter) line += fmt::format(" scanCounter={}", *h.scanCounter);
  if (h.allScanCount) line += fmt::format(" allScanCount={}", *h.allScanCount);
  logger().info(line);
}

void DiagLog::eventLoopLag(std::int64_t lagMs) {
  logger().info(fmt::format("[diag-eventloop-lag] lagMs={} thresholdMs={}", lagMs, kEventLoopLagThresholdMs));
}

void DiagLog::window(std::string_view event, std::optional<std::int64_t> awayMs) {
  std::string line = fmt::format("[diag-window] event={}", event);
  if (awayMs) line += fmt::format(" awayMs={}", *awayMs);
  logger().info(line);
}

bool DiagLog::shouldEmitHeartbeat(const DiagHeartbeatSnapshot& snapshot) {
  auto& st = heartbeatState();
  std::lock_guard lock(st.m);
  // Derived from the snapshot alone, so the limit cannot change during a run of equal snapshots;
  // monitorActive by itself does not count as busy.
  const bool busy = snapshot.isScanning || snapshot.monitorRunning || snapshot.parseSavePending > 0 ||
                    snapshot.reScanQueueDepth > 0;
  const int limit = busy ? 5 : 60;
  // An empty last, at start or after resetHeartbeat, counts as a change, so the first tick is
  // emitted.
  if (!st.last || !(*st.last == snapshot)) {
    st.last = snapshot;
    st.suppressed = 0;
    return true;
  }
  ++st.suppressed;
  // With limit 5, four equal ticks return false and the fifth returns true, then the count starts
  // again.
  if (st.suppressed < limit) return false;
  st.suppressed = 0;
  return true;
}

void DiagLog::resetHeartbeat() {
  auto& st = heartbeatState();
  std::lock_guard lock(st.m);
  st.last.reset();
  st.suppressed = 0;
}

}  // namespace quelt

std::size_t std::hash<quelt::DiagHeartbeatSnapshot>::operator()(
    const quelt::DiagHeartbeatSnapshot& s) const noexcept {
  std::size_t h = 0;
  // Shifting the running hash makes position matter, so equal numbers in different fields give
  // different input. Mix only fields that operator== compares, or equal snapshots could hash
  // differently.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<bool>{}(s.isScanning));
  mix(std::hash<bool>{}(s.monitorActive));
  mix(std::hash<bool>{}(s.monitorRunning));
  mix(std::hash<std::int64_t>{}(s.scanGen));
  mix(std::hash<std::int64_t>{}(s.parseSavePending));
  mix(std::hash<bool>{}(s.scanIsolateReady));
  mix(std::hash<std::int64_t>{}(s.reScanQueueDepth));
  return h;
}
