/*
 * Works out the per-user data directory from the environment and, in applicationSupportDir(),
 * makes sure it exists as a directory with mode 0700.
 */
#include "core/platform/app_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quelt {

namespace {

constexpr const char* kAppFolder = "com.example.quelt_app";

std::filesystem::path homeDir() {
  // An unset or empty HOME falls back to the password database, then to the temporary directory.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path applicationSupportPath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = homeDir() / ".local" / "share";
  }
  return base / kAppFolder;
}

std::filesystem::path applicationSupportDir() {
  auto dir = applicationSupportPath();
  std::error_code ec;
  // The error is not checked here: if a parent is still absent, the mkdir below fails and throws.
  std::filesystem::create_directories(dir.parent_path(), ec);
  // The last level is made separately so that it never exists with wider rights. EEXIST also
  // covers a plain file of that name, which the stat check then refuses.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the application-support directory", dir,
                                            std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::filesystem::filesystem_error("the application-support path is not a directory", dir,
                                            std::make_error_code(std::errc::not_a_directory));
  }
  if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace quelt
