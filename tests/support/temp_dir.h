#pragma once
// A temporary folder removed with the object.

#include <filesystem>
#include <string>

namespace quelt::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quelt-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, TMPDIR and the working
// directory at a fresh temporary folder for the lifetime of the object, so no test ever
// touches a real user's files.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  const std::filesystem::path& root() const { return _dir.path(); }

 private:
  TempDir _dir;
  std::filesystem::path _oldCwd;
};

}  // namespace quelt::test
