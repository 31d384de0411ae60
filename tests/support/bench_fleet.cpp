/*
 * Runs the fake machines in a forked child that the parent steers through two pipes. The child
 * builds one fake per entry of the plan, writes a single R, then answers each q with a count of
 * eight digits. The parent's constructor blocks until that R arrives, and closing the parent's end
 * of the other pipe makes the child leave its loop and exit.
 */
#include "support/bench_fleet.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/fake_fleet.h"

namespace quelt::test {

using namespace std::chrono_literals;

std::vector<BenchFleetTarget> benchFleetPlan(int firstBlock) {
  std::vector<BenchFleetTarget> out;
  int n = 0;
  for (int x = firstBlock; x < firstBlock + 4; ++x)
    for (int y = 1; y <= 254; ++y, ++n) {
      BenchFleetKind k = n % 5 == 0   ? BenchFleetKind::refused
                         : n % 5 == 1 ? BenchFleetKind::antminer
                                      : BenchFleetKind::orvane;
      out.push_back({fmt::format("127.0.{}.{}", x, y), k});
    }
  return out;
}

void raiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

namespace {

// The fleet's process: builds the fleet, says so, then answers "open
// connections?" requests until its parent closes the pipe.
[[noreturn]] void runFleet(int toParent, int fromParent, std::chrono::milliseconds delay, int firstBlock) {
  raiseFileLimit();
  {
    // Enough threads, and every answer built once, so that the fakes are never
    // what the scan waits for.
    FakeFleet fleet(8);
    int n = 0;
    for (auto& t : benchFleetPlan(firstBlock)) {
      FakeMinerOptions o;
      o.ip = t.ip;
      o.delay = delay;
      o.mode = t.kind == BenchFleetKind::refused ? AnswerMode::refuse : AnswerMode::nulThenClose;
      if (t.kind == BenchFleetKind::antminer) o.httpPort = kBenchFleetWebPort;
      o.family = t.kind == BenchFleetKind::antminer ? FakeFamily::antminer
                 : (n++ % 2 == 0)                   ? FakeFamily::orvaneZ81
                                                    : FakeFamily::orvaneZ83;
      auto& m = fleet.add(o);
      for (const char* cmd :
           {"estats", R"({"command":"version"})", R"({"command":"pools"})", "ascset|0,ip",
            R"({"command":"stats","new_api":true})", R"({"command":"pools","new_api":true})"})
        m.setAnswer(cmd, m.answerFor(cmd));
    }
    (void)!write(toParent, "R", 1);
    char c;
    while (read(fromParent, &c, 1) == 1 && c == 'q') {
      fleet.waitUntilNoOpenConnections(2s);
      auto reply = fmt::format("{:08d}", fleet.openConnections());
      (void)!write(toParent, reply.data(), reply.size());
    }
  }
  // The fleet is destroyed at the end of the block above. _exit then skips the exit handlers and
  // static destructors inherited from the parent.
  _exit(0);
}

}  // namespace

ForkedBenchFleet::ForkedBenchFleet(std::chrono::milliseconds answerDelay, int firstBlock) {
  int up[2], down[2];
  if (pipe(up) != 0) {
    std::perror("pipe");
    return;
  }
  if (pipe(down) != 0) {
    std::perror("pipe");
    close(up[0]);
    close(up[1]);
    return;
  }
  _child = fork();
  if (_child == 0) {
    // If the child kept down[1], its own copy would hold the pipe open and its read would never
    // see the parent close it.
    close(up[0]);
    close(down[1]);
    runFleet(up[1], down[0], answerDelay, firstBlock);
  }
  // Likewise, a child that dies early ends the read below only if the parent holds no write end.
  close(up[1]);
  close(down[0]);
  _fromFleet = up[0];
  _toFleet = down[1];
  if (_child < 0) {
    std::perror("fork");
    return;
  }
  char ready = 0;
  if (read(_fromFleet, &ready, 1) != 1 || ready != 'R') {
    std::fprintf(stderr, "the fake fleet did not start\n");
    return;
  }
  _started = true;
}

ForkedBenchFleet::~ForkedBenchFleet() {
  // Must come before waitpid, since the child exits only once this pipe is closed.
  if (_toFleet >= 0) close(_toFleet);
  if (_child > 0) {
    int status = 0;
    waitpid(_child, &status, 0);
  }
  if (_fromFleet >= 0) close(_fromFleet);
}

long ForkedBenchFleet::openConnections() {
  if (!_started) return -1;
  (void)!write(_toFleet, "q", 1);
  // The ninth byte ends the string for stol: "00000012" gives 12.
  char buf[9] = {};
  if (read(_fromFleet, buf, 8) != 8) return -1;
  return std::stol(buf);
}

}  // namespace quelt::test
