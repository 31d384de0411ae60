#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace quelt::test {

TempDir::TempDir(const std::string& prefix) {
  auto tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  _path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(_path, ec);
}

IsolatedHome::IsolatedHome() : _oldCwd(std::filesystem::current_path()) {
  auto home = _dir.path() / "home";
  std::filesystem::create_directories(home / ".local/share");
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(_dir.path() / "work");
  // The system's temporary directory too (read once, at its first use), so
  // the files the application keeps there stay inside the test's folder.
  std::filesystem::create_directories(_dir.path() / "tmp");
  setenv("TMPDIR", (_dir.path() / "tmp").c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  std::filesystem::current_path(_dir.path() / "work");
}

IsolatedHome::~IsolatedHome() {
  std::error_code ec;
  std::filesystem::current_path(_oldCwd, ec);
}

}  // namespace quelt::test
