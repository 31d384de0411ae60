#include "core/utils/tcp/tcp_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "core/utils/isolate/scan_isolate.h"
#include "core/utils/log/logger.h"
#include "support/fake_fleet.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Collects the "[tcp]" lines logged while it lives.
class TcpLines {
 public:
  TcpLines() {
    _id = addLogTap([this](LogLevel, const std::string& line) {
      if (line.rfind("[tcp]", 0) != 0) return;
      std::lock_guard lock(_m);
      _lines.push_back(line);
    });
  }
  ~TcpLines() { removeLogTap(_id); }
  std::vector<std::string> forIp(const std::string& ip) const {
    std::lock_guard lock(_m);
    std::vector<std::string> out;
    for (auto& l : _lines)
      if (l.find(" ip=" + ip + " ") != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(_m);
    return _lines.size();
  }

 private:
  int _id;
  mutable std::mutex _m;
  std::vector<std::string> _lines;
};

struct Case {
  const char* name;
  AnswerMode mode;
  int responseMs;
  int connectMs;
  TcpFailureType kind;
  // Expected answer: exact text, or (when exact is empty) a prefix.
  std::string exact;
  std::string prefix;
  // The completion phase and result the log shows.
  const char* phase;
  const char* result;
  std::function<void(FakeMiner&)> setup = nullptr;
  std::size_t size = 0;  // expected answer length, when not 0
  std::chrono::milliseconds idle{TcpUtils::kIdleMs};
};

// The cap is the only end rule left for these: the idle rule and the answer
// time-out are out of reach however slowly bytes move.
constexpr auto kNever = std::chrono::minutes(1);

const std::string kCmd = "ascset|0,led,0-5";  // a short, fixed answer

std::vector<Case> cases() {
  std::string answer = "STATUS=I,Code=118,Msg=ASC 0 set info: LED[0]|";
  auto fixed = [answer](FakeMiner& m) { m.setAnswer(kCmd, answer); };
  return {
      {"nulStaysOpen", AnswerMode::nulStayOpen, 3000, 1000, TcpFailureType::none, answer, "", "read-terminator",
       "success", fixed},
      {"nulThenClose", AnswerMode::nulThenClose, 3000, 1000, TcpFailureType::none, answer, "", "read-terminator",
       "success", fixed},
      {"chunksLastWithNul", AnswerMode::chunked, 3000, 1000, TcpFailureType::none, answer, "", "read-terminator",
       "success",
       [fixed](FakeMiner& m) {
         fixed(m);
         m.setChunking(3, 60ms);
       }},
      {"noNulStaysOpen", AnswerMode::noNulStayOpen, 3000, 1000, TcpFailureType::none, answer, "", "read-idle",
       "success", fixed},
      {"nulInsideIsRemoved", AnswerMode::noNulStayOpen, 3000, 1000, TcpFailureType::none, "LED[1]ok", "",
       "read-idle", "success",
       [](FakeMiner& m) { m.setAnswer(kCmd, std::string("LED[1]\0ok", 9)); }},
      {"closeAfterData", AnswerMode::closeAfter, 3000, 1000, TcpFailureType::none, answer, "", "socket-done",
       "success", fixed},
      {"closeWithoutData", AnswerMode::closeWithoutData, 3000, 1000, TcpFailureType::unknown, "", "", "socket-done",
       "no-data"},
      {"silent", AnswerMode::silent, 400, 1000, TcpFailureType::readTimeout, "", "", "read-timeout", nullptr},
      {"trickleEndsAtAnswerTimeout", AnswerMode::trickle, 700, 1000, TcpFailureType::none, "", "STATUS=I",
       "read-timeout-buffered", "success",
       [fixed](FakeMiner& m) {
         fixed(m);
         m.setTrickle(4, 100ms);
       }},
      {"loneNul", AnswerMode::loneNul, 3000, 1000, TcpFailureType::unknown, "", "", "read-idle", "empty-buffer"},
      {"invalidUtf8", AnswerMode::invalidUtf8, 3000, 1000, TcpFailureType::unknown, "", "", "read-terminator",
       "invalid-utf8"},
      {"refused", AnswerMode::refuse, 3000, 1000, TcpFailureType::connectionRefused, "", "", "connect-exception",
       nullptr},
      {"acceptQueueFull", AnswerMode::acceptQueueFull, 3000, 300, TcpFailureType::connectTimeout, "", "",
       "connect-exception", nullptr},
      {"answerCappedAt4MiB", AnswerMode::noNulStayOpen, 60000, 1000, TcpFailureType::none, "", "xxxx", "read-limit",
       "success", [](FakeMiner& m) { m.setAnswer(kCmd, std::string(5 * 1024 * 1024, 'x')); },
       TcpUtils::kMaxAnswerBytes, kNever},
      // The cap falls between the two bytes of an "é": the character goes,
      // the rest is still the answer.
      {"capSplitsACharacter", AnswerMode::noNulStayOpen, 60000, 1000, TcpFailureType::none, "", "xxxx", "read-limit",
       "success",
       [](FakeMiner& m) {
         m.setAnswer(kCmd, std::string(TcpUtils::kMaxAnswerBytes - 1, 'x') + "\xC3\xA9" + std::string(1000, 'y'));
       },
       TcpUtils::kMaxAnswerBytes - 1, kNever},
  };
}

// Runs the exchanges at once: on this thread alone, or on `threads` threads
// with each exchange on its own strand (the rule for a context that several
// threads run).
template <class T>
std::vector<T> runAll(asio::io_context& io, std::vector<asio::awaitable<T>> work, int threads = 1) {
  std::vector<std::optional<T>> out(work.size());
  for (std::size_t i = 0; i < work.size(); ++i)
    asio::co_spawn(asio::make_strand(io), std::move(work[i]), [&out, i](std::exception_ptr e, T v) {
      if (!e) out[i] = std::move(v);
    });
  {
    std::vector<std::jthread> more;
    for (int t = 1; t < threads; ++t) more.emplace_back([&io] { io.run(); });
    io.run();
  }
  io.restart();
  std::vector<T> res;
  for (auto& o : out) {
    EXPECT_TRUE(o.has_value()) << "an exchange threw";
    res.push_back(o ? std::move(*o) : T{});
  }
  return res;
}


// Runs the cases, each against its own fake, all at once; once with the log
// lines on and once with them off.
void checkCases(const std::vector<Case>& table, int threads = 1) {
  FakeFleet fleet;
  std::vector<FakeMiner*> on, off;
  for (auto& c : table) {
    for (auto* list : {&on, &off}) {
      auto& m = fleet.add(FakeFamily::orvaneZ81, c.mode);
      if (c.setup) c.setup(m);
      list->push_back(&m);
    }
  }
  TcpLines lines;
  asio::io_context io;
  std::vector<asio::awaitable<TcpRequestResult>> work;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TcpExchangeOptions options{.idle = table[i].idle};
    work.push_back(TcpUtils::sendTcpRequestDetailed(on[i]->ip(), 4028, kCmd, table[i].responseMs,
                                                     table[i].connectMs, true, options));
    work.push_back(TcpUtils::sendTcpRequestDetailed(off[i]->ip(), 4028, kCmd, table[i].responseMs,
                                                     table[i].connectMs, false, options));
  }
  auto results = runAll(io, std::move(work), threads);

  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& c = table[i];
    SCOPED_TRACE(c.name);
    for (int pass = 0; pass < 2; ++pass) {
      const auto& r = results[2 * i + pass];
      EXPECT_EQ(toString(r.failureType), toString(c.kind));
      if (c.kind == TcpFailureType::none) {
        ASSERT_TRUE(r.response.has_value());
        if (!c.exact.empty()) {
          EXPECT_EQ(*r.response, c.exact);
        }
        if (!c.prefix.empty()) {
          EXPECT_EQ(r.response->rfind(c.prefix, 0), 0u) << *r.response;
        }
        if (c.size) {
          EXPECT_EQ(r.response->size(), c.size);
        }
      } else {
        EXPECT_FALSE(r.response.has_value());
      }
    }
    // The log tells which rule ended the exchange.
    auto logged = lines.forIp(on[i]->ip());
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find(" phase=connect-start "), std::string::npos) << logged.front();
    std::string phase = std::string(" phase=") + c.phase + " ";
    std::string result = c.result ? std::string(" result=") + c.result : std::string();
    bool found = false;
    for (auto& l : logged)
      if (l.find(phase) != std::string::npos && l.find(result) != std::string::npos) found = true;
    EXPECT_TRUE(found) << "no line with" << phase << result << "; last: " << logged.back();
    EXPECT_TRUE(lines.forIp(off[i]->ip()).empty()) << "a [tcp] line with logTcp off";
  }
  // Nothing stays open on the machines' side once the exchanges are over.
  EXPECT_TRUE(fleet.waitUntilNoOpenConnections());
}

bool isBulk(const Case& c) { return c.size >= TcpUtils::kMaxAnswerBytes - 1; }

// The thread count the scan worker runs its loops on.
int realThreads() { return std::max(2, scanIsolateOptions().loopThreads); }

}  // namespace

TEST(TcpUtils, EndRulesAndFailureKinds) {
  auto table = cases();
  std::erase_if(table, isBulk);
  for (int threads : {1, realThreads()}) {
    SCOPED_TRACE(threads);
    checkCases(table, threads);
  }
}

// Apart from the timing-sensitive cases: moving megabytes through one fake
// can hold up a trickle long enough to look like silence.
TEST(TcpUtils, AnswerIsCappedAt4MiB) {
  auto table = cases();
  std::erase_if(table, [](const Case& c) { return !isBulk(c); });
  ASSERT_EQ(table.size(), 2u);
  checkCases(table, realThreads());
}

// A port that does not fit 16 bits is a socket error; it never wraps round
// to another port (65536 + 4028 would reach the machine's 4028).
TEST(TcpUtils, PortsOutsideTheRangeAreRefused) {
  FakeFleet fleet;
  auto& m = fleet.add(FakeFamily::orvaneZ81);
  TcpLines lines;
  asio::io_context io;
  std::vector<asio::awaitable<TcpRequestResult>> work;
  for (int port : {-1, 65536, 65536 + 4028, -65536 + 4028})
    work.push_back(TcpUtils::sendTcpRequestDetailed(m.ip(), port, "estats", 3000, 1000, true));
  for (auto& r : runAll(io, std::move(work))) {
    EXPECT_EQ(toString(r.failureType), toString(TcpFailureType::socketError));
    EXPECT_FALSE(r.response);
  }
  EXPECT_EQ(m.connectionsAccepted(), 0u);
  for (auto& l : lines.forIp(m.ip()))
    if (l.find(" phase=connect-exception ") != std::string::npos) return;
  ADD_FAILURE() << "no connect-exception line";
}

// A command the machine never takes in ends when the connect time-out runs
// out during the write.
TEST(TcpUtils, ACommandTheMachineNeverTakesEndsAtTheConnectTimeOut) {
  FakeFleet fleet;
  auto& m = fleet.add(FakeFamily::orvaneZ81, AnswerMode::neverReads);
  TcpLines lines;
  asio::io_context io;
  std::vector<asio::awaitable<TcpRequestResult>> work;
  // Far more than the two ends' buffers hold.
  work.push_back(TcpUtils::sendTcpRequestDetailed(m.ip(), 4028, std::string(64u << 20, 'c'), 3000, 300, true));
  auto r = runAll(io, std::move(work));
  EXPECT_EQ(toString(r[0].failureType), toString(TcpFailureType::connectTimeout));
  bool logged = false;
  for (auto& l : lines.forIp(m.ip())) logged = logged || l.find(" phase=connect-timeout ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(TcpUtils, SocketFailuresAreClassifiedByCode) {
  struct {
    std::errc code;
    TcpFailureType kind;
  } table[] = {
      {std::errc::timed_out, TcpFailureType::connectTimeout},
      {std::errc::connection_refused, TcpFailureType::connectionRefused},
      {std::errc::host_unreachable, TcpFailureType::unreachable},
      {std::errc::network_unreachable, TcpFailureType::unreachable},
      {std::errc::connection_reset, TcpFailureType::socketError},
      {std::errc::broken_pipe, TcpFailureType::socketError},
  };
  for (auto& row : table)
    EXPECT_EQ(toString(TcpUtils::_mapSocketFailure(std::make_error_code(row.code))), toString(row.kind))
        << std::make_error_code(row.code).message();
  // The asio spelling of the same errors.
  EXPECT_EQ(TcpUtils::_mapSocketFailure(asio::error::connection_refused), TcpFailureType::connectionRefused);
  EXPECT_EQ(TcpUtils::_mapSocketFailure(asio::error::host_unreachable), TcpFailureType::unreachable);
}

TEST(TcpUtils, SendTcpRequestGivesTheTextOrNone) {
  FakeFleet fleet;
  auto& good = fleet.add(FakeFamily::orvaneZ83);
  auto& dead = fleet.add(FakeFamily::orvaneZ83, AnswerMode::refuse);
  asio::io_context io;
  std::vector<asio::awaitable<std::optional<std::string>>> work;
  work.push_back(TcpUtils::sendTcpRequest(good.ip(), 4028, "estats", 3000, 1000, false));
  work.push_back(TcpUtils::sendTcpRequest(dead.ip(), 4028, "estats", 3000, 1000, false));
  work.push_back(TcpUtils::sendTcpRequest("not an address", 4028, "estats", 3000, 1000, false));
  auto r = runAll(io, std::move(work));
  ASSERT_TRUE(r[0].has_value());
  EXPECT_NE(r[0]->find("CPU[Z83]"), std::string::npos);
  EXPECT_FALSE(r[1].has_value());
  EXPECT_FALSE(r[2].has_value());
  // The command goes out as it stands: no line end, no NUL.
  EXPECT_EQ(good.commands(), std::vector<std::string>{"estats"});
}

TEST(TcpUtils, RetryMakesThreeAttemptsOneSecondApart) {
  FakeFleet fleet;
  auto& m = fleet.add(FakeFamily::orvaneZ81, AnswerMode::closeWithoutData);
  asio::io_context io;
  std::vector<asio::awaitable<std::optional<std::string>>> work;
  work.push_back(TcpUtils::retryTcpRequest(m.ip(), 4028, "estats", 3000, 1000));
  auto start = std::chrono::steady_clock::now();
  auto r = runAll(io, std::move(work));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r[0].has_value());
  EXPECT_EQ(m.commandCount(), 3u);
  EXPECT_GE(took, 2s);

  // A machine that answers at the first attempt is asked once.
  auto& ok = fleet.add(FakeFamily::orvaneZ81);
  std::vector<asio::awaitable<std::optional<std::string>>> again;
  again.push_back(TcpUtils::retryTcpRequest(ok.ip(), 4028, "estats", 3000, 1000));
  auto r2 = runAll(io, std::move(again));
  EXPECT_TRUE(r2[0].has_value());
  EXPECT_EQ(ok.commandCount(), 1u);
}

TEST(TcpUtils, MainLoopCallersResumeOnTheMainThread) {
  FakeFleet fleet;
  auto& m = fleet.add(FakeFamily::antminer);
  auto mainThread = std::this_thread::get_id();
  auto r = blockOn([&]() -> Task<std::pair<TcpRequestResult, bool>> {
    auto res = co_await MainLoopTcp::sendTcpRequestDetailed(m.ip(), 4028, R"({"command":"stats","new_api":true})",
                                                            3000, 1000, false);
    co_return std::make_pair(res, std::this_thread::get_id() == mainThread);
  }());
  EXPECT_EQ(r.first.failureType, TcpFailureType::none);
  ASSERT_TRUE(r.first.response);
  EXPECT_NE(r.first.response->find("\"STATS\""), std::string::npos);
  EXPECT_TRUE(r.second);
  auto missing = blockOn(MainLoopTcp::sendTcpRequest(m.ip(), 4029, "estats", 3000, 1000, false));
  EXPECT_FALSE(missing.has_value());
}
