#pragma once
// Diagnostics lines: one fixed line form per kind, all at info level through
// the application logger, so a slow scan or a stalled loop can be read from
// app.log afterwards.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

// One value of a diagnostics line in its plain text form (true or false, a
// decimal number, the text itself), or none, which leaves its field out.
class DiagValue {
 public:
  DiagValue() = default;
  DiagValue(std::nullopt_t) {}
  DiagValue(bool b) : _text(b ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  DiagValue(T v) : _text(std::to_string(v)) {}
  DiagValue(double v);
  DiagValue(std::string s) : _text(std::move(s)) {}
  DiagValue(std::string_view s) : _text(std::string(s)) {}
  DiagValue(const char* s) : _text(std::string(s)) {}
  template <class T>
  DiagValue(const std::optional<T>& v) {
    if (v) _text = DiagValue(*v)._text;
  }

  bool isNone() const { return !_text.has_value(); }
  const std::string& text() const;

 private:
  std::optional<std::string> _text;
};

// Fields of a scan or monitor line, written in this order.
using DiagFields = std::vector<std::pair<std::string, DiagValue>>;

// Where a scan came from, as named in state lines.
enum class ScanDiagSource { auto_, manual };
std::string_view scanDiagSourceName(ScanDiagSource source);

// The fleet controller's state as a heartbeat line shows it.
struct DiagHeartbeatSnapshot {
  bool isScanning = false;
  bool monitorActive = false;
  bool monitorRunning = false;
  std::int64_t scanGen = 0;
  std::int64_t parseSavePending = 0;
  bool scanIsolateReady = false;
  std::int64_t reScanQueueDepth = 0;

  bool operator==(const DiagHeartbeatSnapshot&) const = default;
};

// The arguments of one heartbeat line; the optional ones are written only
// when the fleet controller has them.
struct DiagHeartbeatLine {
  std::string emit;  // "start", "change" or "periodic"
  DiagHeartbeatSnapshot snapshot;
  std::int64_t ingestSinceLastLog = 0;
  std::optional<std::int64_t> eventLoopLagMs;
  std::optional<std::int64_t> scanCounter;
  std::optional<std::int64_t> allScanCount;
};

class DiagLog {
 public:
  static constexpr std::int64_t kEventLoopLagThresholdMs = 3000;

  static void scan(std::string_view phase, const DiagFields& fields = {});
  static void monitor(std::string_view phase, const DiagFields& fields = {});
  static void db(std::string_view detail, std::string_view op);
  static void state(bool from, bool to, std::string_view reason, std::int64_t gen,
                    std::optional<ScanDiagSource> source = std::nullopt);
  static void heartbeat(const DiagHeartbeatLine& line);
  static void eventLoopLag(std::int64_t lagMs);
  static void window(std::string_view event, std::optional<std::int64_t> awayMs = std::nullopt);

  // Once per heartbeat tick: true when the line should be written (every
  // change at once, an unchanged state every 5th tick while busy and every
  // 60th while idle). Process-wide; used on the main loop.
  static bool shouldEmitHeartbeat(const DiagHeartbeatSnapshot& snapshot);
  // Forgets the last emitted snapshot and the suppressed count (the fleet
  // controller calls it when it starts its heartbeat).
  static void resetHeartbeat();
};

}  // namespace quelt

template <>
struct std::hash<quelt::DiagHeartbeatSnapshot> {
  std::size_t operator()(const quelt::DiagHeartbeatSnapshot& s) const noexcept;
};
