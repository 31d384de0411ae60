// Opening a machine's web page: the plain address, the auto-login page and
// its file, the Z83 token and every fall-back.

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/mvvm/pc_home/controller/machine_web_page.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/utils/hi_cache/hi_cache.h"
#include "pc_home_fakes.h"
#include "support/fake_fleet.h"
#include "support/fake_pc_home_backend.h"
#include "support/log_capture.h"
#include "support/pc_home_probe.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the bytes compare exactly. A file that cannot be opened gives an empty
// string, so a search in it finds nothing.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real controller against a fake screen, which records the addresses opened, and a fake
// backend, which counts login reads and supplies the account used when no login is stored.
class PcHomeWebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    HiCache::resetForTesting();
    blockOn(HiCache::preInit());
    screen = std::make_shared<test::FakeScreen>();
    backend = std::make_shared<test::FakePcHomeBackend>();
    backend->account = {"dev-user", "dev-pass"};
    c = std::make_unique<PcHomeController>(screen, backend);
    // The page has one fixed path shared by the tests, so what an earlier test left there must go
    // first. Removing a path that does not exist is no error.
    fs::remove(autoLoginPagePath());
  }
  void TearDown() override {
    c.reset();
    HiCache::getInstance().store().flush();
  }
  // Waits for the whole operation and lets its exception through, which the EXPECT_THROW checks
  // rely on.
  void open(const std::string& ip, std::optional<std::string> cpu, std::optional<std::string> type,
            std::optional<std::string> place) {
    blockOn(c->openMinerByGoogle(ip, std::move(cpu), std::move(type), std::move(place)));
  }
  std::string pageUri() const { return "file://" + autoLoginPagePath().string(); }

  std::shared_ptr<test::FakeScreen> screen;
  std::shared_ptr<test::FakePcHomeBackend> backend;
  std::unique_ptr<PcHomeController> c;
};

TEST_F(PcHomeWebPage, AntminerGetsItsPlainAddressWithoutALoginRead) {
  open("127.0.8.1", std::nullopt, "antminer", "p1");
  EXPECT_EQ(screen->openedUris, (std::vector<std::string>{"http://127.0.8.1"}));
  // A place is given, so a login could have been looked up. The count of 0 shows that the machine
  // type alone rules the read out.
  EXPECT_EQ(backend->loginReads, 0);

  test::LogCapture log;
  open("", "Z83", "orvane", "p1");
  // The list still holds the one address from the call before, so the empty ip opened nothing.
  EXPECT_TRUE(screen->openedUris.size() == 1 && log.contains("[open-miner] skip empty ip"));

  // A failure to open the plain address ends the operation with it.
  screen->refusedUriPrefixes = {"http://"};
  EXPECT_THROW(open("127.0.8.1", std::nullopt, "antminer", "p1"), std::runtime_error);
}

TEST_F(PcHomeWebPage, OrvaneGetsAnOwnerOnlyPageThatPostsItsLogin) {
  // No stored login: the default account.
  open("127.0.8.2", "Z81", "orvane", "p1");
  ASSERT_EQ(screen->openedUris, (std::vector<std::string>{pageUri()}));
  // The lookup took place and found nothing, which is what leads to the account set in SetUp.
  EXPECT_EQ(backend->loginReads, 1);
  auto page = readFile(autoLoginPagePath());
  EXPECT_NE(page.find(R"(<form id="autoLoginForm" action="http://127.0.8.2/dashboard.cgi" method="post">)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(name="username" value="dev-user")"), std::string::npos);
  EXPECT_NE(page.find(R"(name="password" value="dev-pass")"), std::string::npos);
  EXPECT_NE(page.find("}, 50);"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(autoLoginPagePath().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; 0600 is read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A stored login whose password is empty keeps it; hostile values stay values.
  LoginCredentialsModel login;
  login.username = R"(a"><script>alert(1)</script>)";
  login.password = "";
  backend->logins[{"1", "p1"}] = login;
  ::chmod(autoLoginPagePath().c_str(), 0644);
  open("127.0.8.2", std::nullopt, "orvane", "p1");
  page = readFile(autoLoginPagePath());
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  // The quote must become &quot; because a bare one would end the value attribute and turn the
  // rest of the name into markup.
  EXPECT_NE(page.find(R"(value="a&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;")"), std::string::npos);
  EXPECT_NE(page.find(R"(name="password" value="")"), std::string::npos);
  ASSERT_EQ(::stat(autoLoginPagePath().c_str(), &st), 0);
  // The mode was widened to 0644 before this open, so 0600 here shows that it is set anew on each
  // write and not kept from the older file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No place: no login read at all.
  open("127.0.8.2", std::nullopt, "orvane", std::nullopt);
  // The two opens with place p1 made one read each; the open without a place adds none.
  EXPECT_EQ(backend->loginReads, 2);
}

TEST_F(PcHomeWebPage, APlantedLinkIsReplacedNeverFollowed) {
  const fs::path victim = fs::path(g_get_tmp_dir()) / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  // Writing through this link would overwrite the victim's text, so the link itself has to be
  // replaced.
  fs::create_symlink(victim, autoLoginPagePath());
  open("127.0.8.3", "Z81", "orvane", std::nullopt);
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(autoLoginPagePath()));
  EXPECT_NE(readFile(autoLoginPagePath()).find("127.0.8.3"), std::string::npos);

  // Neither is a hard link to another file, nor anything that is no file.
  fs::remove(autoLoginPagePath());
  // A hard link shares its data with the victim, so truncating the path in place would change
  // both. Only a new file put in its place leaves the victim whole.
  fs::create_hard_link(victim, autoLoginPagePath());
  writeOwnerOnlyFile(autoLoginPagePath(), "page");
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_EQ(readFile(autoLoginPagePath()), "page");
  fs::remove(autoLoginPagePath());
  // Opening a FIFO for writing blocks until a reader comes, so a writer that opened the path as it
  // stands would hang here.
  ASSERT_EQ(::mkfifo(autoLoginPagePath().c_str(), 0600), 0);
  writeOwnerOnlyFile(autoLoginPagePath(), "page");
  EXPECT_TRUE(fs::is_regular_file(autoLoginPagePath()));
  fs::remove(autoLoginPagePath());
  fs::create_directory(autoLoginPagePath());
  // A directory cannot be replaced by the file. The writer is called directly, so its error is
  // seen here.
  EXPECT_THROW(writeOwnerOnlyFile(autoLoginPagePath(), "page"), std::system_error);
  fs::remove(autoLoginPagePath());
}

TEST_F(PcHomeWebPage, AnOpenerThatFailsFallsBackToThePlainAddress) {
  test::LogCapture log;
  // Only file addresses are refused, so the second attempt with http can succeed. The fake records
  // refused addresses as well, hence two entries below.
  screen->refusedUriPrefixes = {"file://"};
  open("127.0.8.4", "Z81", "orvane", std::nullopt);
  EXPECT_EQ(screen->openedUris, (std::vector<std::string>{pageUri(), "http://127.0.8.4"}));
  EXPECT_TRUE(log.contains("[open-miner] auto-login html failed, fallback bare url ip=127.0.8.4 error=无法打开 " +
                           pageUri()));
}

TEST_F(PcHomeWebPage, Z83OpensWithATokenOrFallsBackWhenTheValueFails) {
  test::FakeFleet fleet;
  const int httpPort = 18080;
  auto& miner = fleet.add({.family = test::FakeFamily::orvaneZ83, .httpPort = httpPort});
  // Points the token request at the fake's port. The address opened in the browser carries no port
  // all the same.
  probe(*c).machineWebPort() = httpPort;
  // The body is not valid JSON: text stands before the brace and a comma after the last pair. The
  // token must still be read from it.
  miner.setHttpReply("/get_auth.cgi", {200, "x{\n \"code\" : \"200\" ,\n \"auth\" : \"ab12\" ,\n}\n", "text/plain"});
  open(miner.ip(), "Z83-B", "orvane", std::nullopt);
  ASSERT_EQ(screen->openedUris.size(), 1u);
  // The auth parameter is the one-time value followed directly by the digest prefix of the
  // password. The cpu "Z83-B" shows that a suffix does not keep a machine off this path.
  EXPECT_EQ(screen->openedUris[0], "http://" + miner.ip() + "?auth=ab12" + passwordDigestPrefix("dev-pass"));
  const auto requests = miner.httpRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/get_auth.cgi");
  // A rfind from position 0 tests for a prefix; the number after num= is left unchecked.
  EXPECT_EQ(requests[0].target.rfind("/get_auth.cgi?num=", 0), 0u);

  test::LogCapture log;
  miner.setHttpReply("/get_auth.cgi", {500, "oops", "text/plain"});
  open(miner.ip(), "Z83", "orvane", std::nullopt);
  EXPECT_EQ(screen->openedUris.back(), "http://" + miner.ip());
  EXPECT_TRUE(log.contains("[open-miner] Z83 auth failed, fallback bare url ip=" + miner.ip() +
                           " error=获取随机数时发生错误: 获取随机数失败，状态码: 500"));
}

TEST_F(PcHomeWebPage, DoubleTapTakesTheStoredAddressAndCpuWhereTheRowHasNone) {
  MachineLogModel r;
  r.id = 4;
  r.ip = "127.0.8.5";
  r.cpu = "Z81";
  r.machineType = "antminer";
  backend->records.push_back(r);
  // The row passes an empty ip and no cpu, so the address comes from record 4. Its stored type,
  // antminer, then selects the plain address.
  blockOn(c->openMinerByGoogleByLogId(4, "", std::nullopt));
  EXPECT_EQ(screen->openedUris, (std::vector<std::string>{"http://127.0.8.5"}));
  // An unknown id fails even though an ip is passed with it.
  EXPECT_THROW(blockOn(c->openMinerByGoogleByLogId(99, "127.0.8.5", std::nullopt)), std::runtime_error);
}

TEST(MachineWebPage, OneTimeValueBodies) {
  EXPECT_EQ(parseRoundNumBody(R"({"code":"200","auth":"f00d"})"), "f00d");
  // Text outside the braces is dropped, the trailing comma is accepted and whitespace goes even
  // inside values, so "a b" becomes "ab".
  EXPECT_EQ(parseRoundNumBody("junk {\n  \"code\" : \"200\" ,\r\n\t\"auth\" : \"a b\" ,\n} tail"), "ab");
  // Both fields must be there as strings: a numeric code of 200 is refused just as a missing one
  // is.
  for (const char* bad : {"", "no map", R"({"auth":"x"})", R"({"code":200,"auth":"x"})", R"({"code":"1","auth":7})",
                          "[1,2]", "{,}"})
    EXPECT_THROW(parseRoundNumBody(bad), std::exception) << bad;
  EXPECT_EQ(passwordDigestPrefix(""), "e3648f741d82e54f33fc86c9");
  EXPECT_EQ(htmlEscape(R"(<a href='x'>&"</a>)"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

}  // namespace
}  // namespace quelt
