/*
 * Runs the HTTP client against fake miners and compares each response with what the fake recorded.
 * The usual path is request() to build the input, webFake() for a server, and runOnIo() to drive
 * one send to its end; failureOf() turns a thrown HttpError into a value to compare. The tests on
 * concurrency and cancellation own an io_context instead, one send lives inside a worker, and the
 * last test goes through the main loop. The fleet is the first local in each test, so the fakes
 * outlive the sends that talk to them.
 */
#include "core/utils/http/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform/worker.h"
#include "support/fake_fleet.h"
#include "support/io_run.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

constexpr int kWebPort = 8080;

// With the login challenge off, a request is answered on its first exchange, so the counts of
// requests and connections in the tests equal the number of sends. Several tests keep the returned
// reference while adding more fakes, so they depend on FakeFleet::add leaving earlier ones valid.
FakeMiner& webFake(FakeFleet& fleet) {
  FakeMinerOptions o;
  o.family = FakeFamily::antminer;
  o.httpPort = kWebPort;
  auto& m = fleet.add(o);
  m.setChallenge(FakeChallenge::none);
  return m;
}

std::string urlOf(const FakeMiner& m, const std::string& path) {
  return "http://" + m.ip() + ":" + std::to_string(m.httpPort()) + path;
}

HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// An exception other than HttpError passes through and fails the test by itself. A send that
// succeeds is recorded as a failure first; the value returned after that is a filler.
HttpFailure failureOf(HttpRequest r) {
  try {
    runOnIo(HttpClient::send(std::move(r)));
  } catch (const HttpError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the send did not fail";
  return HttpFailure::other;
}

// Points every proxy variable curl reads at a port where nothing listens.
struct ScopedProxyEnvironment {
  ScopedProxyEnvironment() {
    // The last argument overwrites a value that is already set, so the proxy settings of the
    // machine running the tests cannot decide the outcome.
    for (const char* v : kVars) setenv(v, "http://127.0.0.1:9", 1);
  }
  ~ScopedProxyEnvironment() {
    for (const char* v : kVars) unsetenv(v);
  }
  static constexpr const char* kVars[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
};

}  // namespace

TEST(HttpClient, SendsExactlyWhatItIsGivenStraightToTheMachineOnAFreshConnectionEachTime) {
  FakeFleet fleet;
  auto& m = webFake(fleet);
  // If the client used these variables, the sends below would end at the dead port, so their 200
  // answers show a direct connection.
  ScopedProxyEnvironment proxies;

  auto withType = request("POST", urlOf(m, "/cgi-bin/blink.cgi"), R"({"blink":true})");
  withType.headers.push_back({"Content-Type", "application/json"});
  auto r = runOnIo(HttpClient::send(withType));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("B000"), std::string::npos);
  EXPECT_EQ(r.header("content-type"), "application/json");

  // No Content-Type is given here. By default curl labels such a POST body as a form, which the
  // check on seen[1] rules out.
  auto bare = request("POST", urlOf(m, "/cgi-bin/blink.cgi"), R"({"blink":false})");
  EXPECT_EQ(runOnIo(HttpClient::send(bare)).status, 200);
  EXPECT_EQ(runOnIo(HttpClient::send(request("GET", urlOf(m, "/cgi-bin/get_miner_conf.cgi")))).status, 200);
  // Large enough that curl would otherwise ask "Expect: 100-continue".
  m.setHttpReply("/upload", {200, "ok", "text/plain"});
  EXPECT_EQ(runOnIo(HttpClient::send(request("POST", urlOf(m, "/upload"), std::string(1536 * 1024, 'u')))).status, 200);

  auto seen = m.httpRequests();
  // This must stop the test on a mismatch, because the lines below index up to seen[3].
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].body.size(), 1536u * 1024u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"blink":true})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[1].header("Content-Type")) << "no form type of curl's own";
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  for (const auto& s : seen) {
    EXPECT_FALSE(s.header("Expect"));
    EXPECT_FALSE(s.header("Authorization"));
    // 8080 is not the default port of http, so it has to appear in the Host header.
    EXPECT_EQ(s.header("Host"), m.ip() + ":" + std::to_string(kWebPort));
  }
  EXPECT_EQ(m.httpConnections(), 4u) << "one connection per send";
  // The first send switched the LED on and the second switched it off, so the final state shows
  // that both bodies were acted on in order.
  EXPECT_FALSE(m.state().ledOn);
}

TEST(HttpClient, ARedirectComesBackAsTheResponse) {
  FakeFleet fleet;
  auto& m = webFake(fleet);
  auto& other = webFake(fleet);
  // The target is a second fake, so a redirect that was followed would leave a request in its
  // list.
  m.setHttpReply("/cgi-bin/reboot.cgi", {302, "", "text/plain", {"Location: " + urlOf(other, "/cgi-bin/reboot.cgi")}});
  auto r = runOnIo(HttpClient::send(request("GET", urlOf(m, "/cgi-bin/reboot.cgi"))));
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(other.httpRequests().empty());
}

TEST(HttpClient, FailuresComeBackByKind) {
  FakeFleet fleet;
  auto& m = webFake(fleet);
  auto& noWeb = fleet.add(FakeFamily::antminer);  // nothing listens on the web port
  auto& silent = webFake(fleet);
  silent.setHttpSilent(true);

  // The web server of this fake is on 8080, so 8081 on the same address refuses the connection.
  EXPECT_EQ(failureOf(request("GET", "http://" + m.ip() + ":8081/x")), HttpFailure::connect);
  EXPECT_EQ(failureOf(request("GET", "http://" + noWeb.ip() + ":8080/cgi-bin/reboot.cgi")), HttpFailure::connect);

  auto slow = request("GET", urlOf(silent, "/cgi-bin/reboot.cgi"));
  slow.timeout = 300ms;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(slow), HttpFailure::timeout);
  // The lower bound proves that the failure came from waiting out the 300 ms and not from an early
  // refusal; 50 ms are left as slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);

  // A header that would end its line early is refused before anything goes out.
  auto injected = request("GET", urlOf(m, "/cgi-bin/reboot.cgi"));
  injected.headers.push_back({"Authorization", "Digest x\r\nX-Extra: 1"});
  EXPECT_EQ(failureOf(injected), HttpFailure::badRequest);
  EXPECT_EQ(failureOf(request("GET", "ftp://" + m.ip() + "/")), HttpFailure::badRequest);
  // Neither the split header nor the ftp address may reach the fake, although its web server was
  // up and would have recorded them.
  EXPECT_TRUE(m.httpRequests().empty());
  EXPECT_EQ(m.state().rebootCount, 0);
}

TEST(HttpClient, BodiesAreKeptUpToFourMebibytes) {
  FakeFleet fleet;
  auto& m = webFake(fleet);
  m.setHttpReply("/exact", {200, std::string(HttpClient::kMaxBodyBytes, 'a'), "text/plain"});
  m.setHttpReply("/over", {200, std::string(HttpClient::kMaxBodyBytes + 1, 'a'), "text/plain"});
  // The limit is inclusive: a body of exactly kMaxBodyBytes arrives whole, and one byte more fails
  // the send instead of being cut short.
  EXPECT_EQ(runOnIo(HttpClient::send(request("GET", urlOf(m, "/exact")))).body.size(), HttpClient::kMaxBodyBytes);
  EXPECT_EQ(failureOf(request("GET", urlOf(m, "/over"))), HttpFailure::tooLarge);
}

TEST(HttpClient, ManySendsOfOneContextRunTogether) {
  FakeFleet fleet;
  std::vector<FakeMiner*> fakes;
  for (int i = 0; i < 8; ++i) {
    fakes.push_back(&webFake(fleet));
    fakes.back()->setDelay(200ms);
  }
  asio::io_context io;
  int ok = 0;
  for (auto* f : fakes)
    asio::co_spawn(io, HttpClient::send(request("GET", urlOf(*f, "/cgi-bin/reboot.cgi"))),
                   [&](std::exception_ptr e, HttpResponse r) { ok += !e && r.status == 200; });
  auto t0 = std::chrono::steady_clock::now();
  // The eight sends were queued before this call and all progress on this one thread, so the
  // handlers can add to ok without a lock. One after another they would need 8 x 200 = 1600 ms,
  // which is above the 1500 ms bound.
  io.run();
  EXPECT_EQ(ok, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "eight 200 ms answers did not overlap";
}

TEST(HttpClient, ACancelledSendEndsAtOnce) {
  FakeFleet fleet;
  auto& silent = webFake(fleet);
  silent.setHttpSilent(true);
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<HttpFailure> failure;
  asio::co_spawn(io, HttpClient::send(request("GET", urlOf(silent, "/cgi-bin/reboot.cgi"))),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, HttpResponse) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const HttpError& h) {
                     failure = h.kind();
                   }
                 }));
  // Waiting for the request makes sure the cancel hits a transfer under way. The emit is posted to
  // io because a cancellation_signal must not be used from another thread while the coroutine
  // runs.
  std::thread watcher([&] {
    silent.waitForHttpRequests(1);
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  });
  io.run();
  watcher.join();
  // An empty optional fails here too, so a send that ended without an error is caught.
  EXPECT_EQ(failure, HttpFailure::aborted);
}

TEST(HttpClient, AStoppedWorkerIsNeverHeldInsideATransfer) {
  FakeFleet fleet;
  auto& silent = webFake(fleet);
  silent.setHttpSilent(true);
  const std::string url = urlOf(silent, "/cgi-bin/reboot.cgi");
  auto handle = WorkerHandle::start(
      "HttpWorker",
      [url](WorkerContext&) -> asio::awaitable<void> {
        HttpRequest r;
        r.url = url;
        // Far above the 2 s bound below, so a quick end can come only from dispose() and not from
        // the timeout.
        r.timeout = 60s;
        co_await HttpClient::send(r);
      },
      [](const Message&) {});
  // Without this wait the worker could be disposed before its transfer began, and the test would
  // prove nothing.
  ASSERT_TRUE(silent.waitForHttpRequests(1));
  auto t0 = std::chrono::steady_clock::now();
  handle->dispose();
  WorkerReaper::joinAll();
  EXPECT_EQ(WorkerReaper::liveWorkers(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(MainLoopHttp, AnExchangeFromTheMainLoop) {
  FakeFleet fleet;
  auto& m = webFake(fleet);
  auto r = blockOn(MainLoopHttp::send(request("GET", urlOf(m, "/get_auth.cgi?num=1700000000000"))));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"auth\""), std::string::npos);
  ASSERT_EQ(m.httpRequests().size(), 1u);
  EXPECT_EQ(m.httpRequests()[0].target, "/get_auth.cgi?num=1700000000000");

  // The same fake goes silent after a good exchange; the timeout must come out of blockOn as an
  // HttpError.
  m.setHttpSilent(true);
  auto slow = request("GET", urlOf(m, "/get_auth.cgi?num=1"));
  slow.timeout = 200ms;
  EXPECT_THROW(blockOn(MainLoopHttp::send(slow)), HttpError);
}
