/*
 * Loads or makes the key that seals stored passwords, then seals and opens values with it.
 * initBlocking reads the key file, asks the secret service within a time limit, and settles on the
 * service's key, the file's key, a refusal or a fresh key, in that order. init runs the same work
 * on a loader thread and reports through a Completion on the main loop. _m guards the key state
 * and is released before file or service work starts. A separate process-wide watchdog state lets
 * shutdown cancel service calls that are still waiting.
 */
#include "core/platform/secret_store.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/platform/main_loop.h"
#include "core/platform/operator_notices.h"

namespace quelt {
namespace {

// Passed to both seal and open as associated data, so changing this text would make the values
// already stored fail to open.
constexpr std::string_view kAssociated = "quelt-stored-password";
constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "com.example.quelt_app.PasswordKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
// Lookup and store must use the same purpose: with another text the stored key is not found, and a
// run with the marker but no key file then refuses to load.
constexpr const char* kPurpose = "password-protection-key";

// Cancels the platform calls still waiting when the process ends.
struct Watchdogs {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. Once set, a service call begun later is cancelled at once, because its watchdog
  // finds the wait condition already true.
  bool shuttingDown = false;
};
Watchdogs& watchdogs() {
  static Watchdogs* w = new Watchdogs();  // used by threads that may outlive static destruction
  return *w;
}

// Runs fn with a cancellable that a watchdog cancels after the limit (or at
// shutdown), so a secret service that stops answering cannot hold the caller
// for long.
template <class F>
auto withCancelAfter(std::chrono::milliseconds limit, F fn) {
  GCancellable* cancellable = g_cancellable_new();
  auto& w = watchdogs();
  // Guarded by w.m and captured by reference, so the watchdog must be joined before this frame
  // goes away.
  bool finished = false;
  std::jthread watchdog([&](std::stop_token) {
    std::unique_lock lock(w.m);
    // Cancels when the limit passes or shutdown wakes the wait while fn still runs. With a limit
    // of 1000 ms and fn back after 200 ms, finished is true and nothing is cancelled.
    if (!w.cv.wait_for(lock, limit, [&] { return finished || w.shuttingDown; }) || !finished)
      g_cancellable_cancel(cancellable);
  });
  // Ends the watchdog even when fn throws. The flag is set under the lock so the wake-up cannot be
  // missed, and the cancellable is released only after the join, when the watchdog can no longer
  // use it.
  struct Finish {
    Watchdogs& w;
    bool& finished;
    std::jthread& watchdog;
    GCancellable* c;
    ~Finish() {
      {
        std::lock_guard lock(w.m);
        finished = true;
      }
      w.cv.notify_all();
      watchdog.join();
      g_object_unref(c);
    }
  } finish{w, finished, watchdog, cancellable};
  return fn(cancellable);
}

// Whether a secret service owns its name on the session bus right now. Never
// starts a bus or a service: without a bus address (headless, CI) the answer
// is no at once, and the bus calls themselves are bounded.
bool secretServiceAnswers(std::chrono::milliseconds limit) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string addr = address ? address : "";
  if (addr.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string sock = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(sock.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    addr = "unix:path=" + sock;
  }
  return withCancelAfter(limit, [&](GCancellable* c) {
    GError* err = nullptr;
    // A private connection, not GLib's shared one, so it can be closed below. Connecting and
    // asking share one watchdog: if connecting takes 700 of 1000 ms, 300 remain for the question.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        addr.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, c, &err);
    if (!bus) {
      if (err) g_error_free(err);
      return false;
    }
    // The bus daemon itself answers this, without activating the named service. The call takes
    // over the floating parameter variant, so only the reply needs releasing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(limit.count()), c, &err);
    bool owned = false;
    if (reply) {
      // g_variant_get writes a gboolean, which is wider than bool, so it cannot write into owned
      // directly.
      gboolean b = FALSE;
      g_variant_get(reply, "(b)", &b);
      owned = b;
      g_variant_unref(reply);
    }
    if (err) g_error_free(err);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
  });
}

// Keeps failure apart from absence: an error or cancellation throws, while nullopt means the
// service holds no key. Only the latter may lead initBlocking to make a new one.
std::optional<std::string> lookupServiceKey() {
  return withCancelAfter(std::chrono::seconds(60), [](GCancellable* c) -> std::optional<std::string> {
    GError* err = nullptr;
    gchar* value = secret_password_lookup_sync(keySchema(), c, &err, "purpose", kPurpose, nullptr);
    if (err) {
      std::string msg = err->message ? err->message : "unknown error";
      g_error_free(err);
      throw ProtectionError("the secret service did not give the key: " + msg);
    }
    if (!value) return std::nullopt;
    std::string out(value);
    secret_password_free(value);
    return out;
  });
}

// Failure gives false instead of an exception, since the caller can still fall back to a key file.
bool storeServiceKey(const std::string& encoded) {
  return withCancelAfter(std::chrono::seconds(60), [&](GCancellable* c) {
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Orvane Quelt password key",
                                             encoded.c_str(), c, &err, "purpose", kPurpose, nullptr);
    if (err) g_error_free(err);
    return ok == TRUE;
  });
}

struct PlatformService : SecretStore::ServiceAccess {
  bool answers(std::chrono::milliseconds limit) override { return secretServiceAnswers(limit); }
  std::optional<std::string> lookup() override { return lookupServiceKey(); }
  bool store(const std::string& encoded) override { return storeServiceKey(encoded); }
};

// Text that is not base64 or has the wrong length throws instead of counting as no key, so a
// damaged key is never silently replaced by a fresh one.
cipher::Key decodeKey(const std::string& encoded, const std::string& where) {
  auto raw = cipher::base64Decode(encoded);
  cipher::Key key{};
  if (!raw || raw->size() != key.size()) throw ProtectionError("the password key in " + where + " is damaged");
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

// Only a directory created here is set to 0700; an existing one keeps its permissions.
void ensurePrivateDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) throw ProtectionError("cannot create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
  }
}

// Written to a temporary file created with mode 0600, flushed, then renamed
// into place: a crash leaves either no key file or a whole one.
void writeKeyFile(const std::filesystem::path& path, const std::string& encoded) {
  ensurePrivateDir(path.parent_path());
  // The temporary file sits beside the target, so the rename stays within one filesystem and
  // replaces the name in one step.
  auto tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL insists on a new file, which is why a leftover from an interrupted run is unlinked
  // first; the mode takes effect only on creation.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw ProtectionError("cannot write the password key file " + tmp.string());
  std::string text = encoded + "\n";
  // A short write counts as failure, and the data is flushed before the rename makes it visible
  // under the final name.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // close stands first so that it runs even when the write failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw ProtectionError("cannot write the password key file " + path.string());
  }
}

std::optional<std::string> readKeyFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Tighten permissions that someone loosened.
  ::chmod(path.c_str(), 0600);
  // An empty file yields empty text, not nullopt, so it still goes through decodeKey's checks.
  return line;
}

// Records that the key lives in the secret service. Best effort: without it
// a run whose service does not answer falls back to making a key file.
void writeMarker(const std::filesystem::path& path) {
  try {
    ensurePrivateDir(path.parent_path());
  } catch (const ProtectionError&) {
    return;
  }
  // initBlocking tests only that the marker exists; its text is for people, so an incomplete write
  // does not matter.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static constexpr char kText[] = "the password key is kept in the secret service\n";
  if (::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1)) ::fsync(fd);
  ::close(fd);
}

}  // namespace

SecretStore& SecretStore::instance() {
  // Never destroyed, so no destructor joins the loader at exit; shutdown has to do that.
  static SecretStore* store = new SecretStore();
  return *store;
}

void SecretStore::initBlocking(const std::filesystem::path& appSupportDir) {
  bool allowService = true;
  std::shared_ptr<ServiceAccess> service;
  {
    // The settings are copied and the lock dropped, because a lookup may take up to 60 seconds and
    // protect or ready must not wait for it.
    std::lock_guard lock(_m);
    if (_key) return;
    allowService = _allowSecretService;
    service = _service;
  }
  if (allowService && !service) service = std::make_shared<PlatformService>();
  if (!allowService) service.reset();
  const auto keyFile = appSupportDir / kKeyFileName;
  const auto marker = appSupportDir / kServiceMarkerName;
  std::error_code ec;
  const bool keyInService = std::filesystem::exists(marker, ec);

  std::optional<cipher::Key> fileKey;
  // Read before the service is asked, because a failing lookup is tolerated only when a file key
  // is at hand.
  if (auto fromFile = readKeyFile(keyFile)) fileKey = decodeKey(*fromFile, keyFile.string());

  // A service known to hold the key gets longer to answer: without it the
  // run goes without the values sealed with that key.
  std::optional<cipher::Key> serviceKey;
  // Says only that a service was there; it stays true when the lookup failed or found nothing.
  bool serviceAnswered = false;
  std::string serviceProblem;
  if (service && service->answers(keyInService ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(1000))) {
    serviceAnswered = true;
    try {
      if (auto fromService = service->lookup()) serviceKey = decodeKey(*fromService, "the secret service");
    } catch (const ProtectionError& e) {
      // Without a file key the failure must end the load, or the code below could make a new key
      // while the service still holds one.
      if (!fileKey) throw;
      serviceProblem = e.what();
    }
  }
  // Also restores a marker that could not be written earlier.
  if (serviceKey && !keyInService) writeMarker(marker);

  std::optional<cipher::Key> key;
  std::vector<cipher::Key> others;
  std::string source;
  if (serviceKey) {
    key = serviceKey;
    source = "secret-service";
    // The differing file key is kept for opening only. With A from the service and B from the
    // file, protect seals with A and reveal tries A, then B.
    if (fileKey && *fileKey != *serviceKey) others.push_back(*fileKey);
  } else if (fileKey) {
    key = fileKey;
    source = "file";
    if (keyInService)
      platformReport(PlatformLevel::warning,
                     "the password key in the secret service is not available" +
                         (serviceProblem.empty() ? std::string() : " (" + serviceProblem + ")") +
                         "; passwords stored with it stay as they are until it is back");
  } else if (keyInService) {
    // The values sealed with that key would never open again under a new
    // one; this run goes without protection instead.
    throw ProtectionError(std::string("the password key is kept in the secret service, which ") +
                          (serviceAnswered ? "does not hold it now" : "did not answer") +
                          "; no new key is made, so stored passwords stay readable once it is back (if that key "
                          "is lost for good, remove " +
                          marker.string() + " and enter the passwords again)");
  } else {
    // Reached only when neither source gave a key and no marker exists.
    auto fresh = cipher::randomKey();
    auto encoded = cipher::base64Encode(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    // The marker follows a successful store; written earlier, it could point to a key the service
    // never received and block later runs.
    if (serviceAnswered && service->store(encoded)) {
      writeMarker(marker);
      source = "secret-service";
    } else {
      writeKeyFile(keyFile, encoded);
      source = "file";
    }
    key = fresh;
  }
  std::lock_guard lock(_m);
  // Loads on two threads can both get here. The first sets key, other keys and source together,
  // and the later one leaves them alone.
  if (!_key) {
    _key = key;
    _otherKeys = std::move(others);
    _source = source;
  }
}

Completion<void> SecretStore::init(std::filesystem::path appSupportDir) {
  {
    std::lock_guard lock(_m);
    if (_key) {
      Completion<void> done;
      done.complete();
      return done;
    }
  }
  // Callers share a load in progress. One that is done while _key is still empty has failed, so a
  // new one starts. _loading and _loader are not guarded by _m.
  if (_loading && !_loading->isDone()) return *_loading;
  Completion<void> result;
  _loading = result;
  // A thread of its own: the secret service may ask the operator to unlock
  // the keyring, and neither the main loop nor the database queue may wait
  // for that. The previous loader, if any, has finished (its completion is
  // done), so joining it costs nothing.
  if (_loader.joinable()) _loader.join();
  // Path and completion are captured by copy, as init returns before the thread ends; the copied
  // completion shares its state with the one returned.
  _loader = std::jthread([this, appSupportDir, result](std::stop_token) {
    try {
      initBlocking(appSupportDir);
      result.completeFromAnyThread();
    } catch (...) {
      // An exception leaving the thread function would end the process, so it is carried to
      // whoever awaits the completion.
      result.failFromAnyThread(std::current_exception());
    }
  });
  return result;
}

bool SecretStore::ready() const {
  std::lock_guard lock(_m);
  return _key.has_value();
}

std::string SecretStore::keySource() const {
  std::lock_guard lock(_m);
  return _source;
}

std::string SecretStore::protect(std::string_view clear) const {
  cipher::Key key;
  {
    std::lock_guard lock(_m);
    if (!_key) throw ProtectionError("password protection is not available (no key)");
    // Copied out so that sealing runs without the lock.
    key = *_key;
  }
  try {
    return std::string(kPrefix) + cipher::base64Encode(cipher::seal(key, clear, kAssociated));
  } catch (const cipher::CipherError& e) {
    throw ProtectionError(std::string("password protection failed: ") + e.what());
  }
}

std::string SecretStore::reveal(std::string_view stored) const {
  if (!isProtected(stored)) return std::string(stored);
  std::vector<cipher::Key> keys;
  {
    std::lock_guard lock(_m);
    if (!_key) throw ProtectionError("a protected password cannot be read: no key");
    keys.push_back(*_key);
    keys.insert(keys.end(), _otherKeys.begin(), _otherKeys.end());
  }
  auto raw = cipher::base64Decode(stored.substr(kPrefix.size()));
  if (!raw) throw ProtectionError("a protected password is damaged");
  // A key that does not fit gives no value and the next is tried, starting with the one used for
  // sealing.
  for (const auto& key : keys)
    if (auto plain = cipher::open(key, *raw, kAssociated)) return *plain;
  throw ProtectionError("a protected password does not open with the current key");
}

void SecretStore::noteUnreadable(const std::string& where) {
  {
    std::lock_guard lock(_m);
    // Test and set happen under one lock, so of several threads only one reports; the reporting
    // itself runs after the lock is released.
    if (_unreadableNoted) return;
    _unreadableNoted = true;
  }
  const std::string text =
      "Stored passwords cannot be read (first: " + where +
      "): the key they were protected with is not available in this run. They are kept as stored; enter them "
      "again if the key is lost for good.";
  platformReport(PlatformLevel::error, text);
  postOperatorNotice("stored-passwords", text);
}

bool SecretStore::hasUnreadable() const {
  std::lock_guard lock(_m);
  return _unreadableNoted;
}

void SecretStore::shutdown() {
  {
    auto& w = watchdogs();
    std::lock_guard lock(w.m);
    // Set before the join below; otherwise exit could wait out the full limit of a pending service
    // call.
    w.shuttingDown = true;
  }
  watchdogs().cv.notify_all();
  if (_loader.joinable()) _loader.join();
}

void SecretStore::resetForTests(bool allowSecretService, std::shared_ptr<ServiceAccess> service) {
  // Joined before _m is taken: the loader locks _m itself, so joining while holding it would
  // deadlock.
  if (_loader.joinable()) _loader.join();
  {
    auto& w = watchdogs();
    std::lock_guard lock(w.m);
    w.shuttingDown = false;
  }
  std::lock_guard lock(_m);
  _key.reset();
  _otherKeys.clear();
  _source.clear();
  // Giving a service implies permission to use it.
  _allowSecretService = allowSecretService || service;
  _service = std::move(service);
  _loading.reset();
  _unreadableNoted = false;
}

}  // namespace quelt
