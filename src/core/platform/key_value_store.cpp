#include "core/platform/key_value_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/platform/app_dirs.h"
#include "core/platform/bounded_json.h"
#include "core/platform/db_thread.h"
#include "core/platform/main_loop.h"

namespace quelt {

namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kTempMarker = ".tmp.";

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void fsyncDir(const std::filesystem::path& dir) {
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
}

struct Loaded {
  std::map<std::string, KeyValueStore::Value> values;
  std::string foreign = "{}";
  // Why the file was not taken in, when it was not; and whether it is still
  // in place (it could not be moved aside), so that no write may replace it.
  std::string problem;
  bool keepOffFile = false;
};

// The file could not be taken in: it goes aside (its name gets ".broken"
// appended) so that nothing is lost and the store starts empty; a file that
// cannot even be moved stays where it is and the store never writes over it.
void setAside(const std::filesystem::path& file, const std::string& why, Loaded& out) {
  auto aside = file;
  aside += ".broken";
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (!ec) {
    out.problem = "settings store " + file.string() + " " + why + "; moved to " + aside.string() +
                  " and starting empty";
    platformReport(PlatformLevel::error, out.problem);
    return;
  }
  out.keepOffFile = true;
  out.problem = "settings store " + file.string() + " " + why + " and cannot be moved aside (" + ec.message() +
                "); starting empty, and no setting is saved until the file is readable or removed";
  platformReport(PlatformLevel::error, out.problem);
}

Loaded parseFile(const std::filesystem::path& file) {
  Loaded out;
  // Temporary files of a write that a crash interrupted are of no use.
  std::error_code ec;
  const std::string prefix = file.filename().string() + kTempMarker;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }

  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return out;  // no file yet: an empty store
    // Present but not ours to read (a file left by a run as another user):
    // as good as broken, and never to be replaced by an empty store.
    setAside(file, std::string("cannot be read (") + std::strerror(errno) + ")", out);
    return out;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      setAside(file, std::string("cannot be read (") + std::strerror(errno) + ")", out);
      return out;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Nesting beyond the bound counts as unreadable: the values are copied
  // and written out again by recursive code.
  auto parsed = tryParseBoundedJson(text);
  if (!parsed || !parsed->is_object()) {
    setAside(file, "is not readable", out);
    return out;
  }
  const nlohmann::json& doc = *parsed;
  nlohmann::json foreign = nlohmann::json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    if (v.is_string()) {
      out.values.emplace(it.key(), v.get<std::string>());
    } else if (v.is_boolean()) {
      out.values.emplace(it.key(), v.get<bool>());
    } else if (v.is_number_integer() &&
               !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      out.values.emplace(it.key(), v.get<std::int64_t>());
    } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); })) {
      out.values.emplace(it.key(), v.get<KeyValueStore::StringList>());
    } else {
      foreign[it.key()] = v;
    }
  }
  out.foreign = foreign.dump();
  return out;
}

const char* typeName(const KeyValueStore::Value& v) {
  switch (v.index()) {
    case 0: return "text";
    case 1: return "list of texts";
    case 2: return "boolean";
    default: return "integer";
  }
}

template <class T>
std::optional<T> typed(const KeyValueStore& s, const std::string& key, const char* wanted) {
  auto v = s.get(key);
  if (!v) return std::nullopt;
  if (auto* p = std::get_if<T>(&*v)) return *p;
  throw KeyValueTypeError("setting \"" + key + "\" holds a " + typeName(*v) + ", not a " + wanted);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, const std::string& content) {
  std::string tmpl = path.string() + kTempMarker + "XXXXXX";
  Fd f{::mkostemp(tmpl.data(), O_CLOEXEC)};  // created with mode 0600
  if (f.fd < 0) throwErrno("cannot create " + tmpl);
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::unlink(tmpl.c_str());
    errno = err;
    throwErrno(what);
  };
  if (::fchmod(f.fd, 0600) != 0) fail("cannot set the mode of " + tmpl);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + tmpl);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) fail("cannot flush " + tmpl);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    fail("cannot close " + tmpl);
  }
  f.fd = -1;
  if (::rename(tmpl.c_str(), path.c_str()) != 0) fail("cannot rename " + tmpl);
  fsyncDir(path.parent_path());
}

// What the I/O thread shares with the main loop: the newest text to write.
struct KeyValueStore::Shared {
  std::mutex m;
  std::uint64_t pendingGen = 0;
  std::uint64_t writtenGen = 0;
  std::string pendingText;
  // Last, so it ends (running what is still queued) before the rest goes.
  DbThread io;
};

std::filesystem::path KeyValueStore::defaultPath() { return applicationSupportDir() / kFileName; }

KeyValueStore::KeyValueStore(std::filesystem::path file)
    : _file(std::move(file)), _shared(std::make_shared<Shared>()) {}

KeyValueStore::~KeyValueStore() { flush(); }

Completion<void> KeyValueStore::loadAsync() {
  Completion<void> done;
  auto file = _file;
  // The store outlives its load in practice (the settings store lives for the
  // process); the guard keeps a store destroyed mid-load from being touched.
  std::weak_ptr<Shared> alive = _shared;
  auto c = _shared->io.post([file] { return parseFile(file); });
  [](Completion<Loaded> c, KeyValueStore* self, std::weak_ptr<Shared> alive, Completion<void> done)
      -> detail::Detached {
    try {
      Loaded l = co_await c;
      if (alive.lock())
        self->adopt(std::move(l.values), std::move(l.foreign), std::move(l.problem), l.keepOffFile);
      done.complete();
    } catch (...) {
      // Whatever the file holds was not taken in: it must not be replaced.
      if (alive.lock()) self->adopt({}, "{}", "settings store could not be loaded", true);
      platformReport(PlatformLevel::error, "settings store could not be loaded");
      done.complete();
    }
  }(c, this, alive, done);
  return done;
}

void KeyValueStore::loadNow() {
  Loaded l;
  try {
    l = parseFile(_file);
  } catch (const std::exception& e) {
    l = Loaded{};
    l.problem = std::string("settings store could not be loaded: ") + e.what();
    l.keepOffFile = true;
    platformReport(PlatformLevel::error, l.problem);
  }
  adopt(std::move(l.values), std::move(l.foreign), std::move(l.problem), l.keepOffFile);
}

void KeyValueStore::adopt(std::map<std::string, Value> values, std::string foreign, std::string problem,
                          bool keepOffFile) {
  _values = std::move(values);
  _foreign = std::move(foreign);
  _problem = std::move(problem);
  _keepOffFile = keepOffFile;
  _loaded = true;
}

bool KeyValueStore::setAside(const std::string& key, const std::string& asideKey) {
  if (!_loaded || key == asideKey) return false;
  if (auto it = _values.find(key); it != _values.end()) {
    _values[asideKey] = std::move(it->second);
    _values.erase(key);
    persist();
    return true;
  }
  auto foreign = nlohmann::json::parse(_foreign.empty() ? "{}" : _foreign);
  auto it = foreign.find(key);
  if (it == foreign.end()) return false;
  auto moved = std::move(*it);
  foreign.erase(key);
  // One name, one value: a typed value of the aside name gives way.
  _values.erase(asideKey);
  foreign[asideKey] = std::move(moved);
  _foreign = foreign.dump();
  persist();
  return true;
}

std::optional<KeyValueStore::Value> KeyValueStore::get(const std::string& key) const {
  if (!_loaded) return std::nullopt;
  auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

bool KeyValueStore::contains(const std::string& key) const { return _loaded && _values.count(key) > 0; }

std::optional<std::string> KeyValueStore::getString(const std::string& key) const {
  return typed<std::string>(*this, key, "text");
}
std::optional<KeyValueStore::StringList> KeyValueStore::getStringList(const std::string& key) const {
  return typed<StringList>(*this, key, "list of texts");
}
std::optional<bool> KeyValueStore::getBool(const std::string& key) const {
  return typed<bool>(*this, key, "boolean");
}
std::optional<std::int64_t> KeyValueStore::getInt(const std::string& key) const {
  return typed<std::int64_t>(*this, key, "integer");
}

void KeyValueStore::set(const std::string& key, Value value) {
  if (!_loaded) return;
  _values[key] = std::move(value);
  persist();
}

void KeyValueStore::remove(const std::string& key) {
  if (!_loaded) return;
  if (_values.erase(key) == 0) return;
  persist();
}

void KeyValueStore::persist() {
  if (_keepOffFile) {
    if (!_refusalReported) {
      _refusalReported = true;
      platformReport(PlatformLevel::error, "settings store: changes are kept for this run only; " + _file.string() +
                                               " is left as it is");
    }
    return;
  }
  nlohmann::json doc = nlohmann::json::parse(_foreign.empty() ? "{}" : _foreign);
  for (const auto& [k, v] : _values) {
    // A typed value replaces a carried one of the same name.
    std::visit([&](const auto& x) { doc[k] = x; }, v);
  }
  {
    std::lock_guard lock(_shared->m);
    _shared->pendingText = doc.dump(1, '\t');
    ++_shared->pendingGen;
  }
  // The store drains this thread before it lets the shared part go, so the
  // job may hold a plain pointer (a shared one could end the thread from
  // inside itself).
  Shared* shared = _shared.get();
  auto file = _file;
  // Writes coalesce: a job that finds a newer text than the one it was queued
  // for writes that one, and the jobs after it find nothing left to do.
  (void)_shared->io.post([shared, file] {
    std::string text;
    std::uint64_t gen;
    {
      std::lock_guard lock(shared->m);
      if (shared->pendingGen == shared->writtenGen) return;
      text = shared->pendingText;
      gen = shared->pendingGen;
    }
    try {
      std::error_code ec;
      if (!std::filesystem::exists(file.parent_path(), ec)) {
        std::filesystem::create_directories(file.parent_path(), ec);
        ::chmod(file.parent_path().c_str(), 0700);
      }
      writeFileAtomically(file, text);
    } catch (const std::exception& e) {
      platformReport(PlatformLevel::warning, std::string("settings store write failed: ") + e.what());
    }
    std::lock_guard lock(shared->m);
    shared->writtenGen = gen;
  });
}

void KeyValueStore::flush() { _shared->io.drain(); }

}  // namespace quelt
