/*
 * Points XDG_DATA_HOME at a temporary folder and checks that the application's data folder lands
 * below it, open to its owner alone.
 */
#include "core/platform/app_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.h"

using namespace quelt;

TEST(AppDirs, FollowsXdgDataHomeAndIsOwnerOnly) {
  test::TempDir tmp;
  // Copied into a string at once, because the setenv below may invalidate the pointer that getenv
  // returned.
  auto old = std::getenv("XDG_DATA_HOME") ? std::string(std::getenv("XDG_DATA_HOME")) : std::string();
  setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  auto dir = applicationSupportDir();
  EXPECT_EQ(dir, tmp.path() / "com.example.quelt_app");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A relative XDG_DATA_HOME is not valid and falls back to the home folder.
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_EQ(applicationSupportPath(),
            std::filesystem::path(std::getenv("HOME")) / ".local/share/com.example.quelt_app");
  setenv("XDG_DATA_HOME", old.c_str(), 1);
}
