#pragma once
// The fleet the scan benchmarks run against: 1,016 fake machines on
// 127.0.1.x to 127.0.4.x, about 60 % Orvane, 20 % Antminer and 20 % addresses
// that refuse, each answering after a fixed 5 ms, NUL-terminated. It runs in
// a child process, so it never competes with the process being measured for
// threads or CPU time. A second fleet can stand beside it on four other
// blocks of addresses (a slow site: its machines answer after 50 ms).
// The Antminer fakes also serve their web interface on kBenchFleetWebPort
// (digest login "root" / "root"), answering after the same delay.
//
//   raiseFileLimit();
//   ForkedBenchFleet fleet;  // before any thread of this process starts
//   if (!fleet.started()) return 1;
//   for (auto& t : benchFleetPlan()) ... scan t.ip ...

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quelt::test {

enum class BenchFleetKind { orvane, antminer, refused };

// The port of the Antminer fakes' web interface.
inline constexpr int kBenchFleetWebPort = 8080;

struct BenchFleetTarget {
  std::string ip;
  BenchFleetKind kind;
};

// Every fifth address refuses, every fifth (offset by one) is an Antminer,
// the rest are Orvane Z81 and Z83 in turn; on 127.0.b.x to 127.0.(b+3).x.
std::vector<BenchFleetTarget> benchFleetPlan(int firstBlock = 1);

// Lifts this process's open-file limit to its hard limit: a thousand targets
// at once need more sockets than the usual soft limit allows.
void raiseFileLimit();

// Forks the fleet's process and waits until every machine listens. The
// destructor ends the process and waits for it.
class ForkedBenchFleet {
 public:
  explicit ForkedBenchFleet(std::chrono::milliseconds answerDelay = std::chrono::milliseconds(5),
                            int firstBlock = 1);
  ~ForkedBenchFleet();
  ForkedBenchFleet(const ForkedBenchFleet&) = delete;
  ForkedBenchFleet& operator=(const ForkedBenchFleet&) = delete;

  // False when the fleet's process did not report itself ready (the
  // constructor has then printed why).
  bool started() const { return _started; }

  // Connections the machines still hold open, once they have had up to 2 s
  // to close them; -1 when the fleet's process does not answer.
  long openConnections();

  // The fleet's process, for its CPU time.
  pid_t pid() const { return _child; }

 private:
  pid_t _child = -1;
  int _toFleet = -1;
  int _fromFleet = -1;
  bool _started = false;
};

}  // namespace quelt::test
