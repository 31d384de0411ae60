#include "core/platform/key_value_store.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/platform/task.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace quelt;

namespace {

// The crash test re-runs this binary as a writer that loops until killed.
// It is caught here, before main, so the child never starts the test runner.
constexpr const char* kChildFileEnv = "QUELT_KV_CRASH_FILE";
constexpr const char* kChildAckEnv = "QUELT_KV_CRASH_ACK_FD";

// Every round writes a counter and a long list whose last element repeats
// the counter, so a torn or mixed file is seen.
KeyValueStore::StringList bigList(std::int64_t counter) {
  KeyValueStore::StringList l(20000, std::string(24, 'x'));
  l.back() = std::to_string(counter);
  return l;
}

const bool kIsCrashChild = [] {
  const char* file = std::getenv(kChildFileEnv);
  const char* ack = std::getenv(kChildAckEnv);
  if (!file || !ack) return false;
  int fd = std::atoi(ack);
  KeyValueStore store(file);
  store.loadNow();
  std::int64_t counter = store.getInt("counter").value_or(0);
  for (;;) {
    ++counter;
    store.set("counter", counter);
    store.set("big", bigList(counter));
    store.flush();
    if (::write(fd, &counter, sizeof counter) != sizeof counter) std::_Exit(3);
  }
}();

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(KeyValueStore, KeepsEachTypeAcrossARestart) {
  test::TempDir dir;
  auto file = dir.path() / "settings.json";
  // A locale with a decimal comma must not change what is written or read.
  const char* oldLocale = std::setlocale(LC_ALL, nullptr);
  std::string saved = oldLocale ? oldLocale : "C";
  for (const char* l : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
    if (std::setlocale(LC_ALL, l)) break;
  {
    KeyValueStore s(file);
    s.loadNow();
    s.set("text", std::string("0.2"));
    s.set("empty", std::string());
    s.set("list", KeyValueStore::StringList{"orvane", "antminer"});
    s.set("emptyList", KeyValueStore::StringList{});
    s.set("flag", true);
    s.set("big", std::int64_t{1766300000123});
    s.set("negative", std::int64_t{-1500});
    s.set("gone", std::string("x"));
    s.remove("gone");
  }  // the destructor waits for the writes
  KeyValueStore again(file);
  again.loadNow();
  std::setlocale(LC_ALL, saved.c_str());

  EXPECT_EQ(again.getString("text"), "0.2");
  EXPECT_EQ(again.getString("empty"), "");
  EXPECT_EQ(again.getStringList("list"), (KeyValueStore::StringList{"orvane", "antminer"}));
  EXPECT_EQ(again.getStringList("emptyList"), KeyValueStore::StringList{});
  EXPECT_EQ(again.getBool("flag"), true);
  EXPECT_EQ(again.getInt("big"), 1766300000123);
  EXPECT_EQ(again.getInt("negative"), -1500);
  EXPECT_FALSE(again.contains("gone"));
  EXPECT_EQ(again.getInt("missing"), std::nullopt);
  // Asking for another type than the stored one is an error, not a guess.
  EXPECT_THROW(again.getBool("text"), KeyValueTypeError);
  EXPECT_THROW(again.getInt("list"), KeyValueTypeError);
  EXPECT_THROW(again.getString("big"), KeyValueTypeError);
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(KeyValueStore, UnloadedStoreDropsWritesAndReadsNothing) {
  test::TempDir dir;
  auto file = dir.path() / "settings.json";
  {
    std::ofstream(file) << R"({"k": "v"})";
  }
  KeyValueStore s(file);
  s.set("k", std::string("lost"));
  s.remove("k");
  EXPECT_EQ(s.get("k"), std::nullopt);
  blockOn([](KeyValueStore& st) -> Task<void> { co_await st.loadAsync(); }(s));
  EXPECT_TRUE(s.isLoaded());
  EXPECT_EQ(s.getString("k"), "v");
}

TEST(KeyValueStore, BrokenFileIsMovedAsideAndUnknownKindsAreCarried) {
  test::TempDir dir;
  auto file = dir.path() / "settings.json";
  {
    std::ofstream(file) << R"({"k": "v", "broken)";
  }
  KeyValueStore broken(file);
  broken.loadNow();
  EXPECT_TRUE(broken.isLoaded());
  EXPECT_FALSE(broken.contains("k"));
  auto aside = dir.path() / "settings.json.broken";
  EXPECT_EQ(readAll(aside), R"({"k": "v", "broken)");

  // Nesting the store would copy and write out recursively counts as broken
  // too (100,000 levels used to crash every start-up).
  const std::string deep = R"({"k": "v", "deep": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  {
    std::ofstream(file) << deep;
  }
  KeyValueStore tooDeep(file);
  tooDeep.loadNow();
  EXPECT_TRUE(tooDeep.isLoaded());
  EXPECT_FALSE(tooDeep.contains("k"));
  EXPECT_EQ(readAll(aside), deep);

  {
    std::ofstream(file) << R"({"real": 1.5, "nested": {"a": 1}, "k": "v"})";
  }
  {
    KeyValueStore s(file);
    s.loadNow();
    EXPECT_EQ(s.get("real"), std::nullopt);
    s.set("k2", std::string("w"));
  }
  auto doc = nlohmann::json::parse(readAll(file));
  EXPECT_EQ(doc["real"], 1.5);
  EXPECT_EQ(doc["nested"]["a"], 1);
  EXPECT_EQ(doc["k"], "v");
  EXPECT_EQ(doc["k2"], "w");
}

TEST(KeyValueStore, SurvivesAKillInTheMiddleOfAWrite) {
  ASSERT_FALSE(kIsCrashChild);
  test::TempDir dir;
  auto file = dir.path() / "settings.json";
  std::mt19937 rng(12345);
  std::int64_t lastAcked = 0;
  for (int round = 0; round < 10; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string envFile = std::string(kChildFileEnv) + "=" + file.string();
    std::string envAck = std::string(kChildAckEnv) + "=" + std::to_string(fds[1]);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(envFile.data());
    env.push_back(envAck.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    ::close(fds[1]);

    // Let it finish a few writes, then kill it at a varying point of the next.
    int acks = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < acks; ++i) {
      std::int64_t c = 0;
      ASSERT_EQ(::read(fds[0], &c, sizeof c), static_cast<ssize_t>(sizeof c));
      lastAcked = c;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Writes acknowledged after our last read may also have landed.
    std::int64_t c = 0;
    while (::read(fds[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c)) lastAcked = c;
    ::close(fds[0]);

    KeyValueStore after(file);
    after.loadNow();
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "settings.json.broken")) << "round " << round;
    auto counter = after.getInt("counter");
    ASSERT_TRUE(counter.has_value()) << "round " << round;
    // The old or the new file: the last acknowledged write or the one after it.
    EXPECT_TRUE(*counter == lastAcked || *counter == lastAcked + 1) << *counter << " vs " << lastAcked;
    auto big = after.getStringList("big");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->size(), 20000u);
    // Each set() is its own snapshot: after the child's set of the counter
    // and before its set of the list, the file may hold the new counter with
    // the previous list. An acknowledged write was flushed whole.
    if (*counter == lastAcked) {
      EXPECT_EQ(big->back(), std::to_string(*counter));
    } else {
      EXPECT_TRUE(big->back() == std::to_string(*counter) || big->back() == std::to_string(*counter - 1))
          << big->back() << " with counter " << *counter;
    }
    EXPECT_EQ(modeOf(file), 0600u);
    lastAcked = *counter;
  }
  // Loading cleared the temporary files that the kills left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
}

TEST(KeyValueStore, AFileThatCannotBeReadIsNeverReplacedByAnEmptyStore) {
  // A file the store cannot open is as good as broken: moved aside, or, when
  // even that fails, left alone for the whole run. (A link to itself cannot
  // be opened by anyone; a root-owned file is the everyday case.)
  struct Case {
    const char* name;
    bool asideBlocked;
    bool permissions;  // an owner-only file of another user, where the test can make one
  };
  const std::vector<Case> cases = {{"link loop", false, false}, {"link loop, aside blocked", true, false},
                                   {"no read permission", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.permissions && ::geteuid() == 0) continue;  // root reads everything
    test::TempDir dir;
    auto file = dir.path() / "settings.json";
    auto aside = dir.path() / "settings.json.broken";
    if (c.permissions) {
      std::ofstream(file) << R"({"k": "v"})";
      ::chmod(file.c_str(), 0);
    } else {
      std::filesystem::create_symlink("settings.json", file);
    }
    if (c.asideBlocked) {
      std::filesystem::create_directories(aside / "occupied");
    }
    KeyValueStore s(file);
    s.loadNow();
    EXPECT_TRUE(s.isLoaded());
    EXPECT_NE(s.problem(), "");
    EXPECT_EQ(s.writesRefused(), c.asideBlocked);
    s.set("k", std::string("new"));
    s.flush();
    if (c.asideBlocked) {
      // Still the link, never replaced.
      EXPECT_TRUE(std::filesystem::is_symlink(file));
      EXPECT_EQ(s.getString("k"), "new");  // kept in memory for the run
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(aside) || std::filesystem::is_regular_file(aside));
      EXPECT_EQ(nlohmann::json::parse(readAll(file))["k"], "new");
    }
    if (c.permissions) ::chmod(aside.c_str(), 0600);
  }
}

TEST(KeyValueStore, SetAsideMovesAValueOfAnyKind) {
  test::TempDir dir;
  auto file = dir.path() / "settings.json";
  {
    std::ofstream(file) << R"({"flag": true, "map": {"a": [1]}, "old.aside": "x"})";
  }
  {
    KeyValueStore s(file);
    s.loadNow();
    EXPECT_TRUE(s.setAside("flag", "flag.aside"));
    EXPECT_TRUE(s.setAside("map", "old.aside"));  // a value the store does not keep
    EXPECT_FALSE(s.setAside("missing", "missing.aside"));
    EXPECT_FALSE(s.contains("flag"));
    EXPECT_EQ(s.getBool("flag.aside"), true);
    EXPECT_FALSE(s.contains("old.aside"));  // now the carried map
    s.set("map", std::string("fresh"));
  }
  auto doc = nlohmann::json::parse(readAll(file));
  EXPECT_FALSE(doc.contains("flag"));
  EXPECT_EQ(doc["flag.aside"], true);
  EXPECT_EQ(doc["old.aside"]["a"][0], 1);
  EXPECT_EQ(doc["map"], "fresh");
}
